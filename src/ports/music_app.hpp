#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "ports/music_scripts.hpp"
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

/// The track a player will play next, as it knows it.
struct NextTrackInfo {
  /// The track key its notification will carry once it plays.
  std::string key;
  /// The key its format is shared under (see MusicApp::kSharedIdKey); none for a track known
  /// on this machine only.
  std::optional<std::string> sharedKey;
  std::string title;
  std::string album;
  std::string artist;
  bool operator==(const NextTrackInfo&) const = default;
};

/// The music application the follower drives: its track-change notification and the
/// commands it answers (see PlayerCommand), in the forms of their scripts (MusicScripts).
class MusicApp {
 public:
  /// The notification's name, posted by any sender.
  static constexpr std::string_view kPlayerInfoNotification = "com.apple.Music.playerInfo";
  /// The user-info key (text) of the key under which a track's format is shared with other
  /// listeners, where the adapter's ids are its own (a file's path): empty for a track that
  /// has none. Without it a track is shared under its id.
  static constexpr const char* kSharedIdKey = "Shared ID";

  using NotificationHandler = std::function<void(const PlayerInfoNotification&)>;

  MusicApp() = default;
  MusicApp(const MusicApp&) = delete;
  MusicApp& operator=(const MusicApp&) = delete;
  virtual ~MusicApp() = default;

  /// Delivers every "playerInfo" notification to `handler` as a work item of the main
  /// executor, until the subscription ends.
  virtual Subscription observePlayerInfo(NotificationHandler handler) = 0;

  using CommandAnswer = std::function<void(ScriptResult)>;

  /// Sends `command` to the player without waiting for it: `answer` (may be empty) runs
  /// once with what the command gave, on a thread of the adapter's own (it copies and posts
  /// on), or on the caller's where the adapter answers at once. A player that never answers
  /// costs the command its time-out.
  virtual void send(PlayerCommand command, CommandAnswer answer) = 0;

  using NextTrackAnswerHandler = std::function<void(std::optional<NextTrackInfo>)>;

  /// Asks the player its next track in one question, without waiting: `answer` runs once, as
  /// a command's does, with the next track (none at the end, or where the player cannot tell
  /// it). False, and `answer` never runs, where the adapter has no such question: the
  /// next-track commands tell the next track there.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): an adapter that answers takes it over
  virtual bool askNextTrack(NextTrackAnswerHandler /*answer*/) { return false; }

  using PositionAnswer = std::function<void(std::optional<std::chrono::microseconds>)>;

  /// Asks the player where it is in its track, without waiting: `answer` runs once, as a
  /// command's does (none where the player did not tell). False, and `answer` never runs,
  /// where the adapter cannot ask.
  // NOLINTNEXTLINE(performance-unnecessary-value-param): an adapter that answers takes it over
  virtual bool askPosition(PositionAnswer /*answer*/) { return false; }
};

}  // namespace quorvane
