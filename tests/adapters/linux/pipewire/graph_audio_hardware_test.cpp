#include "adapters/linux/pipewire/graph_audio_hardware.hpp"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/pipewire/fake_audio_graph.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "audio/audio_device_manager.hpp"
#include "audio/sample_rate_controller.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

constexpr GraphSampleFormat kS24In32{24, 4, false};
constexpr GraphSampleFormat kF32{32, 4, true};

GraphSink dac() {
  return GraphSink{"alsa_output.usb-dac",
                   "USB DAC",
                   true,
                   GraphFormat{44100, kS24In32, 2},
                   {44100, 48000, 88200, 96000, 192000},
                   {16, 24},
                   1,
                   {}};
}

GraphSink nullSink() {
  return GraphSink{"null-sink", "", false, GraphFormat{48000, kF32, 2}, {}, {}, 2, {}};
}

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

class GraphAudioHardwareTest : public ::testing::Test {
 protected:
  template <typename T>
  T read(AudioObjectId object, std::uint32_t selector, OsStatus expected = kNoError) {
    T value{};
    std::uint32_t size = sizeof value;
    EXPECT_EQ(hardware->getPropertyData(object, address(selector), size, &value), expected);
    return value;
  }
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
  OsStatus writeFormat(AudioObjectId stream, double rate, std::uint32_t bits) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mBitsPerChannel = bits;
    return hardware->setPropertyData(stream, address(kAudioStreamPropertyPhysicalFormat),
                                     sizeof format, &format);
  }

  const AudioObjectId dacId = GraphAudioHardware::deviceIdOf("alsa_output.usb-dac");
  std::shared_ptr<SampleRateController> makeController() {
    auto manager = std::make_shared<AudioDeviceManager>(hardware, scheduler,
                                                        std::make_shared<RecordingConsole>());
    return SampleRateController::create(manager, scheduler, std::make_shared<RecordingSystemLog>());
  }
  static Task<void> change(std::shared_ptr<SampleRateController> controller, double rate,
                           std::optional<std::uint32_t> depth, bool& done) {
    co_await controller->setAudioFormat(rate, depth);
    done = true;
  }

  const AudioObjectId nullId = GraphAudioHardware::deviceIdOf("null-sink");
  ManualScheduler scheduler;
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

  graph->change([](GraphState& state) { state.defaultSinkName.reset(); });
  EXPECT_EQ(
      read<AudioObjectId>(kAudioObjectSystemObject, kAudioHardwarePropertyDefaultOutputDevice),
      kAudioObjectUnknown);
  read<double>(0x12345678, kAudioDevicePropertyNominalSampleRate, kAudioHardwareBadObjectError);
}

TEST_F(GraphAudioHardwareTest, TheNominalRateIsTheRunningRateElseTheRateItWillRunAt) {
  EXPECT_EQ(read<double>(dacId, kAudioDevicePropertyNominalSampleRate), 44100);
  EXPECT_EQ(read<double>(nullId, kAudioDevicePropertyNominalSampleRate), 48000);  // the default
  graph->change([](GraphState& state) { state.forcedRate = 96000; });
  EXPECT_EQ(read<double>(nullId, kAudioDevicePropertyNominalSampleRate), 96000);  // suspended
  EXPECT_EQ(read<double>(dacId, kAudioDevicePropertyNominalSampleRate), 44100);   // not yet
}

TEST_F(GraphAudioHardwareTest, OfferedRatesAreTheDevicesOwnElseTheClocksAllowedOnes) {
  std::vector<double> dacRates;
  for (const auto& range : offered(dacId)) {
    EXPECT_EQ(range.mMinimum, range.mMaximum);
    dacRates.push_back(range.mMinimum);
  }
  EXPECT_EQ(dacRates, (std::vector<double>{44100, 48000, 88200, 96000, 192000}));
  EXPECT_EQ(offered(nullId).size(), 3u);
  EXPECT_EQ(offered(nullId)[2].mMinimum, 96000);
}

TEST_F(GraphAudioHardwareTest, TheStreamCarriesTheSinksSampleFormat) {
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

  graph->change([](GraphState& state) { state.sinks[0].format.reset(); });
  read<AudioStreamBasicDescription>(stream, kAudioStreamPropertyPhysicalFormat,
                                    kAudioHardwareUnspecifiedError);
}

