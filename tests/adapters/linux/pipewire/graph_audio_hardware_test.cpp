/*
 * Checks the layer that presents an audio graph through Core Audio style objects, properties and
 * listeners, so that code written for that interface can switch sinks. Reads are answered from the
 * fake graph's state, and writes reach it as a forced rate or a sample format. A write does not
 * change a running sink at once: the test calls settle() or edits the state to play the graph's
 * part. Listener calls and the controller's coroutines run on the manual scheduler, so the test
 * must also run or advance that before it looks at results.
 */
#include "adapters/linux/pipewire/graph_audio_hardware.hpp"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/pipewire/fake_audio_graph.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/audio/audio_device_manager.hpp"
#include "core/audio/sample_rate_controller.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

// 24 significant bits carried in four bytes, which is why sizes in bytes can't be derived from the
// bit count in these tests.
constexpr GraphSampleFormat kS24In32{24, 4, false};
constexpr GraphSampleFormat kF32{32, 4, true};

// The running device, at 44.1 kHz. It offers 88.2 and 192 kHz, which the clock's allowed list in
// twoSinks() lacks, so a test can tell which list was used. Its id of 1 is what forwarding and
// stream links refer to.
GraphSink dac() {
  GraphSink sink;
  sink.name = "alsa_output.usb-dac";
  sink.description = "USB DAC";
  sink.running = true;
  sink.format = GraphFormat{44100, kS24In32, 2};
  sink.offeredRates = {44100, 48000, 88200, 96000, 192000};
  sink.selectableBits = {16, 24};
  sink.id = 1;
  return sink;
}

// The opposite of dac(): suspended, with no description, no rates of its own and no selectable
// sizes. The fallbacks are tested on it.
GraphSink nullSink() {
  GraphSink sink;
  sink.name = "null-sink";
  sink.format = GraphFormat{48000, kF32, 2};
  sink.id = 2;
  return sink;
}

// The order matters: the tests edit the device as sinks[0] and the null sink as sinks[1].
GraphState twoSinks() {
  GraphState state;
  state.connected = true;
  state.sinks = {dac(), nullSink()};
  state.defaultSinkName = "alsa_output.usb-dac";
  state.defaultRate = 48000;
  state.allowedRates = {44100, 48000, 96000};
  return state;
}

constexpr AudioPropertyAddress address(std::uint32_t selector) {
  return {selector, kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyElementMain};
}

// Holds one fake graph and the hardware over it for each test, with helpers that wrap the size,
// address and status handling of property calls. A test that needs other options replaces
// `hardware` over the same graph.
class GraphAudioHardwareTest : public ::testing::Test {
 protected:
  // Checks the status as well as fetching the value. With an expected error the call itself is the
  // assertion, and the result, which starts zeroed, can be ignored.
  template <typename T>
  T read(AudioObjectId object, std::uint32_t selector, OsStatus expected = kNoError) {
    T value{};
    std::uint32_t size = sizeof value;
    EXPECT_EQ(hardware->getPropertyData(object, address(selector), size, &value), expected);
    return value;
  }
  // Asks for the size first and then for the data, as callers of this interface do, so the two
  // answers have to agree on the number of ranges.
  std::vector<AudioValueRange> offered(AudioObjectId device) {
    std::uint32_t size = 0;
    EXPECT_EQ(hardware->getPropertyDataSize(
                  device, address(kAudioDevicePropertyAvailableNominalSampleRates), size),
              kNoError);
    std::vector<AudioValueRange> ranges(size / sizeof(AudioValueRange));
    EXPECT_EQ(
        hardware->getPropertyData(device, address(kAudioDevicePropertyAvailableNominalSampleRates),
                                  size, ranges.data()),
        kNoError);
    return ranges;
  }
  // The size is used as the length of the string as it is. A counted terminating zero would stay
  // in the text and make the comparisons fail.
  std::string name(AudioObjectId device) {
    std::uint32_t size = 0;
    EXPECT_EQ(hardware->getPropertyDataSize(device, address(kAudioObjectPropertyName), size),
              kNoError);
    std::string text(size, '\0');
    EXPECT_EQ(
        hardware->getPropertyData(device, address(kAudioObjectPropertyName), size, text.data()),
        kNoError);
    return text;
  }
  OsStatus writeRate(AudioObjectId device, double rate) {
    return hardware->setPropertyData(device, address(kAudioDevicePropertyNominalSampleRate),
                                     sizeof rate, &rate);
  }
  // The format flags stay zero, so the request is for integer samples. That is what makes 32 bits
  // asked of a 32-bit float sink a different format and not the one it already runs.
  OsStatus writeFormat(AudioObjectId stream, double rate, std::uint32_t bits) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mBitsPerChannel = bits;
    return hardware->setPropertyData(stream, address(kAudioStreamPropertyPhysicalFormat),
                                     sizeof format, &format);
  }

  const AudioObjectId dacId = GraphAudioHardware::deviceIdOf("alsa_output.usb-dac");
  // The controller and its device manager share the fixture's hardware and scheduler, so a test
  // drives the whole chain from the graph and the clock.
  std::shared_ptr<SampleRateController> makeController() {
    auto manager = std::make_shared<AudioDeviceManager>(hardware, scheduler,
                                                        std::make_shared<RecordingConsole>());
    return SampleRateController::create(manager, scheduler, std::make_shared<RecordingSystemLog>());
  }
  // Being static, it takes the controller by value, and the coroutine's frame keeps it alive while
  // it waits. `done` is a reference, so the caller's flag has to last until the coroutine ends.
  static Task<void> change(std::shared_ptr<SampleRateController> controller, double rate,
                           std::optional<std::uint32_t> depth, bool& done) {
    co_await controller->setAudioFormat(rate, depth);
    done = true;
  }

  const AudioObjectId nullId = GraphAudioHardware::deviceIdOf("null-sink");
  ManualScheduler scheduler;
  // Declared before the hardware, which is built from it. Members are initialised in the order
  // they are declared, so swapping the two would hand the hardware a pointer not yet set.
  std::shared_ptr<FakeAudioGraph> graph = std::make_shared<FakeAudioGraph>(twoSinks());
  std::shared_ptr<GraphAudioHardware> hardware = std::make_shared<GraphAudioHardware>(graph);
};

