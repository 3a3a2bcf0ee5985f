/*
 * Checks how the state of an audio graph becomes a sentence on what happens to a player's samples,
 * and how that sentence keeps up with changes. Hand-built graph states go straight into the
 * verdict, then into a fake graph whose changes a watch hears. The watch weighs them on a manual
 * scheduler after a settle time, so a test has to advance the clock before it reads a new verdict.
 * The remaining tests build SPA property pods in memory and read volumes and settings back out.
 * The edits by index rely on the player's stream and its device sink being at position 0.
 */
#include "adapters/linux/pipewire/bit_perfect_verdict.hpp"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include "adapters/linux/pipewire/bit_perfect_watch.hpp"
#include "adapters/linux/pipewire/pipewire_params.hpp"
#include "adapters/sim/recording_console.hpp"
#include "fake_audio_graph.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

constexpr std::int64_t kPlayer = 4242;
const PlayerOrigin kPlayerOrigin{kPlayer, ""};
// The three values are the significant bits, the bytes a sample takes and whether it is a float.
// kF32 and kS32 both fill four bytes, so the float flag alone tells them apart.
constexpr GraphSampleFormat kF32{32, 4, true};
constexpr GraphSampleFormat kS16{16, 2, false};
constexpr GraphSampleFormat kS24{24, 3, false};
constexpr GraphSampleFormat kS32{32, 4, false};

/// A graph with one sink (id 50) running at `sinkRate` in `sinkFormat`, and the player's
/// stream (id 60) playing to it at `streamRate`.
GraphState graph(std::uint32_t streamRate, std::uint32_t sinkRate,
                 GraphSampleFormat sinkFormat = kF32) {
  GraphState state;
  state.connected = true;
  GraphSink sink;
  sink.name = "sink";
  sink.id = 50;
  sink.running = true;
  sink.format = GraphFormat{sinkRate, sinkFormat, 2};
  state.sinks.push_back(sink);
  GraphStream stream;
  stream.id = 60;
  stream.processId = kPlayer;
  stream.format = GraphFormat{streamRate, kF32, 2};
  // The link goes by the sink's id, not its name: clearing or replacing this list is how the cases
  // below unlink or reroute the player.
  stream.sinkIds = {50};
  stream.running = true;
  state.streams.push_back(stream);
  state.defaultSinkName = "sink";
  return state;
}

// A stream of process 7, which is not the player's, so on the player's sink it counts as mixing.
// It runs by default; a case that wants it silent must clear `running` itself.
GraphStream otherStream(std::uint32_t id, std::vector<std::uint32_t> sinks) {
  GraphStream stream;
  stream.id = id;
  stream.processId = 7;
  stream.format = GraphFormat{48000, kS16, 2};
  stream.sinkIds = std::move(sinks);
  stream.running = true;
  return stream;
}

/// `state` with the player's stream playing into a virtual sink (id 80, "Equaliser") whose
/// own stream (id 81) carries it on to the sink.
GraphState throughFilter(GraphState state) {
  // `state` is a copy, so the caller's graph stays as it was. The new sink and stream are
  // appended, which keeps the device and the player at index 0 and lets the cases reach the
  // filter's parts with back().
  GraphSink filter;
  filter.name = "effect_input.eq";
  filter.description = "Equaliser";
  filter.id = 80;
  filter.running = true;
  filter.format = state.sinks[0].format;
  filter.virtualKind = "filter";
  filter.forwardsTo = {50};
  state.sinks.push_back(filter);
  GraphStream carrier = otherStream(81, {50});
  // Marks the stream as the filter's own output. It plays to the device from another process, yet
  // must not be counted as another stream: the plain filter case expects no "mixed with" part.
  carrier.carriesSink = 80;
  state.streams.push_back(carrier);
  state.streams[0].sinkIds = {80};
  return state;
}

