#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/subscription.hpp"

namespace quorvane {

/// A user-info value of a player notification whose type the follower does not read
/// (a date, a number with a fraction, a list, ...).
struct OtherUserInfoValue {
  std::string type;
  bool operator==(const OtherUserInfoValue&) const = default;
};
using UserInfoValue = std::variant<std::int64_t, std::string, OtherUserInfoValue>;
using UserInfo = std::map<std::string, UserInfoValue>;

/// The music player's "playerInfo" notification. `userInfo` is empty when the notification
/// carries none, or when its keys are not all text.
struct PlayerInfoNotification {
  std::optional<UserInfo> userInfo;
};

/// What running a script gave: its text result (absent when it has none), or an error
/// with its number.
struct ScriptResult {
  struct Error {
    /// The error number; 0 when the player gave none.
    std::int64_t number = 0;
    std::string message;
  };

  /// False when the script could not even be made (never run).
  bool created = true;
  std::optional<std::string> text;
  std::optional<Error> error;
};

/// The music application the follower drives: its track-change notification and the
/// scripts it answers. The scripts are the follower's own texts (see MusicScripts); an
/// adapter recognises them by their text and answers in their documented forms.
class MusicApp {
 public:
  /// The notification's name, posted by any sender.
  static constexpr std::string_view kPlayerInfoNotification = "com.apple.Music.playerInfo";

  using NotificationHandler = std::function<void(const PlayerInfoNotification&)>;

  MusicApp() = default;
  MusicApp(const MusicApp&) = delete;
  MusicApp& operator=(const MusicApp&) = delete;
  virtual ~MusicApp() = default;

  /// Delivers every "playerInfo" notification to `handler` as a work item of the main
  /// executor, until the subscription ends.
  virtual Subscription observePlayerInfo(NotificationHandler handler) = 0;

  /// Runs `source` synchronously on the calling thread.
  virtual ScriptResult runScript(std::string_view source) = 0;
};

}  // namespace quorvane
