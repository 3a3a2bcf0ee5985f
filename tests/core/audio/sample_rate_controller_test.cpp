/*
 * Checks when a format request to a SampleRateController ends, what error it carries, and what
 * reached the simulated device by then. A test sets up devices, faults and confirmation delays on
 * the shared hardware, builds the controller, starts a request and then moves a virtual clock by
 * hand. Many checks come in pairs, one millisecond before and one at the expected end, so a
 * changed delay in the controller shows up here. What is set before the controller is built shapes
 * its first reading; what is set after it meets only the later calls.
 */
#include "core/audio/sample_rate_controller.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/audio/audio_device_error.hpp"
#include "core/audio/sample_rate_error.hpp"
#include "fixtures/audio_fixture.hpp"
#include "fixtures/task_probe.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::singleRates;
using testing::startTask;

const auto kStudioRates = singleRates({44100, 48000, 88200, 96000, 176400, 192000});

class SampleRateControllerTest : public testing::AudioFixture {
 protected:
  // The tests count on this start at 44100 Hz and 16 bits: a request for 44100 leaves the rate
  // alone, one for 24 bits changes the depth. A test that adds another device must store its id in
  // the same member, because the assertions look there.
  void SetUp() override { device = addDevice("USB DAC", kStudioRates, 44100, 16); }

  std::shared_ptr<SampleRateController> makeController(
      SampleRateController::BitDepthPolicy policy = {}) {
    // Monitoring starts before the controller is created. On a second call in one test the earlier
    // controller is still alive here, since it is released only when the caller assigns the
    // result.
    manager = std::make_shared<AudioDeviceManager>(hardware, scheduler, console);
    manager->startMonitoring();
    return SampleRateController::create(manager, scheduler, systemLog, {}, std::move(policy));
  }

  // Leaving out the depth asks for a rate only. The returned handle is polled after the scheduler
  // has run; its error may be read once it is finished.
  auto request(double rate, std::optional<std::uint32_t> depth = std::nullopt) {
    return startTask(scheduler.main(), controller->setAudioFormat(rate, depth));
  }

  // A request that ended well gives "(none)", so success and failure can be compared in the same
  // way and a failed check prints the cause.
  template <typename Outcome>
  static std::string errorOf(const Outcome& outcome) {
    return outcome->errorText();
  }

  /// The request just made ends at its time-out, exactly three seconds on.
  template <typename Outcome>
  void expectTimeoutAfterThreeSeconds(const Outcome& outcome) {
    // Call this straight after the request. Any time advanced in between would count towards the
    // three seconds and make the check at 2999 ms fail.
    scheduler.advance(2999ms);
    EXPECT_FALSE(outcome->finished);
    scheduler.advance(1ms);
    // A fatal assertion leaves only this helper; the calling test carries on with its own checks.
    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(errorOf(outcome), "changeTimeout");
  }

  // The flag and the pending rate have to clear together however the request ended, so this is
  // checked after errors and time-outs as well as after successes.
  void expectIdle() const {
    EXPECT_FALSE(controller->isChangingSampleRate().value());
    EXPECT_FALSE(controller->pendingTargetRate());
  }

  AudioObjectId device = 0;
  std::shared_ptr<AudioDeviceManager> manager;
  // Members are destroyed in reverse order, so this reference is dropped before the manager's, and
  // both before the base fixture's hardware and scheduler.
  std::shared_ptr<SampleRateController> controller = nullptr;
};

// Nothing runs the scheduler here: the values must be in place when create returns, and the
// confirmed rate counts the first reading without any request.
TEST_F(SampleRateControllerTest, StartsFromTheHardware) {
  controller = makeController();
  EXPECT_EQ(controller->currentSampleRate().value(), 44100);
  EXPECT_EQ(controller->confirmedSampleRate().value(), 44100);
  EXPECT_EQ(controller->currentBitDepth().value(), 16u);
  expectIdle();
}

// One device and one request: the ranges it offers, the rate asked for, and the rate expected to
// be written. An empty list stands for a device that names no rates.
struct TargetCase {
  std::vector<AudioValueRange> offered;
  double requested;
  double written;
};

