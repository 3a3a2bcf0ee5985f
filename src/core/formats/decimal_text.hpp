#pragma once

#include <cstdint>
#include <string>

namespace quorvane {

/// A double in its shortest exact decimal form, always with a fraction: 44.1, 96.0, 0.5,
/// 1e+16 for very large values. This is how rates in kHz appear in console lines.
std::string decimalText(double value);

/// `rate` in hertz as kHz in that form: 44100 gives "44.1", 96000 gives "96.0".
std::string kilohertzText(double rate);

/// A format as console lines write it: 24 bits at 96000 Hz gives "24bit/96.0kHz", and no
/// depth (0) the rate alone, "96.0kHz".
std::string formatText(std::int64_t bitDepth, double sampleRate);

}  // namespace quorvane
