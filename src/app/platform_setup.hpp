#pragma once

#include <memory>

#include "platform/system_log.hpp"

namespace quorvane {

/// The log channel of this machine: the journal where one runs, else standard error.
std::shared_ptr<SystemLog> makeSystemLog();

}  // namespace quorvane