// Runs one table of graphs through the verdict and compares the whole text, so the wording, the
// order of the reasons and the "; " between them are all pinned. A new reason has to fit into that
// order: the filter comes first, then what the player did to the rate, then the graph's
// resampling.
TEST(BitPerfectVerdictTest, NamesEachReasonThatApplies) {
  // Sets a linear gain on both channels of the device and of the player's stream. The verdict
  // multiplies the two and gives decibels: 0.5 alone is 20·log10(0.5) = −6.0 dB, and 0.5 × 0.5 =
  // 0.25 is −12.0 dB.
  const auto quieter = [](GraphState state, float sinkVolume, float streamVolume) {
    state.sinks[0].volume.channels = {sinkVolume, sinkVolume};
    state.streams[0].volume.channels = {streamVolume, streamVolume};
    return state;
  };
  const auto withOthers = [](GraphState state, std::vector<GraphStream> others) {
    state.streams.insert(state.streams.end(), others.begin(), others.end());
    return state;
  };
  GraphState muted = graph(96000, 96000);
  muted.sinks[0].volume.muted = true;
  GraphState unlinked = graph(96000, 96000);
  unlinked.streams[0].sinkIds.clear();
  GraphState otherProcess = graph(96000, 96000);
  otherProcess.streams[0].processId = 99;
  // The stream keeps its link to the sink and merely stops running, which must read as "not
  // playing" rather than as no stream at all.
  GraphState pausedPlayer = graph(96000, 96000);
  pausedPlayer.streams[0].running = false;
  GraphStream paused = otherStream(70, {50});
  paused.running = false;
  // back() is the carrier stream 81 here, so the attenuation sits between the filter and the
  // device, and the player's own stream is left at full gain.
  GraphState quieterFilter = throughFilter(graph(96000, 96000));
  quieterFilter.streams.back().volume.channels = {0.5F, 0.5F};
  // back() is the filter, which now forwards to no sink. The player is still linked to it, but no
  // device can be judged, so the verdict is the same as for no stream.
  GraphState filterToNothing = throughFilter(graph(96000, 96000));
  filterToNothing.sinks.back().forwardsTo.clear();
  // A browser: its audio process, a child of the player's, at the server's default rate.
  const auto browser = [](GraphState state) {
    // The mixer is blamed where the child's stream runs at this default rate. At 96 kHz the same
    // child is taken to play at a rate of its own and comes out bit-perfect.
    state.defaultRate = 48000;
    state.streams[0].processId = 4300;
    // The stream belongs to process 4300, not to the player's 4242, so it can be matched only by
    // following the parent recorded here. The parent entry bears the same name as the child.
    state.processes = {{4300, {"chromium", kPlayer, ""}}, {kPlayer, {"chromium", 1, ""}}};
    return state;
  };

  const struct {
    // `trackBits` of 0 means the depth is not known, and then no reduction is claimed even into a
    // 16-bit sink. A 32-bit float sink counts as 24 bits, the precision of its significand, so
    // 32-bit integers lose depth in it while 24-bit ones do not.
    const char* what;
    GraphState state;
    std::uint32_t trackBits;
    std::string expected;
    double trackRate = 0;  // not known
  } cases[] = {
      {"all kept", graph(96000, 96000), 24, "bit-perfect"},
      {"16 bits into S24", graph(44100, 44100, kS24), 16, "bit-perfect"},
      {"24 bits into S32", graph(96000, 96000, kS32), 24, "bit-perfect"},
      {"bits not known", graph(96000, 96000, kS16), 0, "bit-perfect"},
      {"resampled", graph(44100, 48000), 16, "resampled 44.1 \u2192 48 kHz"},
      {"half the gain at the sink", quieter(graph(96000, 96000), 0.5F, 1.0F), 24,
       "volume applied (\u22126.0 dB)"},
      {"gains multiply", quieter(graph(96000, 96000), 0.5F, 0.5F), 24,
       "volume applied (\u221212.0 dB)"},
      {"muted", muted, 24, "volume applied (muted)"},
      {"one other stream", withOthers(graph(96000, 96000), {otherStream(70, {50})}), 24,
       "mixed with 1 other stream"},
      {"two others, a third elsewhere",
       withOthers(graph(96000, 96000),
                  {otherStream(70, {50}), otherStream(71, {50}), otherStream(72, {51})}),
       24, "mixed with 2 other streams"},
      {"24 bits into S16", graph(96000, 96000, kS16), 24, "bit depth reduced 24 \u2192 16"},
      {"32 bits into a float", graph(96000, 96000, kF32), 32, "bit depth reduced 32 \u2192 24"},
      {"several at once", withOthers(graph(96000, 48000, kS16), {otherStream(70, {50})}), 24,
       "resampled 96 \u2192 48 kHz; mixed with 1 other stream; bit depth reduced 24 \u2192 16"},
      {"a paused stream on the same sink", withOthers(graph(96000, 96000), {paused}), 24,
       "bit-perfect"},
      {"through a filter", throughFilter(graph(96000, 96000)), 24, "through Equaliser (filter)"},
      {"judged at the device behind the filter", throughFilter(graph(96000, 48000)), 24,
       "through Equaliser (filter); resampled 96 \u2192 48 kHz"},
      {"the filter's own stream attenuates", quieterFilter, 24,
       "through Equaliser (filter); volume applied (\u22126.0 dB)"},
      {"another stream into the device behind the filter",
       withOthers(throughFilter(graph(96000, 96000)), {otherStream(70, {50})}), 24,
       "through Equaliser (filter); mixed with 1 other stream"},
      {"a filter that leads to no device", filterToNothing, 24, "no stream from the player"},
      {"no stream linked", unlinked, 24, "no stream from the player"},
      {"another process's stream", otherProcess, 24, "no stream from the player"},
      {"the player paused", pausedPlayer, 24, "not playing"},
      {"a browser's own mix", browser(graph(48000, 48000)), 0,
       "rate set by the player's own mixer (48 kHz)"},
      {"a browser's mix on a sink switched for the track", browser(graph(48000, 96000)), 0,
       "rate set by the player's own mixer (48 kHz); resampled 48 → 96 kHz"},
      {"a browser's child at a rate of its own", browser(graph(96000, 96000)), 0, "bit-perfect"},
      {"the track's rate kept by the player", graph(96000, 96000), 24, "bit-perfect", 96000},
      {"the player resamples the track itself", graph(48000, 48000), 24,
       "resampled by the player 96 \u2192 48 kHz", 96000},
      {"resampled twice", graph(48000, 96000), 24,
       "resampled by the player 96 \u2192 48 kHz; resampled 48 \u2192 96 kHz", 96000},
      {"a browser's mix is the mixer's, not a resampler's", browser(graph(48000, 48000)), 0,
       "rate set by the player's own mixer (48 kHz)", 96000},
  };
  // Two comparisons of rates are kept apart: the track's against the stream's shows what the
  // player did, the stream's against the sink's what the graph did. With a track at 96, a stream
  // at 48 and a sink at 96 kHz both differ, and both are named although the ends agree.
  for (const auto& c : cases) {
    EXPECT_EQ(BitPerfectVerdict::of(c.state, kPlayerOrigin, {c.trackRate, c.trackBits}).text(),
              c.expected)
        << c.what;
  }
  // An empty origin must match no stream, even in a graph where one plays untouched.
  EXPECT_EQ(BitPerfectVerdict::of(graph(96000, 96000), PlayerOrigin{}, {0, 24}).text(),
            "no stream from the player");
}

