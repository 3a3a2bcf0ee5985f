/*
 * Turns the program's arguments into one action and its exit status. The first argument decides: a
 * subcommand runs in a context made for it, --version and --autostart are answered at once, and
 * the rest is parsed into RunOptions and handed to runApplication. A run's options are read left
 * to right, and rules that join several of them, such as --speed with the platform, are checked
 * only after the last one, so their order does not matter. A mistake in them is reported on the
 * error stream before the application starts.
 */
#include "app/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <variant>

#include "app/application_runner.hpp"
#include "app/autostart_entry.hpp"
#include "app/command_arguments.hpp"
#include "app/commands/subcommands.hpp"
#include "app/termination_signals.hpp"
#include "app/wiring/command_sessions.hpp"
#include "app/wiring/platform_selection.hpp"
#include "support/user_directories.hpp"
#include "version.hpp"

namespace quorvane {
namespace {

// Shown for --help unless the first argument is "play" or a subcommand. The speed limit is written
// out as 1000000 here, in kPlayUsage and in parseSpeed's messages, so a change to kMaxSpeed has to
// reach all three.
constexpr std::string_view kUsage =
    "Usage: quorvane [--platform auto|linux|sim] [--player NAME] [--speed FACTOR] [--once]\n"
    "                [--headless]\n"
    "       quorvane play [--speed FACTOR]\n"
    "       quorvane status | doctor [--json] | set RATE [BITS] | cache ... | defaults ...\n"
    "       quorvane history ...\n"
    "       quorvane --autostart on|off\n"
    "       quorvane --help | --version\n"
    "Keeps the default audio output at the native sample rate and bit depth of the\n"
    "track being played.\n"
    "\n"
    "Options:\n"
    "  --platform NAME  auto (default): real adapters where their service answers,\n"
    "                   simulated ones elsewhere; linux: real ones only; sim: the\n"
    "                   built-in simulated desktop with its demo playlist\n"
    "  --player NAME    follow the MPRIS player NAME (mpv, or org.mpris.MediaPlayer2.mpv);\n"
    "                   by default the setting followedPlayer, else the one that plays\n"
    "  --speed FACTOR   run the simulated desktop's clock FACTOR times faster\n"
    "                   (with --platform sim and play; up to 1000000)\n"
    "  --once           end after the demo playlist has played twice\n"
    "  --headless       no status item or windows, also when a display is there\n"
    "  --autostart on|off\n"
    "                   start Quorvane with the desktop session, or no longer\n"
    "  -h, --help       show this help and exit\n"
    "  -V, --version    show the version and exit\n"
    "\n"
    "Commands (each takes --help):\n"
    "  play             play the simulated catalogue in-app, one transition per song\n"
    "  status           the default output device and its format\n"
    "  doctor           what on this desktop stands between the music and the device,\n"
    "                   and what to change\n"
    "  set              set the output's sample rate and bit depth\n"
    "  cache            list, get or forget learnt track formats\n"
    "  defaults         read, write or delete stored settings\n"
    "  history          the output's switches: when, why, the silence they caused\n"
    "\n"
    "One Quorvane runs per user session: a second start says so and ends; the\n"
    "commands above work beside it. A run on the simulated desktop is a demo: it reads\n"
    "your settings' choices and changes nothing of yours.\n"
    "Quorvane runs until it receives SIGINT (Ctrl+C) or SIGTERM.\n"
    "Settings are kept in $XDG_CONFIG_HOME/quorvane/defaults.json\n"
    "(~/.config/quorvane/defaults.json when XDG_CONFIG_HOME is not set).\n"
    "See quorvane(1) for more.\n";

constexpr std::string_view kPlayUsage =
    "Usage: quorvane play [--platform auto|linux] PATH...\n"
    "       quorvane play [--speed FACTOR]\n"
    "Plays songs in-app to the end of the queue: before each song the player stops, the\n"
    "output switches to the song's format, the silent gap of your settings passes\n"
    "(gapDurationMs, when consistentGapEnabled), and the song starts.\n"
    "\n"
    "With PATHs it plays your files on PipeWire's default output: audio files, folders (their\n"
    "audio files in name order) and M3U playlists (entries relative to the playlist's\n"
    "folder). Entries that cannot be read are reported and skipped. Without PATHs it plays\n"
    "the simulated catalogue on the simulated desktop and changes nothing of yours.\n"
    "\n"
    "Options:\n"
    "  --platform NAME  auto (the default) or linux: PipeWire must answer\n"
    "  --speed FACTOR   run the simulated clock FACTOR times faster (up to 1000000)\n"
    "  -h, --help       show this help and exit\n";

/// The largest speed factor: faster, the simulated clock would outrun its own timers.
constexpr double kMaxSpeed = 1e6;

// Overloads the three-argument usageError of the subcommands: this one names no command and points
// to the general help. Callers return its result directly, so a mistake both prints its message
// and ends with status 2.
int usageError(std::ostream& err, const std::string& problem) {
  err << "quorvane: " << problem << "\nTry 'quorvane --help' for more information.\n";
  return kExitUsage;
}

/// A speed factor, or what is wrong with the text.
std::variant<double, std::string> parseSpeed(std::string_view text) {
  // Stays 0 when from_chars finds no number at all.
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "2x" yields 2 with the end at the x.
  // Only a text used up to its last character counts as a number.
  const bool whole = end == text.data() + text.size();
  const std::string accepted = "a positive number up to 1000000";
  // An out-of-range result passes this test on purpose: "1e999" is a well-formed number and gets
  // the range message below, while "", "2x" and "nan" are refused here.
  if (text.empty() || !whole || (error != std::errc() && error != std::errc::result_out_of_range) ||
      std::isnan(value)) {
    return "speed '" + std::string(text) + "' is not a number (give " + accepted + ")";
  }
  // 0 and -1 fail the first comparison. "inf" parses without an error and is caught by the upper
  // limit, which itself is still accepted: "1e6" gives 1000000.
  if (error == std::errc::result_out_of_range || !(value > 0) || value > kMaxSpeed) {
    return "speed '" + std::string(text) + "' is out of range (give " + accepted + ")";
  }
  return value;
}

/// A player's bus name, or its last part: letters, digits, '_', '-' and dots between them.
bool isPlayerName(std::string_view name) {
  // D-Bus allows names of at most 255 characters and no empty part between dots, which rules out
  // ".mpv", "mpv." and "org..mpv". The empty test comes first because front() and back() need a
  // character.
  if (name.empty() || name.size() > 255 || name.front() == '.' || name.back() == '.' ||
      name.find("..") != std::string_view::npos) {
    return false;
  }
  // The cast matters where char is signed: a byte above 127 would reach isalnum as a negative
  // value, which is undefined.
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
  });
}

