/*
 * Runs the terminal commands from one static table that ties a command's name to its usage text,
 * its verbs and the function that runs it. runSubcommand finds the row, answers a request for help
 * before it touches the context, and otherwise hands the arguments to that function, with the
 * command's name still first. The settings and cache commands open the defaults store with the
 * access they need and flush it after a change. The device commands open an output session and
 * build a controller on it; "set" also serves the session's scheduler until its coroutine has
 * finished or a limit passes. Results go to `out`, complaints to `err`, and the exit status is
 * what comes back.
 */
#include "app/subcommands.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/history_command.hpp"
#include "audio/sample_rate_controller.hpp"
#include "formats/audio_format_cache.hpp"
#include "formats/decimal_text.hpp"
#include "runtime/spawn.hpp"
#include "support/base64.hpp"
#include "support/terminal_text.hpp"
#include "ui/status_bar_controller.hpp"

namespace quorvane {
namespace {

// The usage texts are written to `out` just as they stand, with nothing added, so each must end
// with its own newline.
constexpr std::string_view kStatusHelp =
    "Usage: quorvane status\n"
    "Shows the default output device: its name and id, its nominal sample rate and bit depth.\n"
    "Exits with 1 where there is no real output device (no PipeWire answers).\n";
// The depths named here stand again in kSettableBitDepths and in runSet's error message; a change
// to one must be made in all three.
constexpr std::string_view kSetHelp =
    "Usage: quorvane set RATE [BITS]\n"
    "       quorvane set auto\n"
    "Sets the default output device to the offered sample rate nearest RATE (in Hz) and to\n"
    "BITS per sample: 16, 24 or 32, or 0 (the default) to keep the current depth. Says which\n"
    "device it changed. 'auto' hands the rate back to the system's own choice, which it\n"
    "takes when nothing plays, and puts back the sample format the device had before\n"
    "Quorvane or 'set' changed it. Exits with 1 where there is no real output device.\n";
constexpr std::string_view kCacheHelp =
    "Usage: quorvane cache list\n"
    "       quorvane cache get KEY\n"
    "       quorvane cache forget KEY\n"
    "The formats learnt per track key (title|artist|album).\n"
    "\n"
    "Commands:\n"
    "  list        every learnt format, a track key and its format a line\n"
    "  get KEY     the format learnt for KEY\n"
    "  forget KEY  forget the format learnt for KEY\n"
    "Each takes --help.\n";
constexpr std::string_view kCacheListHelp =
    "Usage: quorvane cache list\n"
    "Lists every learnt format, one a line: the track key, a tab, and the format\n"
    "(24bit/96.0kHz).\n";
constexpr std::string_view kCacheGetHelp =
    "Usage: quorvane cache get KEY\n"
    "Shows the format learnt for the track key KEY (24bit/96.0kHz); exits with 1 when none.\n";
constexpr std::string_view kCacheForgetHelp =
    "Usage: quorvane cache forget KEY\n"
    "Forgets the format learnt for the track key KEY, so that it is learnt again; exits with 1\n"
    "when there is none or the change could not be stored.\n";
constexpr std::string_view kDefaultsHelp =
    "Usage: quorvane defaults read [KEY]\n"
    "       quorvane defaults write KEY [-bool|-int|-float|-string|-data] VALUE\n"
    "       quorvane defaults delete KEY\n"
    "The stored settings, with their types.\n"
    "\n"
    "Commands:\n"
    "  read [KEY]              every setting with its type, or the value of KEY\n"
    "  write KEY [TYPE] VALUE  store VALUE under KEY\n"
    "  delete KEY              remove KEY\n"
    "Each takes --help. A '--' ends the options: what follows is taken as written.\n";
constexpr std::string_view kDefaultsReadHelp =
    "Usage: quorvane defaults read [KEY]\n"
    "Without KEY, lists every stored setting as 'KEY = VALUE (TYPE)'; with KEY, shows its\n"
    "value (exits with 1 when there is none). Never changes the settings file.\n";
// The type names must match the ones typedValue compares with, and the boolean spellings must be
// among those booleanOf takes.
constexpr std::string_view kDefaultsWriteHelp =
    "Usage: quorvane defaults write KEY [-bool|-int|-float|-string|-data] VALUE\n"
    "Stores VALUE under KEY with the type given: -bool (true/false, yes/no, 1/0), -int,\n"
    "-float, -string (the default) or -data (base64). Exits with 1 when the change could not\n"
    "be stored. A '--' before VALUE stores a text that starts with '-'.\n";
constexpr std::string_view kDefaultsDeleteHelp =
    "Usage: quorvane defaults delete KEY\n"
    "Removes KEY from the stored settings; exits with 1 when there is none or the change\n"
    "could not be stored.\n";

// Takes a text only when the whole of it is one decimal integer. Parsing "24bit" stops at the 'b',
// short of the end, and gives none; so do an empty text, a leading space or '+', which from_chars
// does not accept, and a number too large for 64 bits.
std::optional<std::int64_t> integerOf(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// Works as integerOf does, for decimal fractions and exponents: "44.1e3" gives 44100, while "44,1"
// gives none whatever the locale. from_chars also reads "inf" and "nan" without an error, so the
// finite check is what keeps them out of the settings and out of a sample rate.
std::optional<double> numberOf(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Matches whole spellings only, in all lower or all upper case: "yes" and "YES" are taken, "Yes"
// gives none. None is distinct from false, so that a misspelt value is refused instead of being
// stored as false.
std::optional<bool> booleanOf(std::string_view text) {
  for (std::string_view yes : {"true", "yes", "1", "YES", "TRUE"}) {
    if (text == yes) {
      return true;
    }
  }
  for (std::string_view no : {"false", "no", "0", "NO", "FALSE"}) {
    if (text == no) {
      return false;
    }
  }
  return std::nullopt;
}

// The variant's index picks the name, so this list must keep the order of the alternatives in
// DefaultsValue. An alternative added there needs a name here, or the index runs past the end.
std::string typeName(const DefaultsValue& value) {
  static constexpr const char* kNames[] = {"bool", "int", "float", "string", "data"};
  return kNames[value.index()];
}

// Data is shown as base64, the same form "-data" takes, so a value that was read can be given to
// "write" again.
std::string valueText(const DefaultsValue& value) {
  struct Printer {
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return decimalText(v); }
    std::string operator()(const std::string& v) const { return v; }
    std::string operator()(const Data& v) const { return base64::encode(v); }
  };
  return std::visit(Printer{}, value);
}

// None stands both for a text that does not fit the type and for a type that is not known: a
// failed parse leaves its branch and reaches the last return. With "-int", "12" gives the integer
// 12 and "12x" gives none. "-string" takes any text.
std::optional<DefaultsValue> typedValue(std::string_view type, std::string_view text) {
  if (type == "-bool") {
    if (auto value = booleanOf(text)) {
      return DefaultsValue(*value);
    }
  } else if (type == "-int") {
    if (auto value = integerOf(text)) {
      return DefaultsValue(*value);
    }
  } else if (type == "-float") {
    if (auto value = numberOf(text)) {
      return DefaultsValue(*value);
    }
  } else if (type == "-string") {
    return DefaultsValue(std::string(text));
  } else if (type == "-data") {
    if (auto value = base64::decode(text)) {
      return DefaultsValue(std::move(*value));
    }
  }
  return std::nullopt;
}

/// Stores what `store` holds; says so and answers the failure status when it could not (the
/// store has logged why).
int storeChanges(DefaultsStore& store, std::string_view command, const std::string& what,
                 std::ostream& err) {
  // The callers do not look at a result of setValue or removeValue, so this flush is where a
  // change that could not be written turns into an exit status.
  if (store.flush()) {
    return 0;
  }
  err << "quorvane " << command << ": " << what << " could not be stored\n";
  return kFailureStatus;
}

// The first argument is the command's own name and the second the verb. A branch tests the verb
// together with the count of arguments, so a known verb with too many or too few, such as "read A
// B", falls through to the usage error at the end.
int runDefaults(Arguments arguments, const SubcommandContext& context, std::ostream& out,
                std::ostream& err) {
  const std::string_view verb = arguments.size() > 1 ? arguments[1] : "";
  if (verb == "read" && arguments.size() <= 3) {
    const auto defaults = context.openDefaults(SettingsAccess::readOnly);
    if (arguments.size() == 2) {
      for (const auto& [key, value] : defaults->allValues()) {
        out << key << " = " << valueText(value) << " (" << typeName(value) << ")\n";
      }
      return 0;
    }
    const auto value = defaults->value(std::string(arguments[2]));
    if (!value) {
      err << "quorvane defaults: no value for key '" << arguments[2] << "'\n";
      return kFailureStatus;
    }
    out << valueText(*value) << '\n';
    return 0;
  }
  if (verb == "write" && (arguments.size() == 4 || arguments.size() == 5)) {
    // The count tells whether a type was given. "write KEY 5" has four arguments and stores the
    // text "5"; "write KEY -int 5" has five and stores the number 5. The value is the last
    // argument either way.
    const std::string_view type = arguments.size() == 5 ? arguments[3] : "-string";
    const std::string_view text = arguments.back();
    // The value is checked before the store is opened for writing, so a bad one ends the command
    // with the settings untouched.
    const auto value = typedValue(type, text);
    if (!value) {
      return usageError(err, "defaults",
                        "'" + std::string(text) + "' is not a value of type " + std::string(type));
    }
    const std::string key(arguments[2]);
    const auto defaults = context.openDefaults(SettingsAccess::readWrite);
    defaults->setValue(key, *value);
    return storeChanges(*defaults, "defaults", "'" + key + "'", err);
  }
  if (verb == "delete" && arguments.size() == 3) {
    const std::string key(arguments[2]);
    const auto defaults = context.openDefaults(SettingsAccess::readWrite);
    // Looked up first so that a misspelt key is reported as a failure and nothing is flushed; the
    // removal itself gives no answer that is used here.
    if (!defaults->value(key)) {
      err << "quorvane defaults: no value for key '" << key << "'\n";
      return kFailureStatus;
    }
    defaults->removeValue(key);
    return storeChanges(*defaults, "defaults", "the removal of '" + key + "'", err);
  }
  return usageError(err, "defaults", "expected read [KEY], write KEY [TYPE] VALUE or delete KEY");
}

// "list" walks the stored formats straight from the defaults store, while "get" and "forget" go
// through an AudioFormatCache built on it. Only "forget" opens the store for writing.
int runCache(Arguments arguments, const SubcommandContext& context, std::ostream& out,
             std::ostream& err) {
  const std::string_view verb = arguments.size() > 1 ? arguments[1] : "";
  if (verb == "list" && arguments.size() == 2) {
    const auto defaults = context.openDefaults(SettingsAccess::readOnly);
    // A library holds a handful of formats: each one's text is made once.
    std::map<std::pair<std::uint32_t, double>, std::string> texts;
    AudioFormatCache::visitStoredFormats(
        *defaults, [&out, &texts](std::string_view key, const AudioFormatCache::Format& format) {
          // try_emplace puts in an empty text when the pair of depth and rate is new and finds the
          // existing one otherwise. With 500 tracks at 24 bit and 96000 Hz, `added` is true for
          // the first alone, and the other 499 lines reuse its text.
          auto [text, added] = texts.try_emplace({format.bitDepth, format.sampleRate});
          if (added) {
            text->second = formatText(format.bitDepth, format.sampleRate);
          }
          out << key << '\t' << text->second << '\n';
        });
    return 0;
  }
  if (verb == "get" && arguments.size() == 3) {
    const AudioFormatCache cache(context.openDefaults(SettingsAccess::readOnly), context.scheduler);
    const std::string key(arguments[2]);
    const auto format = cache.getFormat(key);
    if (!format) {
      err << "quorvane cache: no format for '" << key << "'\n";
      return kFailureStatus;
    }
    out << formatText(format->bitDepth, format->sampleRate) << '\n';
    return 0;
  }
  if (verb == "forget" && arguments.size() == 3) {
    const auto defaults = context.openDefaults(SettingsAccess::readWrite);
    // The cache shares the store with this function, which needs it again below to write the
    // change out.
    AudioFormatCache cache(defaults, context.scheduler);
    const std::string key(arguments[2]);
    if (!cache.forgetFormat(key)) {
      err << "quorvane cache: no format for '" << key << "'\n";
      return kFailureStatus;
    }
    // The cache is flushed before the store: storeChanges flushes only the store and takes the
    // exit status from that, so a change still held back in the cache would be missed.
    cache.flush();
    return storeChanges(*defaults, "cache", "forgetting '" + key + "'", err);
  }
  return usageError(err, "cache", "expected list, get KEY or forget KEY");
}

/// How long "set" waits at most for the device (the controller gives up after 3 s).
constexpr auto kSetLimit = std::chrono::seconds(10);

/// The real output devices, or none with the command's message said.
std::unique_ptr<OutputDeviceSession> openOutput(const SubcommandContext& context,
                                                std::string_view command, std::ostream& err,
                                                std::string_view consequence = "") {
  std::string whyNot;
  // The context may come without an opener, which counts as having no device. `whyNot` then stays
  // empty and the general message is used.
  auto session = context.openOutput ? context.openOutput(whyNot) : nullptr;
  if (!session) {
    // The consequence follows the reason on the same line, as in "quorvane set: there is no real
    // output device; nothing was changed".
    err << "quorvane " << command << ": "
        << (whyNot.empty() ? "there is no real output device" : whyNot) << consequence << '\n';
  }
  return session;
}

// Manager and controller run on the session's scheduler, not on the context's, so their queued
// work moves when the session serves. The session must outlive the controller; the callers see to
// that by declaring the session first, which destroys it last.
std::shared_ptr<SampleRateController> makeController(OutputDeviceSession& session,
                                                     const SubcommandContext& context) {
  auto manager = std::make_shared<AudioDeviceManager>(session.hardware(), session.scheduler(),
                                                      context.console);
  return SampleRateController::create(manager, session.scheduler(), context.systemLog);
}

std::string deviceText(const SampleRateController& controller) {
  const auto& manager = controller.audioDeviceManager();
  // The name is text from outside the program, so it goes through terminalSafe before it is
  // printed.
  return terminalSafe(manager->defaultOutputDeviceName().value()) + " (id " +
         std::to_string(manager->defaultOutputDeviceId().value()) + ")";
}

/// A device's bit depth in words: 0 is a depth the device does not tell (it has not run).
std::string depthText(std::uint32_t bits) {
  return bits != 0 ? std::to_string(bits) : "not known";
}

int runStatus(Arguments arguments, const SubcommandContext& context, std::ostream& out,
              std::ostream& err) {
  if (arguments.size() != 1) {
    return usageError(err, "status", "takes no arguments");
  }
  const auto session = openOutput(context, "status", err);
  if (!session) {
    return kFailureStatus;
  }
  auto controller = makeController(*session, context);
  // A session can open while no device is the default. That is reported on its own, before any
  // line of the status is printed.
  if (controller->audioDeviceManager()->defaultOutputDeviceId().value() == kAudioObjectUnknown) {
    err << "quorvane status: there is no default output device\n";
    return kFailureStatus;
  }
  out << "Default output device: " << deviceText(*controller) << '\n'
      << "Nominal sample rate: " << decimalText(controller->currentSampleRate().value()) << " Hz\n"
      << "Bit depth: " << depthText(controller->currentBitDepth().value()) << '\n';
  // Three cases: without a verdict nothing is printed about players, a verdict without a player
  // gives the "none" line, and one with a player gives its name and how its music reaches the
  // device.
  if (const auto weighed = session->followedPlayerVerdict()) {
    if (weighed->player) {
      out << "Followed player: " << terminalSafe(*weighed->player) << '\n'
          << "Playback: " << terminalSafe(StatusBarController::verdictLine(weighed->verdict))
          << '\n';
    } else {
      out << "Followed player: none (no MPRIS player plays)\n";
    }
  }
  return 0;
}

// The controller is taken by value, so the coroutine's frame keeps it alive across the wait. The
// session, `error` and `done` are references into runSet's frame, so the coroutine must not be
// resumed once runSet has returned.
Task<void> setAndReport(std::shared_ptr<SampleRateController> controller, double rate,
                        std::optional<std::uint32_t> depth, OutputDeviceSession& session,
                        std::string& error, bool& done) {
  try {
    co_await controller->setAudioFormat(rate, depth);
  } catch (const std::exception& e) {
    // The exception ends here as text. If it left the coroutine, `done` would stay false and
    // stopServing would not be called, and runSet would wait out its whole limit and report "no
    // answer" in place of the reason.
    error = e.what();
  }
  done = true;
  session.stopServing();
}

/// The bit depths a device can be set to; 0 keeps the current one.
constexpr std::array<std::int64_t, 4> kSettableBitDepths = {0, 16, 24, 32};

// The release is asked of the session directly and answers at once, so nothing is spawned or
// served. The controller is there to name the device and to tell the rate it runs at.
int runSetAuto(const SubcommandContext& context, std::ostream& out, std::ostream& err) {
  const auto session = openOutput(context, "set", err, "; nothing was changed");
  if (!session) {
    return kFailureStatus;
  }
  auto controller = makeController(*session, context);
  if (!session->releaseRate()) {
    err << "quorvane set: " << deviceText(*controller) << " did not change: the system refused\n";
    return kFailureStatus;
  }
  out << "Output " << deviceText(*controller)
      << " left to the system's own choice of rate: it runs at "
      << decimalText(controller->currentSampleRate().value())
      << " Hz until it next changes by itself\n";
  return 0;
}

int runSet(Arguments arguments, const SubcommandContext& context, std::ostream& out,
           std::ostream& err) {
  // Only "auto" by itself is taken here. "set auto 24" goes on to the checks below and is refused
  // there, because "auto" is not a number.
  if (arguments.size() == 2 && arguments[1] == "auto") {
    return runSetAuto(context, out, err);
  }
  if (arguments.size() < 2 || arguments.size() > 3) {
    return usageError(err, "set", "expected RATE [BITS] or auto");
  }
  // Rate and depth are both checked before the device is opened, so a bad argument gives a usage
  // error even on a machine without an output device.
  const auto rate = numberOf(arguments[1]);
  if (!rate || *rate <= 0) {
    return usageError(err, "set", "'" + std::string(arguments[1]) + "' is not a sample rate in Hz");
  }
  std::optional<std::uint32_t> depth;
  if (arguments.size() == 3) {
    const auto bits = integerOf(arguments[2]);
    // The comparison is made in 64 bits, before the cast to 32. A number such as 4294967312, which
    // the cast would turn into 16, is refused here.
    if (!bits || std::find(kSettableBitDepths.begin(), kSettableBitDepths.end(), *bits) ==
                     kSettableBitDepths.end()) {
      return usageError(
          err, "set",
          "'" + std::string(arguments[2]) +
              "' is not a bit depth: give 16, 24 or 32, or 0 to keep the current one");
    }
    // A depth of 0 leaves `depth` empty, so "set 96000 0" asks for the same as "set 96000".
    if (*bits != 0) {
      depth = static_cast<std::uint32_t>(*bits);
    }
  }
  const auto session = openOutput(context, "set", err, "; nothing was changed");
  if (!session) {
    return kFailureStatus;
  }
  auto controller = makeController(*session, context);
  std::string error;
  bool done = false;
  // The coroutine reports through `error` and `done`, which the code after serve reads. serve
  // comes back when the coroutine calls stopServing, or when kSetLimit has passed.
  spawn(session->scheduler().main(), setAndReport(controller, *rate, depth, *session, error, done));
  session->serve(kSetLimit);
  // `done` tells an answer from a timeout: still false means the limit passed first, and the
  // message is "no answer"; true with a text in `error` means the controller refused, and that
  // text is the reason.
  if (!done || !error.empty()) {
    err << "quorvane set: " << deviceText(*controller)
        << " did not change: " << (done ? error : "no answer") << '\n';
    return kFailureStatus;
  }
  // The rate printed is the one the controller reports now, not the one asked for. On a device
  // that offers 44100 and 48000, "set 50000" picks the nearest and prints 48000.
  out << "Output " << deviceText(*controller) << " set to "
      << decimalText(controller->currentSampleRate().value()) << " Hz";
  // A depth of 0 is one the device does not tell, so it is left out of the line.
  if (const std::uint32_t bits = controller->currentBitDepth().value(); bits != 0) {
    out << ", " << bits << " bit";
  }
  out << '\n';
  return 0;
}

using Run = int (*)(Arguments, const SubcommandContext&, std::ostream&, std::ostream&);

// A verb's row serves its help only. The command's run function compares the verb's name itself,
// so a new verb needs a branch there as well as a row in the table.
struct Verb {
  std::string_view name;
  std::string_view help;
};

// `help` answers for the command as a whole and `verbs` is empty for a command that has none.
// `run` gets the arguments with the command's name first.
struct Command {
  std::string_view name;
  std::string_view help;
  std::vector<Verb> verbs;
  Run run;
};

// Built on the first call and kept until the program ends, never changed, so the pointers
// findCommand gives out stay valid. A row added here is enough for isSubcommand, the help and the
// dispatch to know the command.
const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
      {"status", kStatusHelp, {}, runStatus},
      {"set", kSetHelp, {}, runSet},
      {"cache",
       kCacheHelp,
       {{"list", kCacheListHelp}, {"get", kCacheGetHelp}, {"forget", kCacheForgetHelp}},
       runCache},
      {"history", kHistoryHelp, {}, runHistory},
      {"defaults",
       kDefaultsHelp,
       {{"read", kDefaultsReadHelp},
        {"write", kDefaultsWriteHelp},
        {"delete", kDefaultsDeleteHelp}},
       runDefaults},
  };
  return kCommands;
}

// The name must match exactly, case included; null when no row has it.
const Command* findCommand(std::string_view name) {
  for (const auto& command : commands()) {
    if (command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

}  // namespace

bool isSubcommand(std::string_view name) {
  return findCommand(name) != nullptr;
}

// Falls back step by step: a known verb gives its own usage, and anything else in its place, as in
// "cache --help" or "set 96000", gives the command's. An unknown command or an empty list gives an
// empty text.
std::string_view subcommandHelp(Arguments arguments) {
  const Command* command = arguments.empty() ? nullptr : findCommand(arguments.front());
  if (command == nullptr) {
    return {};
  }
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
  // There must be at least one argument: front() on an empty list is undefined.
  const std::string_view name = arguments.front();
  const Command* command = findCommand(name);
  if (command == nullptr) {
    return usageError(err, name, "unknown command");
  }
  // Help is looked for while a '--' is still among the arguments. Once it is taken out, a "-h"
  // written after it as a plain value could not be told from the option.
  if (asksForHelp(arguments)) {
    out << subcommandHelp(arguments);
    return 0;
  }
  // The run functions count their arguments and pick them by position, so the '--' has to be gone
  // before they start: "write KEY -- -5" must reach runDefaults as four arguments, with "-5" as
  // the value.
  const std::vector<std::string_view> kept = withoutEndOfOptions(arguments);
  return command->run(kept, context, out, err);
}

}  // namespace quorvane