// The verdict follows the graph as it changes, on the main executor once the graph settled,
// and is said once per change of its own: the states a switch or a track's new stream passes
// through are not said.
TEST(BitPerfectWatchTest, SaysEachSettledVerdictOnceAsTheGraphChanges) {
  // Time stands still until the test advances it, so the settle time can be cut into exact halves
  // without real waiting.
  ManualScheduler scheduler;
  auto audio = std::make_shared<FakeAudioGraph>(graph(96000, 96000));
  auto console = std::make_shared<RecordingConsole>();
  // The watch asks for the player through a callback that holds a reference to this variable, so
  // resetting it later changes what the next weighing sees. It must outlive the watch's use of the
  // callback.
  std::optional<PlayerOrigin> player = kPlayerOrigin;
  const auto watch =
      BitPerfectWatch::start(audio, scheduler, console, {[&player] { return player; }});
  // A rate of 0 leaves the track's rate unknown, so at first only its depth can count against the
  // verdict.
  watch->trackFormatIs(0, 24);
  scheduler.runUntilIdle();
  EXPECT_FALSE(watch->currentVerdict());  // weighed once the graph settled
  scheduler.advance(BitPerfectWatch::kSettle);
  EXPECT_EQ(watch->currentVerdict()->text(), "bit-perfect");

  // A switch: the stream reopens, runs resampled a moment, then at the new rate.
  audio->change([](GraphState& state) { state.streams[0].format.reset(); });
  // Half the settle time passes after the first change and half after the second. Together they
  // make a full one, yet neither passing state may be said, so a change has to start the wait
  // afresh.
  scheduler.advance(BitPerfectWatch::kSettle / 2);
  audio->change([](GraphState& state) { state.streams[0].format = GraphFormat{44100, kF32, 2}; });
  scheduler.advance(BitPerfectWatch::kSettle / 2);
  audio->change([](GraphState& state) { state.sinks[0].format->rate = 44100; });
  // The sink has caught up with the stream at 44.1 kHz, so the verdict is "bit-perfect" once more.
  // As its text equals the last one said, the console must not get a second line.
  scheduler.advance(BitPerfectWatch::kSettle);
  EXPECT_EQ(watch->currentVerdict()->text(), "bit-perfect");

  audio->change([](GraphState& state) { state.sinks[0].format->rate = 48000; });
  EXPECT_EQ(watch->currentVerdict()->text(), "bit-perfect");  // weighed on the main executor only
  scheduler.advance(BitPerfectWatch::kSettle);
  EXPECT_EQ(watch->currentVerdict()->text(), "resampled 44.1 \u2192 48 kHz");

  // The follower tells the track's rate: the player put it out at another one itself.
  watch->trackFormatIs(88200, 24);
  scheduler.advance(BitPerfectWatch::kSettle);
  EXPECT_EQ(watch->currentVerdict()->text(),
            "resampled by the player 88.2 \u2192 44.1 kHz; resampled 44.1 \u2192 48 kHz");

  player.reset();  // the player went: a new track's refresh says so
  // Clearing the variable tells the watch nothing, since no graph change goes with it. refresh()
  // asks for the new weighing, which still waits for the settle time.
  watch->refresh();
  scheduler.advance(BitPerfectWatch::kSettle);
  // The full list shows what was left out as well: no line for the missing format, for 44.1 kHz
  // into 96 kHz during the switch, or for the repeated "bit-perfect".
  EXPECT_EQ(
      console->lines(),
      (std::vector<std::string>{
          "[Verdict] bit-perfect", "[Verdict] resampled 44.1 \u2192 48 kHz",
          "[Verdict] resampled by the player 88.2 \u2192 44.1 kHz; resampled 44.1 \u2192 48 kHz",
          "[Verdict] no stream from the player"}));
}

