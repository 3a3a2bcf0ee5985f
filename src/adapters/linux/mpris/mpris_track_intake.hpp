#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "adapters/linux/mpris/mpris_track.hpp"
#include "runtime/executor.hpp"

namespace quorvane {

/// Turns an MPRIS player's updates into "playerInfo" notifications, one per track with its
/// full tags. Players often announce a track first with its file name (or its whole path) as
/// the title and no album or artist, and send the tags a moment later; browsers send the tags
/// in pieces. A track whose tags are not all there (a title, an album, an artist) is held,
/// and sent with them as soon as they come, or as it is when they have not come within the
/// refinement window (a file without tags, a video without an album). Tags that change later
/// for the same track are sent again; an update that changes nothing is not, nor one that
/// names no track (the end of a playlist). A change of the playback status alone is sent as
/// a notification holding only "Player State". Runs on one executor, whose `postAfter` keeps
/// the window.
class MprisTrackIntake {
 public:
  using Deliver = std::function<void(UserInfo)>;
  /// VLC sends the tags 310 ms after its first word on a track.
  static constexpr Duration kRefinementWindow = std::chrono::milliseconds(500);

  MprisTrackIntake(Executor& executor, Deliver deliver);

  void metadataChanged(const MprisTrack& track);
  void statusChanged(MprisPlaybackStatus status);
  /// Another player, or none: what was known of the last one is forgotten.
  void playerChanged();

 private:
  struct State {
    Deliver deliver;
    MprisPlaybackStatus status = MprisPlaybackStatus::stopped;
    std::optional<MprisTrack> delivered;
    std::optional<MprisTrack> pending;
    /// Counts the placeholders held, so that a window that ran out on an older one is
    /// ignored.
    std::uint64_t held = 0;

    void send(MprisTrack track);
  };

  void hold(const MprisTrack& track);
  /// Whether a track's tags are all there, so that it goes out at once.
  static bool settled(const MprisTrack& track);

  Executor& executor_;
  std::shared_ptr<State> state_;
};

}  // namespace quorvane