class SampleRateTargetTest : public SampleRateControllerTest,
                             public ::testing::WithParamInterface<TargetCase> {};

TEST_P(SampleRateTargetTest, WritesTheNearestOfferedRateAndWaitsForConfirmation) {
  const TargetCase& c = GetParam();
  // The starting rate of 32000 is no case's target, so each case needs a real write.
  device = addDevice("Interface", c.offered, 32000, 16);
  controller = makeController();
  hardware->setRateConfirmation(device, RateConfirmation::after(200ms));

  auto outcome = request(c.requested);
  scheduler.advance(199ms);
  EXPECT_FALSE(outcome->finished);
  EXPECT_TRUE(controller->isChangingSampleRate().value());
  // The pending rate is the one chosen for the device, not the one asked for: in the first case
  // 96000 while 88200 was requested.
  EXPECT_EQ(controller->pendingTargetRate(), c.written);
  scheduler.advance(1ms);

  ASSERT_TRUE(outcome->finished);
  EXPECT_FALSE(outcome->error) << errorOf(outcome);
  EXPECT_EQ(hardware->nominalRateWrites(device), std::vector<double>{c.written});
  EXPECT_EQ(controller->confirmedSampleRate().value(), c.written);
  expectIdle();
}

// 88200 lies 7800 below 96000 but 40200 above 48000, so 96000 is written. 46050 is 1950 from both
// neighbours and the lower wins. The continuous range gives 88200 exactly, but 50000 becomes
// 48000, the nearest standard rate in it. With nothing offered, the request passes through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    OfferedRates, SampleRateTargetTest,
    ::testing::Values(TargetCase{singleRates({44100, 48000, 96000}), 88200, 96000},
                      TargetCase{singleRates({44100, 48000}), 46050, 44100},
                      TargetCase{{{8000, 192000}}, 88200, 88200},
                      TargetCase{{{8000, 192000}}, 50000, 48000}, TargetCase{{}, 50000, 50000}));

TEST_F(SampleRateControllerTest, ADeviceLessThanOneHertzOffNeedsNoChange) {
  // Changed before the controller exists, so 44100.4 is its first reading and not a change it has
  // to follow.
  hardware->changeNominalRateElsewhere(device, 44100.4);
  controller = makeController();
  auto outcome = request(44100);
  scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->finished);
  EXPECT_FALSE(outcome->error);
  EXPECT_TRUE(hardware->nominalRateWrites(device).empty());
  // The confirmed rate is what the device reports, not the rounder number that was asked for.
  EXPECT_EQ(controller->confirmedSampleRate().value(), 44100.4);
  EXPECT_EQ(scheduler.elapsed(), Duration::zero());
}

// Its state lives on main: observers never run on the pool, where the hardware is called.
TEST_F(SampleRateControllerTest, PublishesItsStateOnTheMainExecutorOnly) {
  controller = makeController();
  std::vector<const Executor*> changedOn;
  Subscription subscription =
      controller->isChangingSampleRate().publisher().sink([&](const bool& changing) {
        // Subscribing delivers the current value, false, straight from the test body and outside
        // the scheduler's tasks. Recording only true leaves that delivery out.
        if (changing) {
          changedOn.push_back(scheduler.runningExecutor());
        }
      });
  auto outcome = request(96000, 24);
  scheduler.advance(5s);
  ASSERT_TRUE(outcome->finished);
  // Without this guard the loop below would pass when no change had been published at all.
  ASSERT_FALSE(changedOn.empty());
  for (const Executor* executor : changedOn) {
    EXPECT_EQ(executor, &scheduler.main());
  }
}

