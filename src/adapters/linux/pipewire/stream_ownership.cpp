/*
 * Decides whether an audio stream belongs to the followed player and what its rate can tell. A
 * stream's claims are first reduced to a believed process and sandbox, which streamOrigin compares
 * with the player; the yes-or-no questions build on that result. The functions keep no state, so
 * an answer is only as current as the process table passed in.
 */
#include "adapters/linux/pipewire/stream_ownership.hpp"

namespace quorvane {
namespace {

/// Ancestors further up than this are not looked at (pid 1 ends every real chain well before).
constexpr int kDeepestAncestry = 64;

const ProcessFacts* factsOf(const ProcessTable& processes, std::int64_t pid) {
  const auto found = processes.find(pid);
  return found != processes.end() ? &found->second : nullptr;
}

// The node's word is not enough: the process the server names must stand in the table under the
// bridge's name. One that is not listed counts as no bridge.
bool throughVerifiedBridge(const StreamClaims& stream, const ProcessTable& processes) {
  const ProcessFacts* server = factsOf(processes, stream.serverProcess);
  return stream.viaPulseBridge && server != nullptr && server->name == kPulseBridgeProcess;
}

bool descendsFrom(const ProcessTable& processes, std::int64_t process, std::int64_t ancestor) {
  // The depth limit also ends the walk if the table's parents form a loop, such as 7 to 9 to 7. A
  // pid without facts becomes 0 and stops it too.
  for (int depth = 0; depth < kDeepestAncestry && process > 0; ++depth) {
    if (process == ancestor) {
      return true;
    }
    const ProcessFacts* facts = factsOf(processes, process);
    process = facts != nullptr ? facts->parent : 0;
  }
  return false;
}

}  // namespace

std::int64_t believedProcess(const StreamClaims& stream, const ProcessTable& processes) {
  if (stream.serverProcess == 0 || throughVerifiedBridge(stream, processes)) {
    return stream.claimedProcess;
  }
  return stream.serverProcess;
}

std::string believedFlatpakApp(const StreamClaims& stream, const ProcessTable& processes) {
  if (throughVerifiedBridge(stream, processes)) {
    return stream.flatpakApp;
  }
  const ProcessFacts* server = factsOf(processes, stream.serverProcess);
  return server != nullptr ? server->flatpakApp : std::string();
}

StreamOrigin streamOrigin(std::int64_t process, std::string_view flatpakApp,
                          const ProcessTable& processes, const PlayerOrigin& player) {
  // Unknown processes are 0 as well, so without this test a stream of unknown process would equal
  // a player of unknown process.
  if (player.process <= 0) {
    return StreamOrigin::other;
  }
  if (process == player.process) {
    return StreamOrigin::player;
  }
  // Asked before the sandbox, so that a child in the player's own sandbox still counts as a child
  // and carriesPlayersMix can recognise it.
  if (descendsFrom(processes, process, player.process)) {
    return StreamOrigin::playersChild;
  }
  // Two empty names mean two programs outside a sandbox, not a shared one.
  const bool sameSandbox = !player.flatpakApp.empty() && flatpakApp == player.flatpakApp;
  return sameSandbox ? StreamOrigin::player : StreamOrigin::other;
}

bool isPlayersStream(std::int64_t process, std::string_view flatpakApp,
                     const ProcessTable& processes, const PlayerOrigin& player) {
  return streamOrigin(process, flatpakApp, processes, player) != StreamOrigin::other;
}

bool carriesPlayersMix(StreamOrigin origin, std::uint32_t streamRate, std::uint32_t defaultRate) {
  // A child at 48000 with a default of 48000 carries the mix; at 44100 it does not. An unknown
  // default (0) matches nothing.
  return origin == StreamOrigin::playersChild && defaultRate != 0 && streamRate == defaultRate;
}

bool isPlayersStream(const StreamClaims& stream, const ProcessTable& processes,
                     const PlayerOrigin& player) {
  return isPlayersStream(believedProcess(stream, processes), believedFlatpakApp(stream, processes),
                         processes, player);
}

}  // namespace quorvane
