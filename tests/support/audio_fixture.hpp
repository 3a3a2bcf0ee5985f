#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/sim/recording_console.hpp"
#include "platform/sim/recording_system_log.hpp"
#include "platform/sim/simulated_audio_hardware.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane::testing {

/// Single offered rates, as a device that lists each rate it takes.
inline std::vector<AudioValueRange> singleRates(std::initializer_list<double> rates) {
  std::vector<AudioValueRange> ranges;
  for (double rate : rates) {
    ranges.push_back({rate, rate});
  }
  return ranges;
}

/// Virtual time, simulated hardware whose changes happen on the utility queue, and
/// recorders for the console and the system log.
class AudioFixture : public ::testing::Test {
 protected:
  AudioObjectId addDevice(const std::string& name, std::vector<AudioValueRange> offered,
                          double rate, std::uint32_t bitDepth, bool makeDefault = true) {
    SimulatedDevice device{name, std::move(offered), rate, {{linearPcmFormat(rate, bitDepth), {}}}};
    const AudioObjectId id = hardware->addDevice(device);
    if (makeDefault) {
      hardware->setDefaultOutputDevice(id);
    }
    return id;
  }
  AudioObjectId firstStream(AudioObjectId device) const {
    return hardware->outputStreams(device).front();
  }

  ManualScheduler scheduler;
  std::shared_ptr<SimulatedAudioHardware> hardware =
      std::make_shared<SimulatedAudioHardware>(scheduler.utility());
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
};

}  // namespace quorvane::testing