// Runs one subcommand to its end without a run loop. The arguments still begin with the command's
// name and must not be empty, since the error message below reads the first one.
int runTerminalCommand(Arguments arguments, std::ostream& out, std::ostream& err) {
  // A short command has nothing to wind down: Ctrl+C simply ends it.
  TerminationSignals::restoreDefaults();
  // Help is answered before the context is made, so it does not depend on anything the context
  // needs.
  if (asksForHelp(arguments)) {
    out << subcommandHelp(arguments);
    return kExitSuccess;
  }
  // Starts at the current system time. It is declared before the context made from it and
  // therefore outlives it.
  ManualScheduler scheduler(std::chrono::time_point_cast<std::chrono::system_clock::duration>(
      std::chrono::system_clock::now()));
  // Covers making the context as well as the command itself, so a standard exception from either
  // becomes one line such as "quorvane status: ..." and status 1 instead of ending the process.
  try {
    const SubcommandContext context = makeSubcommandContext(scheduler);
    return runSubcommand(arguments, context, out, err);
  } catch (const std::exception& e) {
    err << "quorvane " << arguments.front() << ": " << e.what() << '\n';
    return kExitFailure;
  }
}

int runAutostart(Arguments arguments, std::ostream& out, std::ostream& err) {
  // The size is tested first, so arguments[1] is read only when it exists. "--autostart",
  // "--autostart maybe" and "--autostart on --once" all end here with the usage status.
  if (arguments.size() != 2 || (arguments[1] != "on" && arguments[1] != "off")) {
    return usageError(err, "option '--autostart' takes on or off, and nothing else");
  }
  const AutostartEntry entry{UserDirectories()};
  AutostartEntry::Result result;
  if (arguments[1] == "on") {
    // The program that runs now: installed or from a build, the session starts this one.
    std::error_code error;
    // On Linux this link names the running executable itself, however it was started, so neither
    // the working directory nor PATH plays a part. The error_code form reports failure without
    // throwing.
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
      err << "quorvane: cannot tell where this program is: " << error.message() << '\n';
      return kExitFailure;
    }
    result = entry.enable(program);
  } else {
    result = entry.disable();
  }
  if (!result.succeeded) {
    err << "quorvane: " << result.message << '\n';
    return kExitFailure;
  }
  out << result.message << '\n';
  return kExitSuccess;
}