// A player that did not play again after a switch is said to have stalled, not merely to be
// paused, until its stream runs again or the next track comes.
TEST(BitPerfectWatchTest, AStalledPlayerIsSaidSoUntilItPlaysOrTheNextTrack) {
  ManualScheduler scheduler;
  GraphState paused = graph(96000, 96000);
  paused.streams[0].running = false;
  auto audio = std::make_shared<FakeAudioGraph>(paused);
  const auto watch = BitPerfectWatch::start(audio, scheduler, std::make_shared<RecordingConsole>(),
                                            {[] { return std::optional(kPlayerOrigin); }});
  scheduler.advance(BitPerfectWatch::kSettle);
  EXPECT_EQ(watch->currentVerdict()->text(), "not playing");
  // The graph is the same as before this call, so the stall is knowledge the watch keeps beside
  // it. It replaces "not playing" after the next settle.
  watch->playerStalled();
  scheduler.advance(BitPerfectWatch::kSettle);
  EXPECT_EQ(watch->currentVerdict()->text(), BitPerfectWatch::kStalled);
  audio->change([](GraphState& state) { state.streams[0].running = true; });
  scheduler.advance(BitPerfectWatch::kSettle);
  EXPECT_EQ(watch->currentVerdict()->text(), "bit-perfect");
  // The stream ran in between, which must have cleared the stall for good: stopping again is an
  // ordinary pause.
  audio->change([](GraphState& state) { state.streams[0].running = false; });
  scheduler.advance(BitPerfectWatch::kSettle);
  EXPECT_EQ(watch->currentVerdict()->text(), "not playing") << "it played again since";

  // The new track arrives before the stall has settled, and must cancel it even though the stream
  // never ran.
  watch->playerStalled();
  watch->trackFormatIs(44100, 16);  // the next track
  scheduler.advance(BitPerfectWatch::kSettle);
  EXPECT_EQ(watch->currentVerdict()->text(), "not playing");
}

