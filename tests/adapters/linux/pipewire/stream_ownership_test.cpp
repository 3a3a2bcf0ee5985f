/*
 * Checks how a playback stream is traced to the process behind it and then to the followed player.
 * Everything is passed in by argument: a stream's claims and a process table give a believed pid
 * and Flatpak app, these give an origin, and the origin with two rates tells whether a child's
 * stream is just its mix. Two tests run through named cases; the others cover a table that is
 * still empty and one whose parents form a loop.
 */
#include "adapters/linux/pipewire/stream_ownership.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// The pids are arbitrary but distinct, so that picking the wrong one of two claims shows in the
// result. None is zero, which the cases use for a pid that is not known.
constexpr std::int64_t kPlayer = 4242;
constexpr std::int64_t kBridge = 900;
constexpr std::int64_t kBrowserRenderer = 5001;
constexpr std::int64_t kBrowserAudio = 5002;
constexpr std::int64_t kOther = 777;
// No parent links these two: the proxy's is 1000 and the sandboxed process's is 6150, which has no
// entry. Only the app id they share can pair them.
constexpr std::int64_t kDbusProxy = 6100;
constexpr std::int64_t kSandboxed = 6200;

/// The processes as the system tells them: a player, the bridge, a browser whose audio
/// process descends from the one owning its bus name, a sandboxed app and its bus proxy.
const ProcessTable kProcesses = {
    {kPlayer, {"mpv", 1000, ""}},
    {kBridge, {"pipewire-pulse", 1000, ""}},
    {kBrowserRenderer, {"chromium", kPlayer, ""}},  // the player here is the browser
    {kBrowserAudio, {"chromium", kBrowserRenderer, ""}},
    {kOther, {"pw-play", 1000, ""}},
    {kDbusProxy, {"xdg-dbus-proxy", 1000, "org.example.Player"}},
    {kSandboxed, {"player", 6150, "org.example.Player"}},
    {1000, {"systemd", 1, ""}},
};