TEST_F(SampleRateControllerTest, OnlyADifferentDepthTakesThePhysicalFormatPath) {
  controller = makeController();
  auto outcome = request(44100, 24);
  // This device does not confirm the format itself, so the request ends after a fixed settle: 800
  // ms at 44100 Hz.
  scheduler.advance(799ms);
  EXPECT_FALSE(outcome->finished);
  EXPECT_TRUE(controller->isChangingSampleRate().value());
  scheduler.advance(1ms);

  ASSERT_TRUE(outcome->finished);
  EXPECT_FALSE(outcome->error) << errorOf(outcome);
  const auto writes = hardware->physicalFormatWrites(firstStream(device));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].mBitsPerChannel, 24u);
  // The sizes must follow the depth: 24 bits are 3 bytes, times two channels makes 6. A packet of
  // linear PCM holds one frame, hence the same number.
  EXPECT_EQ(writes[0].mBytesPerFrame, 6u);
  EXPECT_EQ(writes[0].mBytesPerPacket, 6u);
  EXPECT_EQ(writes[0].mSampleRate, 44100);
  EXPECT_TRUE(hardware->nominalRateWrites(device).empty());
  EXPECT_EQ(controller->currentBitDepth().value(), 24u);
  EXPECT_EQ(controller->confirmedSampleRate().value(), 44100);
  expectIdle();
}

// Widening only: a track narrower than the device's integer samples reaches it unchanged,
// so only the rate changes, and nothing happens where the rate is right already.
TEST_F(SampleRateControllerTest, WideningOnlyLeavesAWiderDepthAlone) {
  device = addDevice("24-bit DAC", kStudioRates, 44100, 24);
  controller = makeController([] { return BitDepthChanges::widenOnly; });
  // Under this policy a 24-bit device already holds a 16-bit track, so nothing needs to change; 32
  // bits do not fit into it.
  EXPECT_TRUE(controller->holdsFormat(44100, 16));
  EXPECT_FALSE(controller->holdsFormat(44100, 32));
  auto outcome = request(48000, 16);
  scheduler.advance(100ms);

  ASSERT_TRUE(outcome->finished);
  EXPECT_FALSE(outcome->error) << errorOf(outcome);
  EXPECT_TRUE(hardware->physicalFormatWrites(firstStream(device)).empty());
  EXPECT_EQ(hardware->nominalRateWrites(device), std::vector<double>{48000});
  EXPECT_EQ(controller->currentBitDepth().value(), 24u);

  // The rate is right by now, so the depth alone drives this request. 32 exceeds 24, which is the
  // one direction the policy lets through, and one second outlasts the settle.
  auto wider = request(48000, 32);
  scheduler.advance(1s);
  ASSERT_TRUE(wider->finished);
  ASSERT_EQ(hardware->physicalFormatWrites(firstStream(device)).size(), 1u);
  EXPECT_EQ(hardware->physicalFormatWrites(firstStream(device))[0].mBitsPerChannel, 32u);
}

// The settle depends on the rate: 1200 ms at 88200 Hz against the 800 ms seen at 44100 Hz.
TEST_F(SampleRateControllerTest, HighRatesSettleLongerOnThePhysicalFormatPath) {
  controller = makeController();
  auto outcome = request(88200, 24);
  scheduler.advance(1199ms);
  EXPECT_FALSE(outcome->finished);
  scheduler.advance(1ms);
  ASSERT_TRUE(outcome->finished);
  EXPECT_EQ(controller->currentSampleRate().value(), 88200);
  EXPECT_EQ(controller->confirmedSampleRate().value(), 88200);
}

// A device that tells whether it runs confirms a new physical format as its stream reads
// it: the request ends then, not after a fixed settle.
class ConfirmingDeviceTest : public SampleRateControllerTest {
 protected:
  // The base SetUp is not called, so the USB device is never added and this one is the default.
  // The controller is built here already; tests of this class change the confirmation delay
  // afterwards, and it applies to their later writes.
  void SetUp() override {
    SimulatedDevice confirming{
        "PipeWire sink", kStudioRates, 44100, {{linearPcmFormat(44100, 16), {}}}, true};
    device = hardware->addDevice(confirming);
    hardware->setDefaultOutputDevice(device);
    hardware->setRateConfirmation(device, RateConfirmation::after(15ms));
    controller = makeController();
  }
};