TEST_F(GraphAudioHardwareTest, TheDefaultSinkIsTheDefaultDeviceUnderAnIdOfItsName) {
  EXPECT_EQ(
      read<AudioObjectId>(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice),
      dacId);
  EXPECT_EQ(GraphAudioHardware::deviceIdOf("alsa_output.usb-dac"), dacId);  // every run
  EXPECT_NE(dacId, nullId);
  EXPECT_EQ(name(dacId), "USB DAC");
  EXPECT_EQ(name(nullId), "null-sink");  // no description: its name

  // Without a default sink the query still succeeds and gives the unknown object, whereas an id
  // that belongs to no sink is an error.
  graph->change([](GraphState& state) { state.defaultSinkName.reset(); });
  EXPECT_EQ(
      read<AudioObjectId>(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice),
      kAudioObjectUnknown);
  read<double>(0x12345678, kAudioDevicePropertyNominalSampleRate, kAudioHardwareBadObjectError);
}

TEST_F(GraphAudioHardwareTest, TheNominalRateIsTheRunningRateElseTheRateItWillRunAt) {
  EXPECT_EQ(read<double>(dacId, kAudioDevicePropertyNominalSampleRate), 44100);
  EXPECT_EQ(read<double>(nullId, kAudioDevicePropertyNominalSampleRate), 48000);  // the default
  // A forced rate shows at once on the suspended sink, as that is the rate it would start at. The
  // running one goes on reporting 44.1 kHz until its format changes.
  graph->change([](GraphState& state) { state.forcedRate = 96000; });
  EXPECT_EQ(read<double>(nullId, kAudioDevicePropertyNominalSampleRate), 96000);  // suspended
  EXPECT_EQ(read<double>(dacId, kAudioDevicePropertyNominalSampleRate), 44100);   // not yet
}

TEST_F(GraphAudioHardwareTest, OfferedRatesAreTheDevicesOwnElseTheClocksAllowedOnes) {
  std::vector<double> dacRates;
  for (const auto& range : offered(dacId)) {
    // Rates come as ranges in this interface. A single rate is a range whose ends are equal.
    EXPECT_EQ(range.mMinimum, range.mMaximum);
    dacRates.push_back(range.mMinimum);
  }
  EXPECT_EQ(dacRates, (std::vector<double>{44100, 48000, 88200, 96000, 192000}));
  // The null sink lists no rates, so the clock's three allowed ones stand in, in their own order.
  EXPECT_EQ(offered(nullId).size(), 3u);
  EXPECT_EQ(offered(nullId)[2].mMinimum, 96000);
}

