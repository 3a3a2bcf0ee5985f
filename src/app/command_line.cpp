#include "app/command_line.hpp"

#include <charconv>
#include <optional>
#include <ostream>
#include <string>

#include "app/application_runner.hpp"
#include "app/platform_selection.hpp"
#include "app/subcommands.hpp"
#include "app/termination_signals.hpp"
#include "version.hpp"

namespace quorvane {
namespace {

constexpr std::string_view kUsage =
    "Usage: quorvane [--platform auto|linux|sim] [--speed FACTOR] [--once] [--headless]\n"
    "       quorvane play [--speed FACTOR]\n"
    "       quorvane status | set RATE [BITS] | cache ... | defaults ...\n"
    "       quorvane --help | --version\n"
    "Keeps the default audio output at the native sample rate and bit depth of the\n"
    "track being played.\n"
    "\n"
    "Options:\n"
    "  --platform NAME  auto (default): real adapters where their service answers,\n"
    "                   simulated ones elsewhere; linux: real ones only; sim: the\n"
    "                   built-in simulated desktop with its demo playlist\n"
    "  --speed FACTOR   run the simulated desktop's clock FACTOR times faster\n"
    "                   (with --platform sim and play)\n"
    "  --once           end after the demo playlist has played twice\n"
    "  --headless       no status item or windows, also when a display is there\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Commands:\n"
    "  play             play the simulated catalogue in-app, one transition per song\n"
    "  status           the default output device and its format (each with --help)\n"
    "  set RATE [BITS]  set the output's sample rate and bit depth\n"
    "  cache            list, get or forget learnt track formats\n"
    "  defaults         read, write or delete stored settings\n"
    "\n"
    "Quorvane runs until it receives SIGINT (Ctrl+C) or SIGTERM.\n"
    "Settings are kept in $XDG_CONFIG_HOME/quorvane/defaults.json\n"
    "(~/.config/quorvane/defaults.json when XDG_CONFIG_HOME is not set).\n";

int usageError(std::ostream& err, const std::string& problem) {
  err << "quorvane: " << problem << "\nTry 'quorvane --help' for more information.\n";
  return kExitUsage;
}

/// A speed factor: a positive finite number.
std::optional<double> parseSpeed(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !(value > 0) || value > 1e6) {
    return std::nullopt;
  }
  return value;
}

int runTerminalCommand(std::span<const std::string_view> arguments, std::ostream& out,
                       std::ostream& err) {
  // A short command has nothing to wind down: Ctrl+C simply ends it.
  TerminationSignals::unblockInThisThread();
  ManualScheduler scheduler(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::now()));
  const SubcommandContext context = makeSubcommandContext(scheduler);
  return runSubcommand(arguments, context, out, err);
}

}  // namespace

int runCommandLine(std::span<const std::string_view> arguments, std::ostream& out,
                   std::ostream& err) {
  if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h" ||
                             arguments[0] == "--version" || arguments[0] == "-V")) {
    if (arguments.size() > 1) {
      return usageError(err, "unexpected argument '" + std::string(arguments[1]) + "'");
    }
    if (arguments[0] == "--help" || arguments[0] == "-h") {
      out << kUsage;
    } else {
      out << "quorvane " << kVersion << '\n';
    }
    return kExitSuccess;
  }
  if (!arguments.empty() && isSubcommand(arguments[0])) {
    return runTerminalCommand(arguments, out, err);
  }
  RunOptions options;
  std::size_t first = 0;
  if (!arguments.empty() && arguments[0] == "play") {
    // In-app playback of the simulated catalogue, to its end.
    options.playCatalogue = true;
    options.platform = PlatformChoice::sim;
    first = 1;
  }
  bool speedGiven = false;
  for (std::size_t i = first; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool takesValue = argument == "--platform" || argument == "--speed";
    if (takesValue && i + 1 >= arguments.size()) {
      return usageError(err, "option '" + std::string(argument) + "' needs a value");
    }
    if (argument == "--platform") {
      const auto choice = parsePlatformChoice(arguments[++i]);
      if (!choice) {
        return usageError(err, "unknown platform '" + std::string(arguments[i]) +
                                   "' (choose auto, linux or sim)");
      }
      options.platform = *choice;
    } else if (argument == "--speed") {
      const auto speed = parseSpeed(arguments[++i]);
      if (!speed) {
        return usageError(err,
                          "speed '" + std::string(arguments[i]) + "' is not a positive number");
      }
      options.speed = *speed;
      speedGiven = true;
    } else if (argument == "--once") {
      options.once = true;
    } else if (argument == "--headless") {
      options.desktopInterface = false;
    } else if (argument.starts_with('-')) {
      return usageError(err, "unknown option '" + std::string(argument) + "'");
    } else {
      return usageError(err, "unexpected argument '" + std::string(argument) + "'");
    }
  }
  if (speedGiven && options.platform != PlatformChoice::sim) {
    // The desktop's services run on the wall clock; only simulated time can go faster.
    return usageError(err, "option '--speed' is for the simulated desktop (--platform sim)");
  }
  return runApplication(options, out, err);
}

}  // namespace quorvane
