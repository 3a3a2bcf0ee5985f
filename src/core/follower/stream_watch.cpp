/*
 * Picks out the output stream change that belongs to a track, and polls for it until it comes or
 * the track has played long enough without one. start() posts the first look(), and a look() that
 * settles nothing posts the next one, all on the user-initiated queue. A result goes through
 * tell() to the main executor, where stopped_ decides whether it still counts.
 */
#include "core/follower/stream_watch.hpp"

#include <algorithm>
#include <utility>

#include "core/formats/plausible_format.hpp"
#include "runtime/weak.hpp"

namespace quorvane {

std::optional<PlaybackReading> streamChangeFor(const std::vector<PlaybackReading>& readings,
                                               const StreamWindow& window,
                                               std::chrono::system_clock::time_point now) {
  auto since = window.changeTime - kStreamChangeLead;
  // With the previous change 300 ms before this one, the window opens at 300 ms rather than 500 ms
  // before it.
  if (window.previousChange) {
    since = std::max(since, *window.previousChange);
  }
  std::optional<PlaybackReading> changed;
  for (const PlaybackReading& reading : readings) {
    // On equal dates `>=` lets the reading later in the list win.
    if (!reading.standing && reading.date >= since && reading.date <= now &&
        isPlausibleFormat(reading.sampleRate, reading.bitDepth) &&
        (!changed || reading.date >= changed->date)) {
      changed = reading;
    }
  }
  return changed;
}

std::shared_ptr<StreamWatch> StreamWatch::start(Scheduler& scheduler,
                                                std::shared_ptr<PlaybackReadingSource> stream,
                                                std::function<bool()> playing, Watched watched,
                                                Outcome outcome) {
  std::shared_ptr<StreamWatch> watch(new StreamWatch(
      scheduler, std::move(stream), std::move(playing), std::move(watched), std::move(outcome)));
  postWeakly(scheduler.userInitiated(), watch->weak_from_this(),
             [](StreamWatch& self) { self.look(); });
  return watch;
}

StreamWatch::StreamWatch(Scheduler& scheduler, std::shared_ptr<PlaybackReadingSource> stream,
                         std::function<bool()> playing, Watched watched, Outcome outcome)
    : scheduler_(scheduler),
      stream_(std::move(stream)),
      playing_(std::move(playing)),
      watched_(std::move(watched)),
      outcome_(std::move(outcome)),
      started_(scheduler.now()) {}

void StreamWatch::look() {
  if (stopped_.load() || !watched_.stillCurrent()) {
    return;  // another track came meanwhile
  }
  const auto now = scheduler_.now();
  const auto since = watched_.window.changeTime - kStreamChangeLead;
  if (auto changed =
          streamChangeFor(stream_->readings(watched_.location, since, now), watched_.window, now)) {
    tell([this, reading = *std::move(changed)] { outcome_.changed(reading); });
    return;
  }
  // Tested after the stream, so a change found on the last look still counts. played_ grows 20 ms
  // per look that finds the player playing: after 50 such looks the next one gives up; paused
  // looks add nothing.
  if (played_ >= kPlayingToTell || now - started_ >= kLongestWatch) {
    tell([this] { outcome_.toldNothing(); });
    return;
  }
  if (playing_()) {
    played_ += kPollInterval;
  }
  postAfterWeakly(scheduler_.userInitiated(), kPollInterval, weak_from_this(),
                  [](StreamWatch& self) { self.look(); });
}

void StreamWatch::tell(std::function<void()> told) {
  postWeakly(scheduler_.main(), weak_from_this(), [told = std::move(told)](StreamWatch& self) {
    // A stop() that comes after the post but before this runs still silences the outcome.
    if (!self.stopped_.exchange(true)) {
      told();
    }
  });
}

}  // namespace quorvane