TEST_F(GraphAudioHardwareTest, OfferedRatesKeepToTheClocksAllowedOnesWhereTheUserAsks) {
  GraphAudioHardware::Options options;
  options.respectAllowedRates = true;
  hardware = std::make_shared<GraphAudioHardware>(graph, options);
  std::vector<double> rates;
  for (const auto& range : offered(dacId)) {
    rates.push_back(range.mMinimum);
  }
  // 88.2 and 192 kHz drop out, since the device offers them but the clock does not allow them.
  // Turning the option off on the live object brings all five back.
  EXPECT_EQ(rates, (std::vector<double>{44100, 48000, 96000}));
  hardware->respectAllowedRates(false);
  EXPECT_EQ(offered(dacId).size(), 5u);
}

// The device switched is the one the music reaches: behind the virtual sink that is the
// default, and the one the followed player's stream ends at where that is another.
TEST_F(GraphAudioHardwareTest, TheDefaultDeviceIsTheOneTheMusicReaches) {
  // Empty at first, so the default sink decides. The option's callback reads this variable on each
  // call, and the later assignments take effect without building the hardware anew.
  std::optional<PlayerOrigin> player;
  GraphAudioHardware::Options options;
  options.player = [&player] { return player; };
  hardware = std::make_shared<GraphAudioHardware>(graph, options);
  graph->change([](GraphState& state) {
    GraphSink loopback;
    loopback.name = "loopback-sink";
    loopback.id = 3;
    loopback.virtualKind = "loopback";
    // Forwards to the DAC by its id. The loopback is the default by name, but a rate set on it
    // would not be the device's, so the answer has to be the sink it leads to.
    loopback.forwardsTo = {1};
    state.sinks.push_back(loopback);
    state.defaultSinkName = "loopback-sink";
    GraphStream stream;
    stream.id = 60;
    stream.processId = 4242;
    stream.format = GraphFormat{96000, kF32, 2};
    // The stream plays to the null sink, not to the default, which makes following the player and
    // following the default give different answers.
    stream.sinkIds = {2};
    stream.running = true;
    state.streams.push_back(stream);
  });
  const auto defaultDevice = [this] {
    return read<AudioObjectId>(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice);
  };
  EXPECT_EQ(defaultDevice(), dacId);  // behind the loopback
  player = PlayerOrigin{4242, ""};
  EXPECT_EQ(defaultDevice(), nullId);  // where the player plays
  // No stream belongs to process 1, so the choice falls back to the default and on through the
  // loopback to the DAC.
  player = PlayerOrigin{1, ""};
  EXPECT_EQ(defaultDevice(), dacId);
}

// A rate left running with nothing forcing it falls back to the clock's default as soon as the
// graph goes idle: a run holds it, so that a track at that rate (no switch) keeps it.
TEST_F(GraphAudioHardwareTest, ARunHoldsARateLeftRunningUnforced) {
  const struct {
    const char* what;
    std::uint32_t running;
    std::uint32_t forced;
    bool isRunning;
    std::vector<std::uint32_t> held;
  } cases[] = {
      {"left at 44.1 kHz", 44100, 0, true, {44100}},
      {"at the clock's default", 48000, 0, true, {}},
      {"forced already", 44100, 44100, true, {}},
      {"suspended", 44100, 0, false, {}},
  };
  for (const auto& c : cases) {
    // The fake gathers forced rates over its whole life, so the list is emptied or an earlier
    // case's hold would count for the next.
    graph->forcedRates.clear();
    // Sets all three fields for every case, because a hold leaves its forced rate in the shared
    // state: after the first case that is 44100.
    graph->change([&c](GraphState& state) {
      state.sinks[0].format->rate = c.running;
      state.sinks[0].running = c.isRunning;
      state.forcedRate = c.forced;
    });
    hardware->holdRunningRate();
    EXPECT_EQ(graph->forcedRates, c.held) << c.what;
  }
}

