// The graph as the binding feeds it, without a daemon: what it makes of sinks, streams,
// links, clients and metadata.
#include "adapters/linux/pipewire/graph_model.hpp"

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <spa/param/audio/raw.h>

namespace quorvane::pipewire {
namespace {

using Rates = std::vector<std::uint32_t>;

constexpr GraphSampleFormat kS16{16, 2, false};
constexpr GraphSampleFormat kF32{32, 4, true};

NodeFacts sinkFacts(std::string name, std::string linkGroup = "") {
  NodeFacts facts;
  facts.mediaClass = "Audio/Sink";
  facts.name = std::move(name);
  facts.linkGroup = std::move(linkGroup);
  return facts;
}

NodeFacts streamFacts(std::int64_t process, std::string linkGroup = "") {
  NodeFacts facts;
  facts.mediaClass = "Stream/Output/Audio";
  facts.claimedProcess = process;
  facts.linkGroup = std::move(linkGroup);
  return facts;
}

OfferedFormat offering(std::vector<std::uint32_t> formats, Rates listed = {},
                       std::optional<std::pair<std::uint32_t, std::uint32_t>> range = {}) {
  OfferedFormat offered;
  offered.sampleFormats = std::move(formats);
  offered.listedRates = std::move(listed);
  offered.rateRange = range;
  offered.channels = 2;
  return offered;
}

NodeProps formatSetting(const std::string& setting) {
  NodeProps props;
  props.audioFormat = setting;
  return props;
}

const GraphSink& sinkNamed(const GraphState& state, const std::string& name) {
  for (const auto& sink : state.sinks) {
    if (sink.name == name) {
      return sink;
    }
  }
  throw std::runtime_error("no sink " + name);
}

TEST(DeviceRatesTest, AreTheListedRatesElseTheStandardRatesWithinTheRange) {
  const struct {
    const char* what;
    OfferedFormat offered;
    Rates expected;
  } cases[] = {
      {"listed", offering({}, {44100, 48000}), {44100, 48000}},
      {"an ALSA card's range",
       offering({}, {}, std::pair{44100U, 96000U}),
       {44100, 48000, 88200, 96000}},
      {"a null sink's whole range",
       offering({}, {}, std::pair{1U, 2147483647U}),
       {44100, 48000, 88200, 96000, 176400, 192000, 352800, 384000}},
      {"an open upper bound",
       offering({}, {}, std::pair{100000U, 0U}),
       {176400, 192000, 352800, 384000}},
      {"a range with no standard rate", offering({}, {}, std::pair{8000U, 32000U}), {}},
      {"nothing said", offering({}), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deviceRates(c.offered), c.expected) << c.what;
  }
}

TEST(SamplesVolumeTest, IsTheGainTheSamplesUndergo) {
  NodeProps hardwareMixer;  // a card's sink: the mixer takes the volume, the samples pass
  hardwareMixer.channelVolumes = {0.125F, 0.125F};
  hardwareMixer.softVolumes = {1.0F, 1.0F};
  hardwareMixer.mute = true;
  hardwareMixer.softMute = false;
  NodeProps softOnly;  // no mixer on the card: the node attenuates the samples itself
  softOnly.channelVolumes = {0.5F, 0.5F};
  softOnly.softVolumes = {0.5F, 0.5F};
  NodeProps master;
  master.volume = 0.5F;
  master.channelVolumes = {1.0F, 1.0F};

  const struct {
    const char* what = "";
    NodeProps props;
    bool ofDevice = false;
    double gain = 0;
  } cases[] = {
      {"a card's hardware mixer", hardwareMixer, true, 1.0},
      {"the same values on a node with no device: applied", hardwareMixer, false, 0.0},
      {"a card without a mixer", softOnly, true, 0.5},
      {"the master volume multiplies", master, false, 0.5},
      {"nothing set", NodeProps{}, false, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(samplesVolume(c.props, c.ofDevice).gain(), c.gain) << c.what;
  }
}

/// A graph of an ALSA card, a null sink, and a loopback whose sink (the default) feeds the
/// card through its own stream; the player's stream plays into the loopback.
class GraphModelTest : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kCard = 30;
  static constexpr std::uint32_t kNull = 31;
  static constexpr std::uint32_t kLoopback = 32;
  static constexpr std::uint32_t kLoopbackOut = 40;
  static constexpr std::uint32_t kPlayerStream = 41;
  static constexpr std::int64_t kPlayer = 4242;
  static inline const PlayerOrigin kPlayerOrigin{kPlayer, ""};

  GraphModelTest() {
    model.metadata("clock.rate", "48000");
    model.metadata("clock.allowed-rates", "[ 48000 ]");
    model.metadata("default.audio.sink", R"({ "name": "loopback-sink" })");
    model.addSink(kCard, sinkFacts("alsa_output.card"));
    model.offered(kCard, 0, offering({SPA_AUDIO_FORMAT_S16_LE}, {}, std::pair{44100U, 192000U}));
    model.props(kCard, formatSetting("UNKNOWN"));
    model.addSink(kNull, sinkFacts("null-sink"));
    model.offered(kNull, 0, offering({SPA_AUDIO_FORMAT_F32P}, {}, std::pair{1U, 2147483647U}));
    model.addSink(kLoopback, sinkFacts("loopback-sink", "loopback-7-12"));
    model.addStream(kLoopbackOut);
    model.nodeFacts(kLoopbackOut, streamFacts(7, "loopback-7-12"));
    model.addStream(kPlayerStream);
    model.nodeFacts(kPlayerStream, streamFacts(kPlayer));
    model.format(kPlayerStream, GraphFormat{96000, kF32, 2});
    model.addLink(100, kLoopbackOut, kCard);
    model.addLink(101, kPlayerStream, kLoopback);
  }

  GraphModel model;
};

TEST_F(GraphModelTest, AVirtualSinkLeadsToTheDeviceItsStreamFeeds) {
  const GraphState state = model.state(true);
  const GraphSink& loopback = sinkNamed(state, "loopback-sink");
  EXPECT_EQ(loopback.virtualKind, "loopback");
  EXPECT_FALSE(loopback.isDevice());
  EXPECT_EQ(loopback.forwardsTo, (Rates{kCard}));
  ASSERT_NE(state.deviceBehind(loopback), nullptr);
  EXPECT_EQ(state.deviceBehind(loopback)->name, "alsa_output.card");
  // The default is the loopback; the device the music reaches is the card behind it.
  EXPECT_EQ(state.outputDevice(std::nullopt)->name, "alsa_output.card");
  EXPECT_EQ(state.outputDevice(kPlayerOrigin)->name, "alsa_output.card");
  // The loopback's own stream is no program's.
  ASSERT_NE(state.streamOf(kPlayerOrigin), nullptr);
  EXPECT_EQ(state.streamOf(kPlayerOrigin)->id, kPlayerStream);
  EXPECT_EQ(state.streamOf(PlayerOrigin{7, ""}), nullptr);
}

TEST_F(GraphModelTest, ThePlayersDeviceIsSwitchedRatherThanTheDefaults) {
  model.removeGlobal(101);
  model.addLink(102, kPlayerStream, kNull);
  const GraphState state = model.state(true);
  EXPECT_EQ(state.outputDevice(kPlayerOrigin)->name, "null-sink");
  EXPECT_EQ(state.outputDevice(std::nullopt)->name, "alsa_output.card");          // the default's
  EXPECT_EQ(state.outputDevice(PlayerOrigin{99, ""})->name, "alsa_output.card");  // another process
}

TEST_F(GraphModelTest, AVirtualSinkLinkedToNothingLeadsToNoDevice) {
  model.removeGlobal(100);
  const GraphState state = model.state(true);
  EXPECT_EQ(state.deviceBehind(sinkNamed(state, "loopback-sink")), nullptr);
  EXPECT_EQ(state.outputDevice(kPlayerOrigin), nullptr);  // never the virtual sink itself

  // Two loopbacks feeding each other lead nowhere either.
  model.addSink(50, sinkFacts("other-loopback", "loopback-8-1"));
  model.addStream(51);
  model.nodeFacts(51, streamFacts(8, "loopback-8-1"));
  model.addLink(103, 51, kLoopback);
  model.addLink(104, kLoopbackOut, 50);
  const GraphState looped = model.state(true);
  EXPECT_EQ(looped.deviceBehind(sinkNamed(looped, "other-loopback")), nullptr);
}

TEST_F(GraphModelTest, OfferedRatesComeFromTheDeviceNotTheClocksAllowedRates) {
  const GraphState state = model.state(true);
  EXPECT_EQ(state.allowedRates, (Rates{48000}));
  EXPECT_EQ(sinkNamed(state, "alsa_output.card").offeredRates,
            (Rates{44100, 48000, 88200, 96000, 176400, 192000}));
  EXPECT_EQ(sinkNamed(state, "loopback-sink").offeredRates, Rates{});  // says nothing
}

TEST_F(GraphModelTest, LaterEnumFormatsAddToTheFirst) {
  model.offered(kCard, 1, offering({SPA_AUDIO_FORMAT_S24_LE, SPA_AUDIO_FORMAT_S16_LE}, {352800}));
  EXPECT_EQ(sinkNamed(model.state(true), "alsa_output.card").selectableBits, (Rates{16, 24}));
  // Once set to one, it offers only that one; what it offered while free to choose stays.
  model.props(kCard, formatSetting("S24LE"));
  model.offered(kCard, 0, offering({SPA_AUDIO_FORMAT_S24_LE}));
  EXPECT_EQ(sinkNamed(model.state(true), "alsa_output.card").selectableBits, (Rates{16, 24}));
}

TEST_F(GraphModelTest, OnlyASinkWithAnAudioFormatSettingCanBeAskedForADepth) {
  EXPECT_EQ(model.formatNameFor(kCard, 16), "S16LE");
  EXPECT_EQ(model.formatNameFor(kCard, 24), std::nullopt);  // not offered
  EXPECT_EQ(model.formatNameFor(kNull, 32), std::nullopt);  // fixed format
  EXPECT_EQ(sinkNamed(model.state(true), "null-sink").selectableBits, Rates{});
  EXPECT_EQ(model.audioFormatSetting(kCard), "UNKNOWN");
}

TEST_F(GraphModelTest, ASinkThatLosesItsFormatRunsOnThroughTheGrace) {
  model.format(kCard, GraphFormat{44100, kS16, 2});
  model.nodeRun(kCard, NodeRun::running);
  EXPECT_TRUE(model.formatReadable(kCard, false)) << "the binding arms the grace";
  EXPECT_FALSE(model.formatReadable(kCard, false)) << "once";
  EXPECT_TRUE(sinkNamed(model.state(true), "alsa_output.card").running);
  model.suspendGraceOver();
  const GraphState state = model.state(true);
  const GraphSink& card = sinkNamed(state, "alsa_output.card");
  EXPECT_FALSE(card.running);
  EXPECT_EQ(card.format->rate, 44100u) << "it keeps the format it last ran at";
}

// Nothing left playing, a sink goes idle with its format still readable: it runs no more, and
// starts again at whatever rate the clock then has.
TEST_F(GraphModelTest, AnIdleSinkKeepsItsFormatButDoesNotRun) {
  model.format(kCard, GraphFormat{44100, kS16, 2});
  model.nodeRun(kCard, NodeRun::running);
  EXPECT_TRUE(sinkNamed(model.state(true), "alsa_output.card").running);
  model.nodeRun(kCard, NodeRun::idle);
  const GraphState state = model.state(true);
  EXPECT_FALSE(sinkNamed(state, "alsa_output.card").running);
  EXPECT_EQ(sinkNamed(state, "alsa_output.card").format->rate, 44100u);
}

// A switch suspends the sink with a new "audio.format" setting: idle before, it runs no more
// at once and reads as starting with the setting's sample format; a running one runs on
// through the grace, then reads so too, until it runs with a format of its own again.
TEST_F(GraphModelTest, ASuspendedSinkStartsWithItsSettingsSampleFormat) {
  for (const NodeRun before : {NodeRun::idle, NodeRun::running}) {
    SCOPED_TRACE(before == NodeRun::idle ? "idle before" : "running before");
    model.format(kCard, GraphFormat{44100, kS16, 2});
    model.nodeRun(kCard, NodeRun::running);
    model.nodeRun(kCard, before);
    model.nodeRun(kCard, NodeRun::suspended);
    model.formatReadable(kCard, false);
    model.props(kCard, formatSetting("S24_32LE"));
    const GraphSink suspended = sinkNamed(model.state(true), "alsa_output.card");
    EXPECT_EQ(suspended.running, before == NodeRun::running);
    EXPECT_EQ(suspended.startsWith, (GraphSampleFormat{24, 4, false}));
    model.suspendGraceOver();
    EXPECT_FALSE(sinkNamed(model.state(true), "alsa_output.card").running);

    model.nodeRun(kCard, NodeRun::running);
    model.format(kCard, GraphFormat{96000, GraphSampleFormat{24, 4, false}, 2});
    const GraphSink restarted = sinkNamed(model.state(true), "alsa_output.card");
    EXPECT_TRUE(restarted.running);
    EXPECT_EQ(restarted.startsWith, std::nullopt);
    model.props(kCard, formatSetting("UNKNOWN"));
  }
}

TEST(SampleFormatNamedTest, IsTheSampleSizeASettingAsksFor) {
  EXPECT_EQ(sampleFormatNamed("S16LE"), (GraphSampleFormat{16, 2, false}));
  EXPECT_EQ(sampleFormatNamed("S24LE"), (GraphSampleFormat{24, 3, false}));
  EXPECT_EQ(sampleFormatNamed("F32LE"), (GraphSampleFormat{32, 4, true}));
  EXPECT_EQ(sampleFormatNamed("UNKNOWN"), std::nullopt);
  EXPECT_EQ(sampleFormatNamed(""), std::nullopt);
}

TEST_F(GraphModelTest, ARemovedSinkCountsUntilTheRemovalGraceIsOver) {
  EXPECT_EQ(model.removeGlobal(kNull), GraphModel::Removed::sink);
  EXPECT_FALSE(sinkNamed(model.state(true), "null-sink").running);
  model.removalGraceOver();
  EXPECT_EQ(model.state(true).sinks.size(), 2u);
  EXPECT_EQ(model.removeGlobal(100), GraphModel::Removed::other);
  EXPECT_EQ(model.removeGlobal(999), GraphModel::Removed::nothing);
}

// A stream's process is the server's word on its client; the claim of a stream through the
// PulseAudio bridge counts once the system names the bridge's process, and the processes the
// streams name are looked up with their ancestors, then forgotten with the streams.
TEST_F(GraphModelTest, AStreamsProcessIsTheServersWordUnlessItComesThroughTheBridge) {
  constexpr std::int64_t kBridge = 900;
  constexpr std::int64_t kPulsePlayer = 5000;
  const auto streamNamed = [](const GraphState& state, std::uint32_t id) {
    const auto found = std::find_if(state.streams.begin(), state.streams.end(),
                                    [id](const GraphStream& s) { return s.id == id; });
    return found != state.streams.end() ? *found : GraphStream{};
  };
  model.addClient(9, kPlayer, "mpv");
  model.addClient(10, kBridge, "pipewire-pulse");
  model.addStream(60);  // a native client that claims another's pid
  NodeFacts liar = streamFacts(kPulsePlayer);
  liar.clientId = 9;
  model.nodeFacts(60, liar);
  model.nodeRun(60, NodeRun::running);
  model.addStream(61);  // a program through the bridge
  NodeFacts pulse = streamFacts(kPulsePlayer);
  pulse.clientId = 10;
  pulse.viaPulseBridge = true;
  model.nodeFacts(61, pulse);

  const GraphState before = model.state(true);
  EXPECT_EQ(streamNamed(before, 60).processId, kPlayer);
  EXPECT_TRUE(streamNamed(before, 60).running);
  EXPECT_EQ(streamNamed(before, 61).processId, kBridge);  // not known as the bridge yet
  // The processes the streams name (claims too: they may turn out the bridge's word).
  EXPECT_EQ(model.processesToLearn(),
            (std::vector<std::int64_t>{7, kBridge, kPlayer, kPulsePlayer}));

  model.processFacts(kBridge, ProcessFacts{"pipewire-pulse", 1, ""});
  model.processFacts(kPulsePlayer, ProcessFacts{"mpv", 4000, ""});
  model.processFacts(kPlayer, std::nullopt);  // not to be read: asked no more
  EXPECT_EQ(model.processesToLearn(), (std::vector<std::int64_t>{1, 7, 4000}));  // ancestors
  const GraphState after = model.state(true);
  EXPECT_EQ(streamNamed(after, 60).processId, kPlayer);
  EXPECT_EQ(streamNamed(after, 61).processId, kPulsePlayer);
  EXPECT_EQ(after.processes.at(kPulsePlayer).parent, 4000);
  EXPECT_FALSE(after.processes.contains(kPlayer));

  model.removeGlobal(61);
  model.removeGlobal(60);
  EXPECT_EQ(model.processesToLearn(), (std::vector<std::int64_t>{7}));  // the loopback's
  EXPECT_FALSE(model.state(true).processes.contains(kPulsePlayer));
}

TEST_F(GraphModelTest, MetadataItDoesNotFollowIsIgnored) {
  EXPECT_FALSE(model.metadata("log.level", "2"));
  EXPECT_TRUE(model.metadata("clock.force-rate", "96000"));
  EXPECT_EQ(model.state(true).forcedRate, 96000u);
  EXPECT_TRUE(model.metadata("default.audio.sink", "not json"));
  EXPECT_EQ(model.state(true).defaultSinkName, std::nullopt);
  EXPECT_TRUE(model.state(false).sinks.empty()) << "a graph that is gone has no sinks";
}

// A program that takes what a sink plays from its monitor: an effects program plays it on to
// the sinks its own streams feed, a recorder to none; gone with its stream.
TEST_F(GraphModelTest, ASinksMonitorTakenByAProgramIsToldWithWhereItPlaysOn) {
  model.addClient(80, 7000, "easyeffects");
  model.addClient(81, 7100, "obs");
  NodeFacts effects;
  effects.mediaClass = "Stream/Input/Audio";
  effects.clientId = 80;
  model.addCapture(90, effects);
  NodeFacts recorder = effects;
  recorder.clientId = 81;
  recorder.description = "OBS capture";
  model.addCapture(91, recorder);
  model.addStream(92);
  NodeFacts effectsOut = streamFacts(7000);
  effectsOut.clientId = 80;
  model.nodeFacts(92, effectsOut);
  model.addLink(110, kNull, 90);
  model.addLink(111, kNull, 91);
  model.addLink(112, 92, kCard);

  const GraphState state = model.state(true);
  const GraphSink& taken = sinkNamed(state, "null-sink");
  EXPECT_EQ(taken.capturedBy, (std::vector<GraphCapture>{{"easyeffects", {kCard}}, {"obs", {}}}));
  EXPECT_FALSE(taken.ofCard);
  model.removeGlobal(90);
  EXPECT_EQ(sinkNamed(model.state(true), "null-sink").capturedBy,
            (std::vector<GraphCapture>{{"obs", {}}}));
}

// What the doctor reads besides the music's way: the quantum, the server and its session
// manager, a device's profile and suspension, a stream's resampling quality.
TEST_F(GraphModelTest, TellsTheSettingsAroundTheWay) {
  for (const auto& [key, value] : {std::pair{"clock.quantum", "1024"},
                                   {"clock.min-quantum", "32"},
                                   {"clock.max-quantum", "2048"},
                                   {"clock.force-quantum", "256"}}) {
    EXPECT_TRUE(model.metadata(key, value)) << key;
  }
  model.serverVersion("1.0.5");
  model.addClient(70, 1200, "WirePlumber [export]");
  EXPECT_EQ(model.state(true).sessionManager, std::nullopt) << "its export client is not it";
  model.addClient(71, 1200, "WirePlumber");
  NodeFacts card = sinkFacts("alsa_output.card");
  card.profile = {"pro-audio", "Pro Audio", true};
  card.suspendTimeoutSeconds = 0.5;
  model.nodeFacts(kCard, card);
  NodeFacts player = streamFacts(kPlayer);
  player.resampleQuality = 1;
  model.nodeFacts(kPlayerStream, player);

  GraphState state = model.state(true);
  EXPECT_EQ(std::tuple(state.quantum, state.minQuantum, state.maxQuantum, state.forcedQuantum),
            std::tuple(1024u, 32u, 2048u, 256u));
  EXPECT_EQ(state.serverVersion, "1.0.5");
  EXPECT_EQ(state.sessionManager, (GraphState::SessionManager{"WirePlumber", 1200}));
  EXPECT_EQ(sinkNamed(state, "alsa_output.card").profile, card.profile);
  EXPECT_EQ(sinkNamed(state, "alsa_output.card").suspendTimeoutSeconds, 0.5);
  EXPECT_EQ(state.streams[1].resampleQuality, 1u);

  model.removeGlobal(71);
  EXPECT_EQ(model.state(true).sessionManager, std::nullopt) << "gone when its client is";
}

}  // namespace
}  // namespace quorvane::pipewire
