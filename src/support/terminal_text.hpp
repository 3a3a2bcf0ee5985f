#pragma once

#include <string>
#include <string_view>

namespace quorvane {

/// `text` as it may be written to a terminal: every control character (C0, DEL and C1) and
/// every byte that is not part of valid UTF-8 is shown escaped ("\x1B", "\u009B"), so that
/// text from outside (a title, a player's error) cannot move the cursor, retitle the window,
/// write the clipboard or fake a line. A backslash stays as it is.
std::string terminalSafe(std::string_view text);

/// `json`, one serialised JSON value, with DEL and C1 characters escaped the JSON way
/// ("\u007F"): serialisers escape C0 only. The value it stands for is unchanged.
std::string terminalSafeJson(std::string_view json);

}  // namespace quorvane
