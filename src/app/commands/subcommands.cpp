/*
 * Finds a terminal command by name in one fixed table, then shows its usage or runs it. The name
 * check, the help text and the run share the same lookup, so a command added to the table is known
 * to all three.
 */
#include "app/commands/subcommands.hpp"

#include <array>
#include <ostream>
#include <vector>

#include "app/commands/cache_command.hpp"
#include "app/commands/defaults_command.hpp"
#include "app/commands/doctor_command.hpp"
#include "app/commands/history_command.hpp"
#include "app/commands/set_command.hpp"
#include "app/commands/status_command.hpp"

namespace quorvane {
namespace {

/// Every command, in the order the usage lists them.
std::array<const Subcommand*, 6> commands() {
  return {&statusCommand(), &doctorCommand(),  &setCommand(),
          &cacheCommand(),  &historyCommand(), &defaultsCommand()};
}

const Subcommand* findCommand(std::string_view name) {
  for (const Subcommand* command : commands()) {
    if (command->name == name) {
      return command;
    }
  }
  return nullptr;
}

}  // namespace

bool isSubcommand(std::string_view name) {
  return findCommand(name) != nullptr;
}

std::string_view subcommandHelp(Arguments arguments) {
  const Subcommand* command = arguments.empty() ? nullptr : findCommand(arguments.front());
  if (command == nullptr) {
    return {};
  }
  // A second word that names no verb falls through to the whole command's usage.
  if (arguments.size() > 1) {
    for (const auto& verb : command->verbs) {
      if (verb.name == arguments[1]) {
        return verb.help;
      }
    }
  }
  return command->help;
}

int runSubcommand(Arguments arguments, const SubcommandContext& context, std::ostream& out,
                  std::ostream& err) {
  // `arguments` must not be empty here, unlike in subcommandHelp, which answers an empty list with
  // empty text.
  const std::string_view name = arguments.front();
  const Subcommand* command = findCommand(name);
  if (command == nullptr) {
    return usageError(err, name, "unknown command");
  }
  // Help is answered before `run` is called, so a command's own argument checks cannot refuse it.
  if (asksForHelp(arguments)) {
    out << subcommandHelp(arguments);
    return 0;
  }
  const std::vector<std::string_view> kept = withoutEndOfOptions(arguments);
  return command->run(kept, context, out, err);
}

}  // namespace quorvane