TEST(StreamOwnershipTest, TellsWhoseAStreamIs) {
  const PlayerOrigin player{kPlayer, ""};
  const PlayerOrigin flatpakPlayer{kDbusProxy, "org.example.Player"};
  const struct {
    const char* name = nullptr;
    // The first pid is the server's word and the second the client's own, followed by the claim to
    // come through the bridge and the claimed Flatpak app. With {kOther, kPlayer, true, ""} the
    // answer stays 777: the table names that process pw-play, so the flag alone does not make the
    // second pid count.
    StreamClaims stream;
    PlayerOrigin player;
    std::int64_t believed = 0;
    // A child is found by going up the parents: 5002 leads to 5001 and on to 4242, the player.
    // Sharing the parent 1000 with the player makes a process no relative.
    StreamOrigin origin = StreamOrigin::other;
  } cases[] = {
      {"theServersWordOnANativeClient",
       {kPlayer, kPlayer, false, ""},
       player,
       kPlayer,
       StreamOrigin::player},
      {"aNativeClientThatClaimsNothing",
       {kPlayer, 0, false, ""},
       player,
       kPlayer,
       StreamOrigin::player},
      {"anotherProgram", {kOther, kOther, false, ""}, player, kOther, StreamOrigin::other},
      {"aLyingPidFromANativeClient",
       {kOther, kPlayer, false, ""},
       player,
       kOther,
       StreamOrigin::other},
      {"aLyingBridgeClaimFromANativeClient",
       {kOther, kPlayer, true, ""},
       player,
       kOther,
       StreamOrigin::other},
      {"aPulseClientThroughTheBridge",
       {kBridge, kPlayer, true, ""},
       player,
       kPlayer,
       StreamOrigin::player},
      {"anotherPulseClient", {kBridge, kOther, true, ""}, player, kOther, StreamOrigin::other},
      {"theBridgeWithoutAClaim", {kBridge, 0, true, ""}, player, 0, StreamOrigin::other},
      {"theServerSaidNothing", {0, kPlayer, false, ""}, player, kPlayer, StreamOrigin::player},
      {"aChildProcess",
       {kBrowserAudio, kBrowserAudio, false, ""},
       player,
       kBrowserAudio,
       StreamOrigin::playersChild},
      {"aChildThroughTheBridge",
       {kBridge, kBrowserAudio, true, ""},
       player,
       kBrowserAudio,
       StreamOrigin::playersChild},
      {"aParentIsNotAChild",
       {kBrowserRenderer, 0, false, ""},
       {kBrowserAudio, ""},
       kBrowserRenderer,
       StreamOrigin::other},
      {"aFlatpakPairNative",
       {kSandboxed, 3, false, ""},
       flatpakPlayer,
       kSandboxed,
       StreamOrigin::player},
      {"aFlatpakPairThroughTheBridge",
       {kBridge, 3, true, "org.example.Player"},
       flatpakPlayer,
       3,
       StreamOrigin::player},
      {"anotherFlatpak",
       {kSandboxed, 3, false, ""},
       {kDbusProxy, "org.example.Other"},
       kSandboxed,
       StreamOrigin::other},
      {"aNativeClientNamingAFlatpak",
       {kOther, kOther, false, "org.example.Player"},
       flatpakPlayer,
       kOther,
       StreamOrigin::other},
      {"noPlayer", {kPlayer, kPlayer, false, ""}, {0, ""}, kPlayer, StreamOrigin::other},
      {"aProcessNotYetLookedUp", {12345, 12345, false, ""}, player, 12345, StreamOrigin::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(believedProcess(c.stream, kProcesses), c.believed);
    // The origin is worked out from the believed pid and app, so a claim that was turned down
    // cannot count here again.
    EXPECT_EQ(streamOrigin(believedProcess(c.stream, kProcesses),
                           believedFlatpakApp(c.stream, kProcesses), kProcesses, c.player),
              c.origin);
    // The player's own streams and its children's both count as the player's.
    EXPECT_EQ(isPlayersStream(c.stream, kProcesses, c.player), c.origin != StreamOrigin::other);
  }
}

// A browser's audio process runs at the rate the server names as its default, whatever the
// track: only there is its stream taken as the browser's own mix.
TEST(StreamOwnershipTest, AChildAtTheDefaultRateCarriesThePlayersMix) {
  const struct {
    const char* name = nullptr;
    StreamOrigin origin = StreamOrigin::other;
    std::uint32_t rate = 0;
    bool mix = false;
  } cases[] = {
      {"aBrowserAtTheDefaultRate", StreamOrigin::playersChild, 48000, true},
      {"aChildThatOpenedAtTheTracksRate", StreamOrigin::playersChild, 96000, false},
      {"thePlayersOwnProcess", StreamOrigin::player, 48000, false},
      {"anotherProgram", StreamOrigin::other, 48000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(carriesPlayersMix(c.origin, c.rate, 48000), c.mix);
  }
  // Zero stands for a default rate that is not known, and then no stream is put down as a mix.
  EXPECT_FALSE(carriesPlayersMix(StreamOrigin::playersChild, 48000, 0)) << "no default known";
}

// Until the system has been asked, the bridge is not known as one: its claim waits.
TEST(StreamOwnershipTest, TheBridgeIsBelievedOnceTheSystemNamesIt) {
  const StreamClaims pulseClient{kBridge, kPlayer, true, ""};
  // With an empty table the bridge's own pid is the answer, so the stream belongs to nobody's
  // player until the lookup is done.
  EXPECT_EQ(believedProcess(pulseClient, {}), kBridge);
  EXPECT_EQ(believedProcess(pulseClient, kProcesses), kPlayer);
}

// A loop in the parents (a table read while pids were reused) ends.
TEST(StreamOwnershipTest, ALoopOfParentsEnds) {
  // The player's pid is in neither entry, so the walk 10, 11, 10 can never end by finding it and
  // has to stop by itself.
  const ProcessTable looped = {{10, {"a", 11, ""}}, {11, {"b", 10, ""}}};
  EXPECT_FALSE(isPlayersStream({10, 10, false, ""}, looped, {kPlayer, ""}));
}

}  // namespace
}  // namespace quorvane