// Builds a Props object by hand, as a node would publish it, and reads its volumes back.
TEST(GraphVolumeTest, ReadsTheVolumesOfAPropsParam) {
  std::array<std::uint8_t, 4096> buffer{};
  // The builder writes into this fixed buffer and the finished pod is a pointer into it, so the
  // buffer has to outlive all reading of the pod.
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer.data(), buffer.size());
  spa_pod_frame frame{};
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
  // A property call writes just the key and flags. The value must be the very next thing written,
  // or the object is malformed.
  spa_pod_builder_prop(&builder, SPA_PROP_volume, 0);
  spa_pod_builder_float(&builder, 1.0F);
  spa_pod_builder_prop(&builder, SPA_PROP_mute, 0);
  spa_pod_builder_bool(&builder, false);
  const std::array<float, 2> channels{0.125F, 0.25F};
  spa_pod_builder_prop(&builder, SPA_PROP_channelVolumes, 0);
  spa_pod_builder_array(&builder, sizeof(float), SPA_TYPE_Float, channels.size(), channels.data());
  // Closes the object, which fills in its final size, and returns its start within the buffer.
  const auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));

  const auto volume = pipewire::volumeOf(param);
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->channels, (std::vector<float>{0.125F, 0.25F}));
  EXPECT_FALSE(volume->untouched());
  EXPECT_DOUBLE_EQ(volume->gain(), 0.25);  // its loudest channel
  EXPECT_TRUE((GraphVolume{1.0F, {1.0F, 1.0F}, false}).untouched());

  // Values that claim a size of their own are not floats: nothing is read (SPA's own copy
  // would write all 1,000 bytes of this one into room for 64 floats).
  spa_pod_builder_init(&builder, buffer.data(), buffer.size());
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
  const std::array<std::uint8_t, 1000> wide{};
  spa_pod_builder_prop(&builder, SPA_PROP_channelVolumes, 0);
  // Declares one element of type Float with a size of 1,000 bytes. The type alone looks right, so
  // the reader has to compare the element size with that of a float as well.
  spa_pod_builder_array(&builder, wide.size(), SPA_TYPE_Float, 1, wide.data());
  EXPECT_FALSE(
      pipewire::volumeOf(static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame))));
  // Mute overrules the numbers: all gains are 1.0, yet the volume is not untouched and its gain is
  // 0.
  EXPECT_FALSE((GraphVolume{1.0F, {1.0F, 1.0F}, true}).untouched());
  EXPECT_EQ((GraphVolume{1.0F, {1.0F}, true}).gain(), 0);
}

TEST(GraphVolumeTest, ReadsTheSoftwareVolumesAndTheSampleFormatSettingOfAPropsParam) {
  std::array<std::uint8_t, 4096> buffer{};
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer.data(), buffer.size());
  spa_pod_frame frame{};
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
  // The two lists hold different values on purpose, so that reading one property in place of the
  // other would show.
  const std::array<float, 2> channels{0.125F, 0.125F};
  const std::array<float, 2> soft{1.0F, 1.0F};
  spa_pod_builder_prop(&builder, SPA_PROP_channelVolumes, 0);
  spa_pod_builder_array(&builder, sizeof(float), SPA_TYPE_Float, channels.size(), channels.data());
  spa_pod_builder_prop(&builder, SPA_PROP_softVolumes, 0);
  spa_pod_builder_array(&builder, sizeof(float), SPA_TYPE_Float, soft.size(), soft.data());
  spa_pod_builder_prop(&builder, SPA_PROP_softMute, 0);
  spa_pod_builder_bool(&builder, false);
  // The settings are a struct of alternating names and values, nested as the value of this one
  // property. It needs a frame of its own, popped before the outer one, because frames close in
  // reverse order.
  spa_pod_builder_prop(&builder, SPA_PROP_params, 0);
  spa_pod_frame settings{};
  spa_pod_builder_push_struct(&builder, &settings);
  spa_pod_builder_string(&builder, "audio.format");
  spa_pod_builder_string(&builder, "S24LE");
  spa_pod_builder_pop(&builder, &settings);
  const auto props =
      pipewire::propsOf(static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame)));

  ASSERT_TRUE(props);
  EXPECT_EQ(props->channelVolumes, (std::vector<float>{0.125F, 0.125F}));
  EXPECT_EQ(props->softVolumes, (std::vector<float>{1.0F, 1.0F}));
  EXPECT_EQ(props->softMute, false);
  // No mute property was written, so it must come back as absent, whereas the software mute that
  // was written as false comes back as false.
  EXPECT_EQ(props->mute, std::nullopt);
  EXPECT_EQ(props->audioFormat, "S24LE");
  EXPECT_FALSE(pipewire::propsOf(nullptr));
}

}  // namespace
}  // namespace quorvane
