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

/// Whether a stream from `process` in `flatpakApp` (as believed) is the player's: it comes
/// from the player's process or from one that descends from it (a browser's audio process, an
/// Electron app's), or both run in the same Flatpak application (whose bus names belong to a
/// proxy process).
bool isPlayersStream(std::int64_t process, std::string_view flatpakApp,
                     const ProcessTable& processes, const PlayerOrigin& player);

/// The same from what the stream claims: a pid its node claims from a client that is not the
/// bridge is not believed.
bool isPlayersStream(const StreamClaims& stream, const ProcessTable& processes,
                     const PlayerOrigin& player);

}  // namespace quorvane
