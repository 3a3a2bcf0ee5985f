#include "app/platform_setup.hpp"

#include <utility>

#include "platform/linux/config/json_file_defaults_store.hpp"
#include "platform/linux/journald/journald_system_log.hpp"
#include "platform/stderr_system_log.hpp"
#include "platform/stdout_console.hpp"
#include "runtime/real_scheduler.hpp"

namespace quorvane {

std::shared_ptr<SystemLog> makeSystemLog() {
  auto standardError = std::make_shared<StderrSystemLog>();
  if (JournaldSystemLog::isAvailable()) {
    return std::make_shared<JournaldSystemLog>(standardError);
  }
  return standardError;
}

Platform makeDesktopPlatform(std::shared_ptr<MainRunLoop> mainLoop) {
  auto systemLog = makeSystemLog();
  return Platform{
      .scheduler = std::make_shared<RealScheduler>(std::move(mainLoop)),
      .defaults = std::make_shared<JsonFileDefaultsStore>(JsonFileDefaultsStore::defaultDirectory(),
                                                          systemLog),
      .systemLog = systemLog,
      .console = std::make_shared<StdoutConsole>(),
      .documentDatabase = nullptr,
      .musicApp = nullptr,
      .logStore = nullptr,
      .audioHardware = nullptr,
      .interfaceToolkit = nullptr,
      .musicPlayer = nullptr,
  };
}

}  // namespace quorvane
