#pragma once

#include <memory>

#include "adapters/sim/simulated_audio_hardware.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// The simulated desktop's output device: a USB DAC offering the usual rates from 44.1 to
/// 192 kHz, at 44.1 kHz / 16 bit, confirming rate changes after 120 ms.
std::shared_ptr<SimulatedAudioHardware> makeSimulatedOutput(Scheduler& scheduler);

}  // namespace quorvane
