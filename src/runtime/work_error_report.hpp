#pragma once

#include <exception>
#include <string_view>

namespace quorvane {

/// Reports an exception that escaped a work item of a real executor; the thread goes on.
void reportEscapedWorkError(std::string_view where, std::exception_ptr error) noexcept;

}  // namespace quorvane
