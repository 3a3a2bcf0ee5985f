#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace quorvane {

/// `what` with the system's words for the last error (errno): "open /x: Permission denied".
std::string errnoText(std::string_view what);

/// `time` in UTC as a compact stamp for file names: "20261218T072830Z".
std::string utcStamp(std::chrono::system_clock::time_point time);

/// Writes all of `bytes` to `fd`, again after a short write or an interruption; false (errno
/// set) when the system refuses.
bool writeAll(int fd, std::string_view bytes);

}  // namespace quorvane
