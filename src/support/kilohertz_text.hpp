#pragma once

#include <string>

namespace quorvane {

/// A rate in kHz in its shortest decimal form: 44100 gives "44.1", 48000 gives "48".
std::string shortestKilohertz(double rate);

}  // namespace quorvane