TEST_F(GraphAudioHardwareTest, TheStreamOffersTheSizesTheSinkCanBeAskedFor) {
  // Reads the formats of a device's stream and reduces them to pairs of bit count and float flag.
  // The flag is needed because 32 bits may be either kind.
  const auto available = [this](AudioObjectId device) {
    const AudioObjectId stream = GraphAudioHardware::streamIdOf(device);
    const AudioPropertyAddress formats = address(kAudioStreamPropertyAvailablePhysicalFormats);
    std::uint32_t size = 0;
    EXPECT_EQ(hardware->getPropertyDataSize(stream, formats, size), kNoError);
    std::vector<AudioStreamRangedDescription> described(size /
                                                        sizeof(AudioStreamRangedDescription));
    EXPECT_EQ(hardware->getPropertyData(stream, formats, size, described.data()), kNoError);
    std::vector<std::pair<std::uint32_t, bool>> depths;
    for (const auto& d : described) {
      depths.emplace_back(d.mFormat.mBitsPerChannel,
                          (d.mFormat.mFormatFlags & kAudioFormatFlagIsFloat) != 0);
    }
    return depths;
  };
  EXPECT_EQ(available(dacId),
            (std::vector<std::pair<std::uint32_t, bool>>{{16, false}, {24, false}}));
  // A sink of fixed format offers only the one it runs.
  EXPECT_EQ(available(nullId), (std::vector<std::pair<std::uint32_t, bool>>{{32, true}}));
}

TEST_F(GraphAudioHardwareTest, TheStreamCarriesTheSinksSampleFormat) {
  // The stream is an object with an id of its own, derived from the device's. The id read from the
  // device must equal the derived one, as other tests use the latter directly.
  const AudioObjectId stream = read<AudioObjectId>(dacId, kAudioDevicePropertyStreams);
  EXPECT_EQ(stream, GraphAudioHardware::streamIdOf(dacId));
  const auto format = read<AudioStreamBasicDescription>(stream, kAudioStreamPropertyPhysicalFormat);
  EXPECT_EQ(format.mSampleRate, 44100);
  EXPECT_EQ(format.mBitsPerChannel, 24u);
  EXPECT_EQ(format.mBytesPerFrame, 8u);  // 24 bits in 32, two channels
  EXPECT_EQ(format.mChannelsPerFrame, 2u);
  const auto floating = read<AudioStreamBasicDescription>(GraphAudioHardware::streamIdOf(nullId),
                                                          kAudioStreamPropertyPhysicalFormat);
  EXPECT_EQ(floating.mBitsPerChannel, 32u);
  EXPECT_EQ(floating.mFormatFlags & 0x1, 0x1u);

  // A sink that has published no format has none to describe, so the read must fail rather than
  // give a zeroed one.
  graph->change([](GraphState& state) { state.sinks[0].format.reset(); });
  read<AudioStreamBasicDescription>(stream, kAudioStreamPropertyPhysicalFormat,
                                    kAudioHardwareUnspecifiedError);
}

TEST_F(GraphAudioHardwareTest, WritesForceTheClockAndAskForTheSampleSizeWhereTheSinkTakesIt) {
  const AudioObjectId dacStream = GraphAudioHardware::streamIdOf(dacId);
  // The graph is never settled in this test, so the DAC stays at 44.1 kHz and 24 bits throughout.
  // The writes that follow are judged against that, not against the ones before them.
  EXPECT_EQ(writeRate(dacId, 96000), kNoError);
  EXPECT_EQ(writeFormat(dacStream, 88200, 16), kNoError);
  EXPECT_EQ(writeFormat(dacStream, 48000, 24), kNoError);  // the size it has: the rate alone
  // 88200 is missing here because it went to the graph together with the sample size, in one call
  // that the fake records in the other list. The write at 24 bits, the size the sink has, took the
  // route of a plain rate.
  EXPECT_EQ(graph->forcedRates, (std::vector<std::uint32_t>{96000, 48000}));
  EXPECT_EQ(graph->sinkFormats,
            (std::vector<FakeAudioGraph::SinkFormat>{{"alsa_output.usb-dac", 88200, 16}}));

  const struct {
    const char* name;
    AudioObjectId stream;
    std::uint32_t bits;
  } refused[] = {
      {"a sink of fixed format", GraphAudioHardware::streamIdOf(nullId), 16},
      {"integers of the size a float sink runs", GraphAudioHardware::streamIdOf(nullId), 32},
      {"a size the sink does not offer", dacStream, 32},
      {"a size no sink has", dacStream, 20}};
  for (const auto& c : refused) {
    // Names the case in a failure. The refused writes must give an error rather than quietly
    // setting the rate alone.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writeFormat(c.stream, 48000, c.bits), kAudioDeviceUnsupportedFormatError);
  }
  EXPECT_EQ(writeRate(dacId, -1), kAudioDeviceUnsupportedFormatError);
  // From here on the graph itself turns writes down. That gives the unspecified error, so a caller
  // can tell it from a format that could not be asked for.
  graph->refuse = true;
  EXPECT_EQ(writeRate(dacId, 48000), kAudioHardwareUnspecifiedError);
  // 16 bits differs from the 24 the sink runs, so this refusal comes by way of the sample format,
  // while the one above came by way of the rate.
  EXPECT_EQ(writeFormat(dacStream, 48000, 16), kAudioHardwareUnspecifiedError);
}

