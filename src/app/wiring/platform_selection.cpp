/*
 * Picks a run loop and builds the adapters a run works with, then takes them down in a fixed
 * order. selectPlatform fills one SelectedPlatform step by step, and later steps read what earlier
 * ones installed. The destructor undoes it through releaseInOrder, which begins with
 * giveBackDevice.
 */
#include "app/wiring/platform_selection.hpp"

#include <iostream>
#include <utility>

#include "adapters/console/console_interface_toolkit.hpp"
#include "adapters/console/paced_run_loop.hpp"
#include "adapters/console/stdio_console.hpp"
#include "adapters/console/threaded_run_loop.hpp"
#include "adapters/linux/http/curl_http_client.hpp"
#include "adapters/linux/qt/desktop_run_loop.hpp"
#include "app/demo/demo_platform.hpp"
#include "app/wiring/desktop_platform.hpp"

namespace quorvane {

// The match is exact and case-sensitive: "sim" gives PlatformChoice::sim, while "Sim" or an empty
// text gives nullopt.
std::optional<PlatformChoice> parsePlatformChoice(std::string_view text) {
  if (text == "auto") {
    return PlatformChoice::automatic;
  }
  if (text == "linux") {
    return PlatformChoice::linux;
  }
  if (text == "sim") {
    return PlatformChoice::sim;
  }
  return std::nullopt;
}

std::unique_ptr<RunLoop> makeRunLoop(PlatformChoice choice, double speed, bool desktopInterface) {
  // Only `sim` counts as simulated; `automatic` gets real threads, and `speed` is then unused.
  const bool simulated = choice == PlatformChoice::sim;
  if (desktopInterface && DesktopRunLoop::displayAvailable()) {
    return simulated ? DesktopRunLoop::paced(speed) : DesktopRunLoop::threaded();
  }
  if (simulated) {
    return std::make_unique<PacedRunLoop>(speed);
  }
  return std::make_unique<ThreadedRunLoop>();
}

SelectedPlatform selectPlatform(PlatformChoice choice, std::shared_ptr<Scheduler> scheduler,
                                const std::shared_ptr<DesktopAudio>& desktopAudio,
                                const std::optional<std::string>& player,
                                std::shared_ptr<SongFiles> songFiles) {
  SelectedPlatform selected;
  selected.desktopAudio = desktopAudio;
  Platform& platform = selected.platform;
  // The scheduler, log and HTTP client come first because addDesktopOutput and addUserState read
  // them from the platform.
  platform.scheduler = std::move(scheduler);
  platform.systemLog = makeSystemLog();
  platform.console = std::make_shared<StdioConsole>(stdout);
  platform.httpTransport = std::make_shared<CurlHttpClient>();

  std::string audio;
  std::string playerText;
  if (desktopAudio) {
    audio = addDesktopOutput(selected, *desktopAudio, std::move(songFiles));
  } else {
    std::tie(audio, playerText) = addDemoDesktop(selected, choice);
  }
  std::string database = selected.demo ? addDemoState(selected) : addUserState(selected);
  selected.descriptions.push_back(systemLogDescription());
  selected.descriptions.push_back(std::move(database));
  // Comes after addUserState, since addDesktopPlayer reads the followed player and the
  // allowed-rates choice from platform.defaults.
  if (!platform.musicApp) {
    playerText = addDesktopPlayer(selected, *desktopAudio, player);
  }
  selected.descriptions.push_back(std::move(audio));
  selected.descriptions.push_back(std::move(playerText));
  return selected;
}

// Left to the language, members would go in reverse order of declaration, desktopAudio before
// platform.
SelectedPlatform::~SelectedPlatform() {
  releaseInOrder();
}

void SelectedPlatform::releaseInOrder() {
  giveBackDevice();
  companions.clear();
  playDemo = nullptr;
  demoFinished = nullptr;
  platform.musicPlayer.reset();
  platform.songFiles.reset();
  platform.playbackVerdict.reset();
  // On the real device the stream readings are also held in playbackReadingSources, so both must
  // let go.
  platform.playerStream.reset();
  platform.playbackReadingSources.clear();
  platform.musicApp.reset();
  platform.audioFileReader.reset();
  platform.audioHardware.reset();
  desktopAudio.reset();
  platform.documentDatabase.reset();
  platform.httpTransport.reset();
  platform.switchLog.reset();
  platform.logStore.reset();
  platform.defaults.reset();
  platform.interfaceToolkit.reset();
  platform.console.reset();
  platform.systemLog.reset();
  platform.scheduler.reset();
}

void SelectedPlatform::giveBackDevice() {
  // Empties the member before the call, so a second call finds nothing to run.
  if (auto release = std::exchange(releaseDevice, nullptr)) {
    release();
  }
}

std::shared_ptr<InterfaceToolkit> interfaceToolkitFor(RunLoop& loop) {
  if (auto toolkit = loop.interfaceToolkit()) {
    return toolkit;
  }
  // The callback holds `loop` by reference, so the loop must outlive the toolkit.
  return std::make_shared<ConsoleInterfaceToolkit>(std::cerr, [&loop] { loop.quit(); });
}

}  // namespace quorvane
