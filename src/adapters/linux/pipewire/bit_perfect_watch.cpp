/*
 * Turns a stream of audio graph snapshots into one verdict on the playback, published through a
 * property and printed on the console. Snapshots from the graph's observer, and re-checks asked
 * for by a new track or a stall, all pass through `changed`, which numbers them and starts a
 * timer; the timer of the newest leads to `weigh`. Because that state is touched on the main
 * executor alone, it has no lock.
 */
#include "adapters/linux/pipewire/bit_perfect_watch.hpp"

#include <utility>

#include "runtime/weak.hpp"

namespace quorvane {

std::shared_ptr<BitPerfectWatch> BitPerfectWatch::start(std::shared_ptr<AudioGraph> graph,
                                                        Scheduler& scheduler,
                                                        std::shared_ptr<Console> console,
                                                        Sources sources) {
  std::shared_ptr<BitPerfectWatch> watch(
      new BitPerfectWatch(std::move(graph), std::move(console), std::move(sources)));
  // The watch owns the subscription, so a strong pointer in the callback would form a cycle and
  // keep both alive.
  const std::weak_ptr<BitPerfectWatch> self = watch;
  Executor& main = scheduler.main();
  watch->main_ = &main;
  watch->changes_ = watch->graph_->observe([self, &main](const GraphState& state) {
    postWeakly(main, self, [state](BitPerfectWatch& watch) { watch.changed(state); });
  });
  // The first verdict too is weighed on the main executor, once the run has begun.
  postWeakly(main, self, [](BitPerfectWatch& watch) { watch.refresh(); });
  return watch;
}

BitPerfectWatch::BitPerfectWatch(std::shared_ptr<AudioGraph> graph,
                                 std::shared_ptr<Console> console, Sources sources)
    : graph_(std::move(graph)), console_(std::move(console)), sources_(std::move(sources)) {}

std::optional<PlaybackVerdict> BitPerfectWatch::currentVerdict() const {
  return verdict_.value();
}

Publisher<std::optional<PlaybackVerdict>> BitPerfectWatch::verdicts() const {
  return verdict_.publisher();
}

void BitPerfectWatch::trackFormatIs(double sampleRate, std::uint32_t bitDepth) {
  track_ = {sampleRate, bitDepth};
  stalled_ = false;
  refresh();
}

void BitPerfectWatch::playerStalled() {
  stalled_ = true;
  refresh();
}

void BitPerfectWatch::refresh() {
  changed(graph_->state());
}

void BitPerfectWatch::changed(GraphState state) {
  latest_ = std::move(state);
  const std::uint64_t generation = ++generation_;
  postAfterWeakly(*main_, kSettle, weak_from_this(), [generation](BitPerfectWatch& watch) {
    // With changes 5 and 6 arriving 100 ms apart, the timer of 5 finds generation 6 and does
    // nothing; 6 is weighed 400 ms after it came.
    if (generation == watch.generation_) {
      watch.weigh(watch.latest_);
    }
  });
}

void BitPerfectWatch::weigh(const GraphState& state) {
  const auto player = sources_.player ? sources_.player() : std::nullopt;
  PlaybackVerdict verdict = BitPerfectVerdict::of(state, player.value_or(PlayerOrigin{}), track_);
  // The stall text replaces "not playing" only where that is the sole reason; any other list of
  // reasons, an empty one too, ends the stall.
  if (verdict.reasons == std::vector<std::string>{"not playing"} && stalled_) {
    verdict.reasons = {std::string(kStalled)};
  } else if (verdict.reasons != std::vector<std::string>{"not playing"}) {
    stalled_ = false;  // it plays again (or is gone)
  }
  if (verdict_.value() == verdict) {
    return;
  }
  verdict_.set(verdict);
  if (console_) {
    console_->line("[Verdict] " + verdict.text());
  }
}

}  // namespace quorvane