TEST_F(GraphAudioHardwareTest, ListenersHearOfAValueOnlyWhenItChangesAsRead) {
  // Gathers the selectors in the order heard. One listener serves two properties on two objects,
  // so the selector tells which of them changed.
  std::vector<std::uint32_t> heard;
  const auto listener = std::make_shared<const AudioObjectPropertyListenerBlock>(
      [&heard](std::span<const AudioPropertyAddress> changed) {
        heard.push_back(changed.front().selector);
      });
  ASSERT_EQ(hardware->addPropertyListener(dacId, address(kAudioDevicePropertyNominalSampleRate),
                                          scheduler.main(), listener),
            kNoError);
  ASSERT_EQ(hardware->addPropertyListener(kAudioObjectSystemObject,
                                          address(kAudioHardwarePropertyDefaultOutputDevice),
                                          scheduler.main(), listener),
            kNoError);

  // The graph does announce a change here, that of the forced rate. The value as read is the same,
  // so the listener must stay silent.
  writeRate(dacId, 96000);  // forced, but the sink still runs at 44.1 kHz
  scheduler.runUntilIdle();
  EXPECT_TRUE(heard.empty());
  graph->settle();  // now it runs at 96 kHz
  scheduler.runUntilIdle();
  EXPECT_EQ(heard, std::vector<std::uint32_t>{kAudioDevicePropertyNominalSampleRate});

  graph->change([](GraphState& state) { state.defaultSinkName = "null-sink"; });
  // Nobody listens for the name, so this change must not wake the listeners of other properties on
  // the same device.
  graph->change([](GraphState& state) { state.sinks[0].description = "renamed"; });
  // Removal takes the same object, address, executor and listener as the registration. The one on
  // the system object stays in place.
  ASSERT_EQ(hardware->removePropertyListener(dacId, address(kAudioDevicePropertyNominalSampleRate),
                                             scheduler.main(), listener),
            kNoError);
  graph->change([](GraphState& state) { state.sinks[0].format->rate = 48000; });
  scheduler.runUntilIdle();
  // The rate did change, from 96 to 48 kHz, but after the removal, so it adds nothing. The new
  // default is heard once.
  EXPECT_EQ(heard, (std::vector<std::uint32_t>{kAudioDevicePropertyNominalSampleRate,
                                               kAudioHardwarePropertyDefaultOutputDevice}));
}

// A sink of fixed format asked for another size at the rate it runs at: nothing to change,
// so nothing is written and the request ends at once. A write of the rate it already runs
// at is still answered, so a caller waiting for the rate hears that it holds.
TEST_F(GraphAudioHardwareTest, AWriteOfTheRateAlreadyRunningIsAnswered) {
  // Makes the null sink the default and has it run at 48 kHz, so that the request below matches
  // its rate and differs in size alone.
  graph->change([](GraphState& state) {
    state.defaultSinkName = "null-sink";
    state.sinks[1].running = true;
  });
  auto controller = makeController();
  bool done = false;
  spawn(scheduler.main(), change(controller, 48000, 16, done));
  // Time passes but the graph is never changed, so a controller that waited for a confirmation
  // would still be waiting here.
  scheduler.advance(100ms);  // well within the controller's time-out
  EXPECT_TRUE(done);
  EXPECT_TRUE(graph->forcedRates.empty());
  EXPECT_TRUE(graph->sinkFormats.empty());

  int told = 0;
  const auto listener = std::make_shared<const AudioObjectPropertyListenerBlock>(
      [&told](std::span<const AudioPropertyAddress>) { ++told; });
  ASSERT_EQ(hardware->addPropertyListener(nullId, address(kAudioDevicePropertyNominalSampleRate),
                                          scheduler.main(), listener),
            kNoError);
  // The write goes to the graph although the rate is the same. No value changes, so the change
  // check alone would say nothing, and the one call the listener gets is owed to the write.
  EXPECT_EQ(writeRate(nullId, 48000), kNoError);
  scheduler.runUntilIdle();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(graph->forcedRates, std::vector<std::uint32_t>{48000});
}

