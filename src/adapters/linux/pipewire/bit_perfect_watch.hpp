#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "adapters/linux/pipewire/audio_graph.hpp"
#include "adapters/linux/pipewire/bit_perfect_verdict.hpp"
#include "ports/console.hpp"
#include "ports/playback_verdict.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {

/// Keeps the verdict on the followed player's playback (see BitPerfectVerdict) as the graph
/// changes: no polling, each change of the graph (the player's stream, its sink, their
/// volumes, the other streams) is copied on the graph's thread and weighed on the main
/// executor once the graph has settled (a switch, or a stream reopened for a new track, passes
/// through states that say nothing of the music); a verdict that differs from the last one is
/// said on the console as "[Verdict] <text>".
class BitPerfectWatch final : public PlaybackVerdictSource,
                              public std::enable_shared_from_this<BitPerfectWatch> {
 public:
  struct Sources {
    /// The player followed now; none when none is.
    PlayerLookup player;
  };

  static std::shared_ptr<BitPerfectWatch> start(std::shared_ptr<AudioGraph> graph,
                                                Scheduler& scheduler,
                                                std::shared_ptr<Console> console, Sources sources);
  BitPerfectWatch(const BitPerfectWatch&) = delete;
  BitPerfectWatch& operator=(const BitPerfectWatch&) = delete;

  [[nodiscard]] std::optional<PlaybackVerdict> currentVerdict() const override;
  [[nodiscard]] Publisher<std::optional<PlaybackVerdict>> verdicts() const override;
  /// Weighs the graph again, once settled, for the track's format (a new track: the player
  /// is no longer taken as stalled).
  void trackFormatIs(double sampleRate, std::uint32_t bitDepth) override;
  [[nodiscard]] KnownTrackFormat trackFormat() const override { return track_; }
  /// A player whose stream does not run is said to be stalled after the switch, not merely
  /// not playing, until its stream runs again or the next track.
  void playerStalled() override;
  static constexpr std::string_view kStalled =
      "stalled: the player did not play again after the switch";
  /// How long the graph stays unchanged before it is weighed.
  static constexpr Duration kSettle = std::chrono::milliseconds(400);

  /// Weighs the graph again once settled (for a new track: its bits may differ). On the main
  /// executor.
  void refresh();

 private:
  BitPerfectWatch(std::shared_ptr<AudioGraph> graph, std::shared_ptr<Console> console,
                  Sources sources);
  /// On the main executor: `state` is weighed unless another comes within the settle.
  void changed(GraphState state);
  void weigh(const GraphState& state);

  std::shared_ptr<AudioGraph> graph_;
  std::shared_ptr<Console> console_;
  Sources sources_;
  /// The track's format as the follower told it, on the main executor.
  BitPerfectVerdict::Track track_;
  bool stalled_ = false;
  Executor* main_ = nullptr;
  Subscription changes_;
  /// The last state seen and its number, on the main executor.
  GraphState latest_;
  std::uint64_t generation_ = 0;
  /// Set on the main executor.
  ObservableProperty<std::optional<PlaybackVerdict>> verdict_;
};

}  // namespace quorvane
