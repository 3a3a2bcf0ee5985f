#pragma once

#include <memory>

#include "platform/platform.hpp"
#include "runtime/main_run_loop.hpp"

namespace quorvane {

/// The platform of a desktop session: the defaults file under the user's configuration
/// directory, the journal (or standard error where none runs), standard output for the
/// console, and real threads around `mainLoop`.
Platform makeDesktopPlatform(std::shared_ptr<MainRunLoop> mainLoop);

/// The log channel of this machine: the journal where one runs, else standard error.
std::shared_ptr<SystemLog> makeSystemLog();

}  // namespace quorvane
