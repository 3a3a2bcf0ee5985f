/*
 * Builds each shared component from the current platform on the first call of its `shared()` and
 * answers with that same instance afterwards. Where a component needs another, its maker calls the
 * other's `shared()`, so the one it depends on is finished and registered for release first, and
 * the newest-first release drops the dependent before it. The platform must be installed before
 * the first call, because its adapters are read at that moment only. The makers must never call
 * each other in a circle: the nested `call_once` on the same flag would not return.
 */
#include "app/platform.hpp"
#include "app/process_instances.hpp"
#include "core/follower/media_remote_controller.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/formats/firebase_format_service.hpp"
#include "core/history/switch_history.hpp"
#include "core/settings/app_settings.hpp"
#include "core/update/update_checker.hpp"

// The process's single instances, each built once from the installed platform. They belong
// to the composition root: the components themselves are built from their ports, as the
// tests build them.

namespace quorvane {

const std::shared_ptr<AppSettings>& AppSettings::shared() {
  return ProcessInstances::of<AppSettings>([] {
    const Platform& platform = Platform::current();
    return std::make_shared<AppSettings>(platform.defaults, platform.scheduler->main());
  });
}

const std::shared_ptr<AudioFormatCache>& AudioFormatCache::shared() {
  return ProcessInstances::of<AudioFormatCache>([] {
    const Platform& platform = Platform::current();
    return std::make_shared<AudioFormatCache>(platform.defaults, *platform.scheduler,
                                              platform.systemLog);
  });
}

const std::shared_ptr<FirebaseFormatService>& FirebaseFormatService::shared() {
  return ProcessInstances::of<FirebaseFormatService>([] {
    const Platform& platform = Platform::current();
    return create(platform.documentDatabase, AudioFormatCache::shared(), *platform.scheduler,
                  platform.console, platform.systemLog);
  });
}

const std::shared_ptr<SwitchHistory>& SwitchHistory::shared() {
  return ProcessInstances::of<SwitchHistory>([] {
    const Platform& platform = Platform::current();
    return create(platform.switchLog, *platform.scheduler, platform.playbackVerdict);
  });
}

const std::shared_ptr<MediaRemoteController>& MediaRemoteController::shared() {
  return ProcessInstances::of<MediaRemoteController>([] {
    const Platform& platform = Platform::current();
    // Braces evaluate left to right, so with nothing made yet the order is cache, format service,
    // history and, last, this controller. The release then goes controller, history, format
    // service, cache.
    return create(Dependencies{platform.musicApp, *platform.scheduler, AudioFormatCache::shared(),
                               FirebaseFormatService::shared(), platform.logStore, platform.console,
                               platform.audioFileReader, platform.playbackReadingSources,
                               platform.playerStream, SwitchHistory::shared(),
                               platform.playbackVerdict, platform.systemLog});
  });
}

// Returned by value: the caller's copy keeps the checker alive even after `releaseAll()` has let
// go of it.
std::shared_ptr<UpdateChecker> UpdateChecker::shared() {
  return ProcessInstances::of<UpdateChecker>([] {
    const Platform& platform = Platform::current();
    return create(Dependencies{
        .transport = platform.httpTransport,
        .toolkit = platform.interfaceToolkit,
        .systemLog = platform.systemLog,
        .scheduler = *platform.scheduler,
        .builtInBase = configuredBase(platform.defaults.get()),
    });
  });
}

}  // namespace quorvane
