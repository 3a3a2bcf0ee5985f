/*
 * Holds the process's one installed platform behind a mutex; it must be installed before `current`
 * is called, which throws otherwise.
 */
#include "app/platform.hpp"

#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace quorvane {
namespace {
std::mutex installMutex;
std::optional<Platform>& installed() {
  static std::optional<Platform> platform;
  return platform;
}
}  // namespace

void Platform::install(Platform platform) {
  std::lock_guard lock(installMutex);
  installed() = std::move(platform);
}

void Platform::uninstall() {
  // Declared outside the locked block so that the adapters are destroyed after the mutex is
  // released.
  std::optional<Platform> leaving;
  {
    std::lock_guard lock(installMutex);
    leaving.swap(installed());
  }
}

const Platform& Platform::current() {
  std::lock_guard lock(installMutex);
  if (!installed()) {
    throw std::logic_error("no platform installed");
  }
  return *installed();
}

}  // namespace quorvane
