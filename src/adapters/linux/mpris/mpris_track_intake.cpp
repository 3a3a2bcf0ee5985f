/*
 * Decides for each metadata update whether to send it now, hold it or drop it, by comparing it
 * with the track held and the track last sent. A held track leaves through `send`, either when an
 * update completes its tags or when the timer set by `hold` runs out. The state sits behind a
 * shared pointer so that a timer can find out whether the intake still exists.
 */
#include "adapters/linux/mpris/mpris_track_intake.hpp"

#include <utility>

namespace quorvane {
namespace {

bool sameTags(const MprisTrack& a, const MprisTrack& b) {
  return a.title == b.title && a.album == b.album && a.artists == b.artists;
}

}  // namespace

MprisTrackIntake::MprisTrackIntake(Executor& executor, Deliver deliver)
    : executor_(executor), state_(std::make_shared<State>()) {
  state_->deliver = std::move(deliver);
}

// Takes the track by value because the timer passes `*pending` itself, which the reset below
// destroys.
void MprisTrackIntake::State::send(MprisTrack track) {
  pending.reset();
  delivered = std::move(track);
  deliver(delivered->userInfo(status));
}

void MprisTrackIntake::metadataChanged(const MprisTrack& track) {
  State& state = *state_;
  if (!track.namesATrack()) {
    state.pending.reset();  // the player has none now
    state.delivered.reset();
    return;
  }
  if (state.pending && state.pending->isSameTrack(track)) {
    if (settled(track)) {
      state.send(track);
    } else {
      // The timer is not set again: the window runs from the first piece, however many follow.
      state.pending = track;  // still waiting for the tags
    }
    return;
  }
  if (state.delivered && state.delivered->isSameTrack(track)) {
    // A placeholder that comes after the real tags must not replace them.
    if (!track.isPlaceholder() && !sameTags(track, *state.delivered)) {
      state.send(track);
    }
    return;
  }
  if (settled(track)) {
    state.send(track);
  } else {
    hold(track);  // a piece of a track's tags: the next pieces come within the window
  }
}

bool MprisTrackIntake::settled(const MprisTrack& track) {
  return !track.isPlaceholder() && track.isComplete();
}

void MprisTrackIntake::hold(const MprisTrack& track) {
  state_->pending = track;
  // Each hold takes a new number. If track A is held as 1 and track B as 2, the timer of A finds 2
  // and leaves B its full window.
  const std::uint64_t held = ++state_->held;
  executor_.postAfter(kRefinementWindow, [weak = std::weak_ptr(state_), held] {
    const auto state = weak.lock();
    if (state && state->held == held && state->pending) {
      state->send(*state->pending);
    }
  });
}

void MprisTrackIntake::statusChanged(MprisPlaybackStatus status) {
  State& state = *state_;
  if (status == state.status) {
    return;
  }
  state.status = status;
  if (!state.pending) {  // a held track goes out with the new status
    state.deliver(UserInfo{{"Player State", std::string(playerStateText(status))}});
  }
}

void MprisTrackIntake::playerChanged() {
  state_->pending.reset();
  state_->delivered.reset();
}

}  // namespace quorvane