TEST_F(GraphAudioHardwareTest, WritesForceTheClockAndAskForTheSampleSizeWhereTheSinkTakesIt) {
  const AudioObjectId dacStream = GraphAudioHardware::streamIdOf(dacId);
  EXPECT_EQ(writeRate(dacId, 96000), kNoError);
  EXPECT_EQ(writeFormat(dacStream, 88200, 16), kNoError);
  EXPECT_EQ(writeFormat(dacStream, 48000, 24), kNoError);  // the size it has: the rate alone
  EXPECT_EQ(graph->forcedRates, (std::vector<std::uint32_t>{96000, 48000}));
  EXPECT_EQ(graph->sinkFormats,
            (std::vector<FakeAudioGraph::SinkFormat>{{"alsa_output.usb-dac", 88200, 16}}));

  const struct {
    const char* name;
    AudioObjectId stream;
    std::uint32_t bits;
  } refused[] = {{"a sink of fixed format", GraphAudioHardware::streamIdOf(nullId), 16},
                 {"a size the sink does not offer", dacStream, 32},
                 {"a size no sink has", dacStream, 20}};
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writeFormat(c.stream, 48000, c.bits), kAudioDeviceUnsupportedFormatError);
  }
  EXPECT_EQ(writeRate(dacId, -1), kAudioDeviceUnsupportedFormatError);
  graph->refuse = true;
  EXPECT_EQ(writeRate(dacId, 48000), kAudioHardwareUnspecifiedError);
  EXPECT_EQ(writeFormat(dacStream, 48000, 16), kAudioHardwareUnspecifiedError);
}

TEST_F(GraphAudioHardwareTest, ListenersHearOfAValueOnlyWhenItChangesAsRead) {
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

  writeRate(dacId, 96000);  // forced, but the sink still runs at 44.1 kHz
  scheduler.runUntilIdle();
  EXPECT_TRUE(heard.empty());
  graph->settle();  // now it runs at 96 kHz
  scheduler.runUntilIdle();
  EXPECT_EQ(heard, std::vector<std::uint32_t>{kAudioDevicePropertyNominalSampleRate});

  graph->change([](GraphState& state) { state.defaultSinkName = "null-sink"; });
  graph->change([](GraphState& state) { state.sinks[0].description = "renamed"; });
  ASSERT_EQ(hardware->removePropertyListener(dacId, address(kAudioDevicePropertyNominalSampleRate),
                                             scheduler.main(), listener),
            kNoError);
  graph->change([](GraphState& state) { state.sinks[0].format->rate = 48000; });
  scheduler.runUntilIdle();
  EXPECT_EQ(heard, (std::vector<std::uint32_t>{kAudioDevicePropertyNominalSampleRate,
                                               kAudioHardwarePropertyDefaultOutputDevice}));
}

// A sink of fixed format asked for another size at the rate it runs at: the controller
// falls back on writing that rate, which changes nothing, and must still hear that it holds.
TEST_F(GraphAudioHardwareTest, AWriteOfTheRateAlreadyRunningIsAnswered) {
  graph->change([](GraphState& state) { state.defaultSinkName = "null-sink"; });
  auto controller = makeController();
  bool done = false;
  spawn(scheduler.main(), change(controller, 48000, 16, done));
  scheduler.advance(100ms);  // well within the controller's time-out
  EXPECT_TRUE(done);
  EXPECT_EQ(graph->forcedRates, std::vector<std::uint32_t>{48000});
  EXPECT_TRUE(graph->sinkFormats.empty());
}

// The controller over the graph: a change is confirmed once the sink runs at the new rate,
// and a sink of fixed sample format gets the rate alone.
TEST_F(GraphAudioHardwareTest, TheControllerConfirmsARateWhenTheGraphRunsAtIt) {
  auto controller = makeController();
  bool done = false;
  spawn(scheduler.main(), change(controller, 96000, std::nullopt, done));
  scheduler.advance(100ms);
  EXPECT_FALSE(done);
  EXPECT_EQ(graph->forcedRates, std::vector<std::uint32_t>{96000});
  graph->settle();
  scheduler.advanceUntilIdle(1s);
  EXPECT_TRUE(done);
  EXPECT_EQ(controller->confirmedSampleRate().value(), 96000);
}

}  // namespace
}  // namespace quorvane