/// The options of a run of the program (after "play" for in-app playback).
int runProgram(Arguments arguments, std::ostream& out, std::ostream& err) {
  RunOptions options;
  std::size_t first = 0;
  const bool playing = !arguments.empty() && arguments[0] == "play";
  if (playing) {
    // In-app playback of the simulated catalogue to its end, or of the files named.
    options.playCatalogue = true;
    // Only a starting value: --platform may replace it in the loop, and file arguments replace it
    // after the loop when no platform was given.
    options.platform = PlatformChoice::sim;
    first = 1;
  }
  // Tells a platform the user chose from the one "play" starts with. Without it, "play song.flac"
  // would look like a request to play files on the simulated desktop.
  bool platformGiven = false;
  // Comes after the "play" step, which decides between the two texts, and before the loop, so
  // "--bogus --help" shows the help instead of an error.
  if (asksForHelp(arguments)) {
    out << (options.playCatalogue ? kPlayUsage : kUsage);
    return kExitSuccess;
  }
  bool speedGiven = false;
  for (std::size_t i = first; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    const bool takesValue =
        argument == "--platform" || argument == "--speed" || argument == "--player";
    // Guards each arguments[++i] below, which steps onto the value so that the loop does not read
    // it again as an option. The value is taken whatever it looks like: "--platform --once" fails
    // as unknown platform '--once'.
    if (takesValue && i + 1 >= arguments.size()) {
      return usageError(err, "option '" + std::string(argument) + "' needs a value");
    }
    if (argument == "--platform") {
      platformGiven = true;
      const auto choice = parsePlatformChoice(arguments[++i]);
      if (!choice) {
        return usageError(err, "unknown platform '" + std::string(arguments[i]) +
                                   "' (choose auto, linux or sim)");
      }
      options.platform = *choice;
    } else if (argument == "--speed") {
      auto speed = parseSpeed(arguments[++i]);
      // parseSpeed gives either the factor or a message. Once the message is ruled out, the
      // std::get below cannot throw.
      if (auto* problem = std::get_if<std::string>(&speed)) {
        return usageError(err, *problem);
      }
      options.speed = std::get<double>(speed);
      speedGiven = true;
    } else if (argument == "--player") {
      const std::string_view name = arguments[++i];
      if (!isPlayerName(name)) {
        return usageError(
            err, "player '" + std::string(name) + "' is not a player's bus name (such as mpv)");
      }
      options.player = std::string(name);
    } else if (argument == "--once") {
      options.once = true;
    } else if (argument == "--headless") {
      options.desktopInterface = false;
    } else if (argument == "--autostart") {
      // Reached when --autostart is not the first argument, as in "--once --autostart on"; in
      // first place runCommandLine has already taken it.
      return usageError(err, "option '--autostart' is used alone");
    } else if (argument.starts_with('-')) {
      // Must come after the known options and before the file branch, so that a mistyped option is
      // reported and not taken for a path.
      return usageError(err, "unknown option '" + std::string(argument) + "'");
    } else if (playing) {
      options.playFiles.emplace_back(argument);
    } else {
      return usageError(err, "unexpected argument '" + std::string(argument) + "'");
    }
  }
  // Waits for the end of the loop because --platform may follow the paths, as in "play song.flac
  // --platform linux".
  if (!options.playFiles.empty()) {
    // The user's own files, on the real device.
    if (platformGiven && options.platform == PlatformChoice::sim) {
      return usageError(err, "playing files needs the desktop (--platform auto or linux)");
    }
    // runApplication looks at playCatalogue before the songs, so leaving it set would play the
    // catalogue in place of the files.
    options.playCatalogue = false;
    if (!platformGiven) {
      options.platform = PlatformChoice::automatic;
    }
  }
  // Tests the final platform: "play --speed 2" stays on sim and passes, while "play --speed 2
  // song.flac" has moved to automatic and is refused, as is a plain "--speed 2".
  if (speedGiven && options.platform != PlatformChoice::sim) {
    // The desktop's services run on the wall clock; only simulated time can go faster.
    return usageError(err, "option '--speed' is for the simulated desktop (--platform sim)");
  }
  return runApplication(options, out, err);
}

}  // namespace

int runCommandLine(std::span<const std::string_view> arguments, std::ostream& out,
                   std::ostream& err) {
  // Asked first so that a subcommand gets its whole argument list, its own --help included.
  if (!arguments.empty() && isSubcommand(arguments[0])) {
    return runTerminalCommand(arguments, out, err);
  }
  if (!arguments.empty() && (arguments[0] == "--version" || arguments[0] == "-V")) {
    if (arguments.size() > 1) {
      return usageError(err, "unexpected argument '" + std::string(arguments[1]) + "'");
    }
    out << "quorvane " << kVersion << '\n';
    return kExitSuccess;
  }
  // With a help flag, as in "--autostart --help", it falls through to runProgram, which prints the
  // general help.
  if (!arguments.empty() && arguments[0] == "--autostart" && !asksForHelp(arguments)) {
    return runAutostart(arguments, out, err);
  }
  return runProgram(arguments, out, err);
}

}  // namespace quorvane
