#pragma once

#include "app/commands/subcommand.hpp"

namespace quorvane {

/// "doctor": what on this desktop stands between the followed player's track and the device,
/// each finding with its evidence and its remedy; it changes nothing.
const Subcommand& doctorCommand();

}  // namespace quorvane
