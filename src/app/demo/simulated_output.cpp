/*
 * Builds the simulated output device, sets how it confirms rate changes and makes it the default.
 */
#include "app/demo/simulated_output.hpp"

#include <chrono>
#include <vector>

namespace quorvane {

using namespace std::chrono_literals;

std::shared_ptr<SimulatedAudioHardware> makeSimulatedOutput(Scheduler& scheduler) {
  auto hardware = std::make_shared<SimulatedAudioHardware>(scheduler.utility());
  std::vector<AudioValueRange> rates;
  for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
    // Lower and upper bound are equal, so each range stands for one exact rate and nothing between
    // 44100 and 48000 is offered.
    rates.push_back({rate, rate});
  }
  const AudioObjectId device = hardware->addDevice(
      SimulatedDevice{"Simulated USB DAC", rates, 44100, {{linearPcmFormat(44100, 16), {}}}});
  hardware->setRateConfirmation(device, RateConfirmation::after(120ms));
  hardware->setDefaultOutputDevice(device);
  return hardware;
}

}  // namespace quorvane