TEST_F(ConfirmingDeviceTest, ANewFormatEndsTheRequestOnceTheStreamReadsIt) {
  const struct {
    const char* name;
    double rate;
    Duration confirmed;  // the depth takes at once, a new rate after 15 ms
  } cases[] = {{"depth and rate", 96000, 15ms}, {"depth alone", 44100, 0ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves the device at 96000 Hz and 24 bits. Both values are put back and the
    // queue is drained, so that the controller has followed them before the next request compares
    // formats.
    hardware->changePhysicalFormatElsewhere(firstStream(device), linearPcmFormat(44100, 16));
    hardware->changeNominalRateElsewhere(device, 44100);
    scheduler.runUntilIdle();
    auto outcome = request(c.rate, 24);
    scheduler.runUntilIdle();
    // With a delay of zero the request must end on draining the queue alone, and subtracting 1 ms
    // would give a negative step. For 15 ms the check falls at 14 and then at 15.
    if (c.confirmed > 0ms) {
      scheduler.advance(c.confirmed - 1ms);
      EXPECT_FALSE(outcome->finished);
      EXPECT_TRUE(controller->isChangingSampleRate().value());
      scheduler.advance(1ms);
    }
    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(errorOf(outcome), "(none)");
    EXPECT_EQ(controller->confirmedSampleRate().value(), c.rate);
    EXPECT_EQ(controller->currentBitDepth().value(), 24u);
    // The new rate travels inside the physical format, so no separate rate write may appear.
    EXPECT_TRUE(hardware->nominalRateWrites(device).empty());
    expectIdle();
  }
}

// The rate alone is no confirmation of a new depth; a format that never comes times out
// as a rate does.
TEST_F(ConfirmingDeviceTest, OnlyTheWholeFormatConfirmsAndNoneTimesOut) {
  // The device now takes nothing by itself, so the test can feed in formats by hand: first the
  // right rate with the old depth, then both right.
  hardware->setRateConfirmation(device, RateConfirmation::never());
  auto outcome = request(96000, 24);
  scheduler.advance(100ms);
  hardware->changePhysicalFormatElsewhere(firstStream(device), linearPcmFormat(96000, 16));
  scheduler.advance(100ms);
  EXPECT_FALSE(outcome->finished);
  hardware->changePhysicalFormatElsewhere(firstStream(device), linearPcmFormat(96000, 24));
  scheduler.advance(1ms);
  ASSERT_TRUE(outcome->finished);
  EXPECT_EQ(errorOf(outcome), "(none)");

  auto never = request(48000, 16);
  expectTimeoutAfterThreeSeconds(never);
  // The time-out keeps the rate of the last confirmed request; 48000 was asked for but never
  // arrived.
  EXPECT_EQ(controller->confirmedSampleRate().value(), 96000);
  expectIdle();
}

TEST_F(ConfirmingDeviceTest, ANewerRequestSupersedesOneWaitingForItsFormat) {
  hardware->setRateConfirmation(device, RateConfirmation::after(500ms));
  auto first = request(96000, 24);
  scheduler.advance(100ms);
  // The first request's format is due at 500 ms, but it ends as superseded without waiting for
  // that.
  auto second = request(48000);
  scheduler.advance(100ms);
  ASSERT_TRUE(first->finished);
  EXPECT_EQ(errorOf(first), "superseded");
  // The ending of the first request must not clear the target that now belongs to the second.
  EXPECT_EQ(controller->pendingTargetRate(), 48000);
  scheduler.advance(1s);
  ASSERT_TRUE(second->finished);
  EXPECT_EQ(errorOf(second), "(none)");
  expectIdle();
}

TEST_F(SampleRateControllerTest, ARefusedDepthFallsBackToTheNominalRateOnly) {
  hardware->failCalls(HalCall::set, kAudioStreamPropertyPhysicalFormat,
                      kAudioDeviceUnsupportedFormatError);
  controller = makeController();
  std::vector<bool> changing;
  Subscription subscription = controller->isChangingSampleRate().publisher().sink(
      [&](const bool& value) { changing.push_back(value); });

  auto outcome = request(96000, 32);
  scheduler.advance(1s);

  ASSERT_TRUE(outcome->finished);
  EXPECT_FALSE(outcome->error) << errorOf(outcome);
  EXPECT_EQ(hardware->nominalRateWrites(device), std::vector<double>{96000});
  EXPECT_EQ(controller->currentBitDepth().value(), 16u);
  // The first false comes from subscribing. The refused format gives one true and false, the
  // fallback to the rate another pair, so an observer sees the flag drop in the middle of a single
  // request.
  EXPECT_EQ(changing, (std::vector<bool>{false, true, false, true, false}));
}

TEST_F(SampleRateControllerTest, NoConfirmationTimesOutAfterExactlyThreeSeconds) {
  hardware->setRateConfirmation(device, RateConfirmation::never());
  controller = makeController();
  auto outcome = request(96000);
  expectTimeoutAfterThreeSeconds(outcome);
  EXPECT_EQ(controller->confirmedSampleRate().value(), 44100);
  expectIdle();
}

TEST_F(SampleRateControllerTest, ANotificationConfirmsWithinOneHertzOnly) {
  // 96000.5 is half a hertz off and confirms. 96001 is exactly one hertz off, which is already too
  // far, so that request runs into its time-out.
  const struct {
    double reported;
    const char* error;
  } cases[] = {{96000.5, "(none)"}, {96001, "changeTimeout"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    // Puts back the rate the case before left behind, so that the new controller starts at 44100
    // and the request is a real change.
    hardware->changeNominalRateElsewhere(device, 44100);
    scheduler.runUntilIdle();
    hardware->setRateConfirmation(device, RateConfirmation::atRate(c.reported, 100ms));
    controller = makeController();
    auto outcome = request(96000);
    scheduler.advance(3s);
    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(errorOf(outcome), c.error);
    expectIdle();
  }
}

// A refused write ends the request without the three-second wait, and the hardware's status is
// carried unchanged into the error.
TEST_F(SampleRateControllerTest, AFailedRateWriteThrowsOnceIdleAgain) {
  hardware->failCalls(HalCall::set, kAudioDevicePropertyNominalSampleRate, -10851);
  controller = makeController();
  auto outcome = request(48000);
  scheduler.runUntilIdle();
  ASSERT_TRUE(outcome->finished);
  EXPECT_EQ(errorOf(outcome), "failedToSet(-10851)");
  expectIdle();
}

TEST_F(SampleRateControllerTest, UnreadableHardwareEndsTheRequestAtOnce) {
  const struct {
    HalCall call;
    std::uint32_t selector;
    const char* error;
  } cases[] = {
      {HalCall::get, kAudioHardwarePropertyDefaultOutputDevice, "failedToGetDevice(-1)"},
      {HalCall::getSize, kAudioDevicePropertyAvailableNominalSampleRates,
       "failedToGetSupported(-1)"},
      {HalCall::get, kAudioDevicePropertyAvailableNominalSampleRates, "failedToGetSupported(-1)"},
      {HalCall::get, kAudioDevicePropertyNominalSampleRate, "failedToGet(-1)"},
  };
  // Built while the hardware can still be read, so the faults below hit the request and not the
  // first reading.
  controller = makeController();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    hardware->failCalls(c.call, c.selector, -1);
    auto outcome = request(96000);
    scheduler.runUntilIdle();
    // Faults add up until cleared. A left-over device fault would end each later case with the
    // first error.
    hardware->clearFailures();
    ASSERT_TRUE(outcome->finished);
    EXPECT_EQ(errorOf(outcome), c.error);
    EXPECT_TRUE(hardware->nominalRateWrites(device).empty());
    expectIdle();
  }
}

TEST_F(SampleRateControllerTest, AnUnreadableDepthCountsAsZero) {
  controller = makeController();
  // The controller has read 16 bits already; only the request meets the fault. A depth of zero
  // differs from 16, so the request goes on to write although the device runs in the very format
  // asked for.
  hardware->failCalls(HalCall::get, kAudioStreamPropertyPhysicalFormat, -1);
  auto outcome = request(44100, 16);
  scheduler.advance(1s);
  ASSERT_TRUE(outcome->finished);
  // The physical format could not be read for the write either: the rate path ran, with
  // nothing to change, and the device confirmed nothing.
  EXPECT_EQ(hardware->nominalRateWrites(device), std::vector<double>{44100});
}

TEST_F(SampleRateControllerTest, ARefreshDuringAChangeLeavesTheConfirmedRateAlone) {
  hardware->setRateConfirmation(device, RateConfirmation::never());
  controller = makeController();
  auto outcome = request(96000);
  scheduler.runUntilIdle();
  hardware->changePhysicalFormatElsewhere(firstStream(device), linearPcmFormat(48000, 24));
  hardware->changeNominalRateElsewhere(device, 48000);
  controller->refreshSampleRate();
  EXPECT_EQ(controller->currentSampleRate().value(), 48000);
  EXPECT_EQ(controller->currentBitDepth().value(), 24u);
  // While a request is open, a refresh updates what the device runs at but not what was confirmed.
  // 48000 is also no answer to 96000, so the request still times out.
  EXPECT_EQ(controller->confirmedSampleRate().value(), 44100);
  scheduler.advance(3s);
  EXPECT_EQ(errorOf(outcome), "changeTimeout");
}

TEST_F(SampleRateControllerTest, FollowsARateChangeMadeElsewhere) {
  controller = makeController();
  std::vector<double> events;
  Subscription subscription = controller->sampleRateChangePublisher().sink(
      [&](const double& rate) { events.push_back(rate); });
  hardware->changeNominalRateElsewhere(device, 48000);
  scheduler.runUntilIdle();
  // Exactly one event: unlike the changing flag, this publisher sends nothing on subscribing.
  EXPECT_EQ(events, std::vector<double>{48000});
  EXPECT_EQ(controller->currentSampleRate().value(), 48000);
  // With no request open, a change made elsewhere counts as confirmed too.
  EXPECT_EQ(controller->confirmedSampleRate().value(), 48000);
}

TEST_F(SampleRateControllerTest, FollowsADepthChangeMadeElsewhere) {
  controller = makeController();
  hardware->changePhysicalFormatElsewhere(firstStream(device), linearPcmFormat(44100, 24));
  scheduler.runUntilIdle();
  EXPECT_EQ(controller->currentBitDepth().value(), 24u);
}

TEST_F(SampleRateControllerTest, ANewDefaultDeviceMovesTheListeners) {
  // The last argument keeps this device from becoming the default, so the controller starts on the
  // USB device.
  const AudioObjectId other = addDevice("Headphones", kStudioRates, 48000, 24, false);
  controller = makeController();
  auto listenersOn = [&](AudioObjectId object, std::uint32_t selector) {
    return hardware->listenerCount(object, selector);
  };
  EXPECT_EQ(listenersOn(device, kAudioDevicePropertyNominalSampleRate), 1u);
  EXPECT_EQ(listenersOn(firstStream(device), kAudioStreamPropertyPhysicalFormat), 1u);

  hardware->setDefaultOutputDevice(other);
  scheduler.runUntilIdle();

  // Listeners left behind on the old device would keep reporting a device the controller no longer
  // follows.
  EXPECT_EQ(listenersOn(device, kAudioDevicePropertyNominalSampleRate), 0u);
  EXPECT_EQ(listenersOn(firstStream(device), kAudioStreamPropertyPhysicalFormat), 0u);
  EXPECT_EQ(listenersOn(other, kAudioDevicePropertyNominalSampleRate), 1u);
  EXPECT_EQ(listenersOn(firstStream(other), kAudioStreamPropertyPhysicalFormat), 1u);
  EXPECT_EQ(controller->currentSampleRate().value(), 48000);
  EXPECT_EQ(controller->currentBitDepth().value(), 24u);

  // Dropping the last reference must remove the listeners at once, as the queue is not run again.
  // It also shows that no callback keeps the controller alive.
  controller.reset();
  EXPECT_EQ(listenersOn(other, kAudioDevicePropertyNominalSampleRate), 0u);
  EXPECT_EQ(listenersOn(firstStream(other), kAudioStreamPropertyPhysicalFormat), 0u);
}

TEST_F(SampleRateControllerTest, ANewerRequestSupersedesOneStillWaiting) {
  hardware->setRateConfirmation(device, RateConfirmation::after(500ms));
  controller = makeController();
  auto first = request(96000);
  scheduler.advance(100ms);
  auto second = request(48000);
  scheduler.advance(100ms);
  ASSERT_TRUE(first->finished);
  EXPECT_EQ(errorOf(first), "superseded");
  // The second request is still waiting, so the flag stays up although the first has ended.
  EXPECT_TRUE(controller->isChangingSampleRate().value());
  EXPECT_EQ(controller->pendingTargetRate(), 48000);

  scheduler.advance(1s);
  ASSERT_TRUE(second->finished);
  EXPECT_EQ(errorOf(second), "(none)");
  EXPECT_EQ(controller->currentSampleRate().value(), 48000);
  expectIdle();
}

TEST_F(SampleRateControllerTest, AnEarlierRequestsTimeOutNeverEndsALaterOne) {
  controller = makeController();
  hardware->setRateConfirmation(device, RateConfirmation::after(100ms));
  auto first = request(96000);
  scheduler.advance(2s);
  EXPECT_EQ(errorOf(first), "(none)");

  hardware->setRateConfirmation(device, RateConfirmation::after(2s));
  auto second = request(48000);
  // On one time line: the first request's time-out is due at 3000 ms, the second starts at 2000
  // and is confirmed at 4000. This step reaches 3500, the next 4100, still short of the second's
  // own time-out at 5000.
  scheduler.advance(1500ms);  // the first request's time-out has fired meanwhile
  EXPECT_FALSE(second->finished);
  scheduler.advance(600ms);
  ASSERT_TRUE(second->finished);
  EXPECT_EQ(errorOf(second), "(none)");
}

TEST_F(SampleRateControllerTest, LogsFailedRefreshesAndListenerRegistrations) {
  // Listeners are registered during creation, so this fault has to come first. The controller is
  // created all the same and only logs the failure.
  hardware->failCalls(HalCall::addListener, kAudioDevicePropertyNominalSampleRate, -7);
  controller = makeController();
  hardware->failCalls(HalCall::get, kAudioDevicePropertyNominalSampleRate, -3);
  controller->refreshSampleRate();
  EXPECT_EQ(systemLog->messages("SampleRateController"),
            (std::vector<std::string>{
                "Failed to add sample rate listener: -7",
                "Failed to refresh sample rate: The operation couldn\u2019t be completed. "
                "(Quorvane.SampleRateError error 0.)"}));
  for (const auto& entry : systemLog->entries()) {
    EXPECT_EQ(entry.level, LogLevel::error);
    EXPECT_EQ(entry.subsystem, "com.quorvane.app");
  }
}

// The output device gone (the sound server went away): said once in plain words, not at
// every refresh until it is back, and once more as it comes back.
TEST_F(SampleRateControllerTest, AMissingDeviceIsSaidOnceAsItGoesAndOnceAsItComesBack) {
  controller = makeController();
  hardware->setDefaultOutputDevice(kAudioObjectUnknown);
  // Five failed refreshes give one line, and the two good ones after them one more, so the
  // controller has to remember between calls that the device was gone.
  for (int i = 0; i < 5; ++i) {
    controller->refreshSampleRate();
  }
  hardware->setDefaultOutputDevice(device);
  controller->refreshSampleRate();
  controller->refreshSampleRate();
  EXPECT_EQ(systemLog->messages("SampleRateController"),
            (std::vector<std::string>{"Failed to refresh sample rate: there is no output device",
                                      "The output device is back, at 44.1 kHz"}));
}

TEST_F(SampleRateControllerTest, ReadsTheStreamFormatOfTheDefaultDevice) {
  controller = makeController();
  EXPECT_EQ(controller->getCurrentStreamFormat(), linearPcmFormat(44100, 16));
  // A device without streams has no format to read. No fault is injected, so the status -1 does
  // not come from a failing hardware call set up here.
  const AudioObjectId silent = hardware->addDevice(SimulatedDevice{"HDMI", {}, 48000, {}});
  hardware->setDefaultOutputDevice(silent);
  EXPECT_THROW(
      {
        try {
          (void)controller->getCurrentStreamFormat();
        } catch (const SampleRateError& error) {
          EXPECT_EQ(error.errorCase(), SampleRateError::Case::failedToGet);
          EXPECT_EQ(error.status(), -1);
          // Thrown again so that the surrounding macro sees it; swallowed here, the check would
          // report that nothing was thrown.
          throw;
        }
      },
      SampleRateError);
}

}  // namespace
}  // namespace quorvane
