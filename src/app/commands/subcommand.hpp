#pragma once

#include <iosfwd>
#include <string_view>
#include <vector>

#include "app/command_arguments.hpp"
#include "app/commands/command_context.hpp"

namespace quorvane {

/// A terminal command: its name, its usage (and each verb's), and what runs it.
struct Subcommand {
  /// Runs the command's arguments (its name first) and returns its exit status: 0,
  /// kFailureStatus when what was asked for does not exist or failed, kUsageStatus for bad
  /// arguments.
  using Run = int (*)(Arguments arguments, const SubcommandContext& context, std::ostream& out,
                      std::ostream& err);

  struct Verb {
    std::string_view name;
    std::string_view help;
  };

  std::string_view name;
  std::string_view help;
  std::vector<Verb> verbs;
  Run run = nullptr;
};

}  // namespace quorvane
