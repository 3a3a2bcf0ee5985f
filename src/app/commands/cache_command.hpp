#pragma once

#include "app/commands/subcommand.hpp"

namespace quorvane {

/// "cache list|get KEY|forget KEY": the formats learnt per track key.
const Subcommand& cacheCommand();

}  // namespace quorvane