// The controller over the graph: a change is confirmed once the sink runs at the new rate,
// and a sink of fixed sample format gets the rate alone.
TEST_F(GraphAudioHardwareTest, TheControllerConfirmsARateWhenTheGraphRunsAtIt) {
  auto controller = makeController();
  bool done = false;
  spawn(scheduler.main(), change(controller, 96000, std::nullopt, done));
  scheduler.advance(100ms);
  // The write has been made, but the sink still runs at 44.1 kHz. Taking an accepted write for a
  // change made would end the request too early.
  EXPECT_FALSE(done);
  EXPECT_EQ(graph->forcedRates, std::vector<std::uint32_t>{96000});
  graph->settle();
  // Settling tells the observers, and the scheduler then has to run before the waiting coroutine
  // can go on.
  scheduler.advanceUntilIdle(1s);
  EXPECT_TRUE(done);
  EXPECT_EQ(controller->confirmedSampleRate().value(), 96000);
}

// An ALSA sink that runs float samples until asked (as PipeWire's first choice often is):
// asked for 32 bits, it is asked for 32-bit integers, not left in float as though it held them.
TEST_F(GraphAudioHardwareTest, ADepthAskedOfAFloatSinkAsksForIntegerSamples) {
  // The sink's format becomes 32-bit float while 32 is among its selectable sizes. Comparing bit
  // counts alone would find nothing to change.
  graph->change([](GraphState& state) {
    state.sinks[0].format->sample = kF32;
    state.sinks[0].selectableBits = {16, 24, 32};
  });
  auto controller = makeController();
  bool done = false;
  spawn(scheduler.main(), change(controller, 96000, 32, done));
  // Gives the request time to reach the graph. settle() applies the formats asked for so far, so
  // calling it sooner would leave the sink in float.
  scheduler.advance(10ms);
  graph->settle();
  scheduler.advanceUntilIdle(5s);
  EXPECT_TRUE(done);
  // One entry with rate and size together: the depth was asked for outright, in the same request
  // as the rate.
  EXPECT_EQ(graph->sinkFormats,
            (std::vector<FakeAudioGraph::SinkFormat>{{"alsa_output.usb-dac", 96000, 32}}));
}

// The sink tells whether it runs, and so the controller waits for the new sample format as
// the graph publishes it, rather than a fixed settle: a running sink confirms once it runs
// in it (its rate alone is not enough), a suspended one once its setting names it.
TEST_F(GraphAudioHardwareTest, TheControllerConfirmsADepthWhenTheSinkRunsInIt) {
  // Whether a device runs is read from the sink's own state, and it decides which kind of
  // confirmation the controller waits for below.
  EXPECT_EQ(read<std::uint32_t>(dacId, kAudioDevicePropertyDeviceIsRunningSomewhere), 1u);
  EXPECT_EQ(read<std::uint32_t>(nullId, kAudioDevicePropertyDeviceIsRunningSomewhere), 0u);
  auto controller = makeController();
  bool done = false;
  spawn(scheduler.main(), change(controller, 96000, 16, done));
  scheduler.advance(10ms);
  // Moves the rate without the sample format, a halfway state that settle() can't give, as it
  // applies both.
  graph->change([](GraphState& state) { state.sinks[0].format->rate = 96000; });
  scheduler.advance(10ms);
  EXPECT_FALSE(done) << "at the new rate, but still in its old sample format";
  // Brings the 16 bits as well: the fake takes the size from the recorded request and sets 16 bits
  // in two bytes.
  graph->settle();
  scheduler.advance(1ms);
  EXPECT_TRUE(done);
  EXPECT_EQ(controller->currentBitDepth().value(), 16u);
  EXPECT_EQ(controller->confirmedSampleRate().value(), 96000);

  // The sink keeps the 16-bit format it last ran in, so that one can't serve as proof of the 24
  // bits asked for next.
  graph->change([](GraphState& state) { state.sinks[0].running = false; });
  done = false;
  spawn(scheduler.main(), change(controller, 48000, 24, done));
  scheduler.advance(10ms);
  EXPECT_FALSE(done) << "suspended in its old sample format";
  // Set by hand because settle() passes over sinks that do not run. With the rate forced already,
  // the format the sink will start with is the last thing the controller waits for.
  graph->change([](GraphState& state) { state.sinks[0].startsWith = kS24In32; });
  scheduler.advance(1ms);
  EXPECT_TRUE(done) << "it will start in the new one at the forced rate";
  EXPECT_EQ(controller->currentBitDepth().value(), 24u);
}

}  // namespace
}  // namespace quorvane
