#pragma once

#include <iosfwd>
#include <memory>
#include <span>
#include <string_view>

#include "platform/audio_hardware.hpp"
#include "platform/console.hpp"
#include "platform/defaults_store.hpp"
#include "platform/system_log.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {

/// What the terminal commands work on: the user's defaults store, and an output device
/// with the scheduler its changes run on.
struct SubcommandContext {
  std::shared_ptr<DefaultsStore> defaults;
  std::shared_ptr<AudioHardware> hardware;
  ManualScheduler& scheduler;
  /// Where the device manager's console lines and the controller's log go: a command shows
  /// only its answer.
  std::shared_ptr<Console> console;
  std::shared_ptr<SystemLog> systemLog;
};

/// "status", "set", "cache" and "defaults".
bool isSubcommand(std::string_view name);

/// Runs `arguments` (the subcommand's name first) and returns the exit status: 0, 1 when
/// what was asked for does not exist or failed, 2 for bad arguments.
int runSubcommand(std::span<const std::string_view> arguments, const SubcommandContext& context,
                  std::ostream& out, std::ostream& err);

}  // namespace quorvane
