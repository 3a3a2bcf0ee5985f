#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "adapters/linux/pipewire/audio_graph.hpp"
#include "ports/doctor_report.hpp"
#include "ports/playback_verdict.hpp"

namespace quorvane {

/// What stands between the followed player and the output device, read from the audio graph:
/// each finding with the evidence it read and exactly what to change. It changes nothing.
class GraphDoctor {
 public:
  /// What the graph does not tell by itself.
  struct Facts {
    /// The followed player, where one plays: its bus name and its process.
    std::optional<std::string> playerName;
    std::optional<PlayerOrigin> player;
    /// The current track's format from its file's header; 0 where not known.
    std::uint32_t trackRate = 0;
    std::uint32_t trackBits = 0;
    /// The clock rate a Quorvane run forced, as its record of changes says; 0: none.
    std::uint32_t rateForcedByQuorvane = 0;
    /// Where the user's configuration lives, as the remedies name it.
    std::string configHome = "~/.config";

    /// Takes `track` as the current track's format, its rate a whole number of hertz; one
    /// that is no rate at all (not finite, not positive, beyond 10 MHz) is not known.
    void knowTrack(const KnownTrackFormat& track);
  };

  /// The findings on `state`, in the order of the way: the sound server, the output, the
  /// device, the clock, the mixing, the player.
  static DoctorReport examine(const GraphState& state, const Facts& facts);
};

}  // namespace quorvane
