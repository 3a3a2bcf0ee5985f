#pragma once

#include <string>

namespace quorvane {

/// A duration rounded to the millisecond, "412 ms"; a dash for one that is not finite.
std::string millisecondsText(double milliseconds);

}  // namespace quorvane
