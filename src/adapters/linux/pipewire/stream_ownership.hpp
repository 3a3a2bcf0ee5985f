#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "support/process_facts.hpp"

namespace quorvane {

/// What a stream's node and its client say of where it comes from.
struct StreamClaims {
  /// "pipewire.sec.pid" of its client: the server read it from the client's socket.
  std::int64_t serverProcess = 0;
  /// "application.process.id" of the node: its client's own word.
  std::int64_t claimedProcess = 0;
  /// The node's "client.api" is "pipewire-pulse": it says it comes through the PulseAudio
  /// bridge, which opens one connection per program.
  bool viaPulseBridge = false;
  /// The node's "pipewire.access.portal.app_id": the bridge's word on a sandboxed program.
  std::string flatpakApp;

  bool operator==(const StreamClaims&) const = default;
};

/// What the system says of the processes the streams name, and of their ancestors, by pid.
using ProcessTable = std::map<std::int64_t, ProcessFacts>;

/// The player followed now; none when none is.
using PlayerLookup = std::function<std::optional<PlayerOrigin>()>;

/// The process the bridge runs as.
inline constexpr std::string_view kPulseBridgeProcess = "pipewire-pulse";

/// The process a stream comes from: the one the server names, unless that is the PulseAudio
/// bridge (as the system names it), whose streams each name the program behind them; a node's
/// own claim counts only then, or where the server named none. 0 where none is known.
std::int64_t believedProcess(const StreamClaims& stream, const ProcessTable& processes);

/// The Flatpak application a stream comes from: the bridge's word for its clients, else the
/// system's on the process the server names; empty outside a sandbox.
std::string believedFlatpakApp(const StreamClaims& stream, const ProcessTable& processes);

/// How a stream relates to the followed player.
enum class StreamOrigin {
  /// Another program's.
  other,
  /// The player's own process, or its Flatpak application (whose bus names belong to a proxy
  /// process, so no nearer tie is known).
  player,
  /// A process descending from the player's: a browser's or an Electron app's audio process,
  /// which mixes the player's sounds at a rate of its own choosing.
  playersChild,
};

/// Where a stream from `process` in `flatpakApp` (as believed) comes from, for `player`.
StreamOrigin streamOrigin(std::int64_t process, std::string_view flatpakApp,
                          const ProcessTable& processes, const PlayerOrigin& player);

/// Whether a stream from `process` in `flatpakApp` (as believed) is the player's: it comes
/// from the player's process or from one that descends from it, or both run in the same
/// Flatpak application.
bool isPlayersStream(std::int64_t process, std::string_view flatpakApp,
                     const ProcessTable& processes, const PlayerOrigin& player);

/// Whether a stream of the player's, of `origin` and running at `streamRate`, carries its own
/// mixer's output rather than a track: a child process at the graph's default rate
/// (`defaultRate`). Browsers open their output at the rate the sound server names as its
/// default and resample every track to it, so such a stream's rate says nothing of the track's.
bool carriesPlayersMix(StreamOrigin origin, std::uint32_t streamRate, std::uint32_t defaultRate);

/// The same from what the stream claims: a pid its node claims from a client that is not the
/// bridge is not believed.
bool isPlayersStream(const StreamClaims& stream, const ProcessTable& processes,
                     const PlayerOrigin& player);

}  // namespace quorvane
