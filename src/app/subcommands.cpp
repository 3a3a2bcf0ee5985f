#include "app/subcommands.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "audio/sample_rate_controller.hpp"
#include "formats/audio_format_cache.hpp"
#include "formats/decimal_text.hpp"
#include "platform/base64.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using Arguments = std::span<const std::string_view>;

constexpr int kFailure = 1;
constexpr int kUsage = 2;

constexpr std::string_view kStatusHelp =
    "Usage: quorvane status\nShows the default output device, its name, nominal rate and bit "
    "depth.\n";
constexpr std::string_view kSetHelp =
    "Usage: quorvane set RATE [BITS]\nSets the default output device to the offered rate "
    "nearest RATE (Hz) and, when given, to BITS per sample.\n";
constexpr std::string_view kCacheHelp =
    "Usage: quorvane cache list | get KEY | forget KEY\nShows or forgets the formats learnt "
    "per track key.\n";
constexpr std::string_view kDefaultsHelp =
    "Usage: quorvane defaults read [KEY] | write KEY [-bool|-int|-float|-string|-data] VALUE "
    "| delete KEY\nReads and changes the stored settings; values keep their types "
    "(text unless a type is given; data as base64).\n";

int usage(std::ostream& err, std::string_view command, const std::string& problem) {
  err << "quorvane " << command << ": " << problem << "\nTry 'quorvane " << command
      << " --help' for more information.\n";
  return kUsage;
}

bool wantsHelp(Arguments arguments) {
  return arguments.size() == 2 && (arguments[1] == "--help" || arguments[1] == "-h");
}

std::optional<std::int64_t> integerOf(std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> numberOf(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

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

std::string typeName(const DefaultsValue& value) {
  static constexpr const char* kNames[] = {"bool", "int", "float", "string", "data"};
  return kNames[value.index()];
}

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

int runDefaults(Arguments arguments, const SubcommandContext& context, std::ostream& out,
                std::ostream& err) {
  const std::string_view verb = arguments.size() > 1 ? arguments[1] : "";
  if (verb == "read" && arguments.size() <= 3) {
    if (arguments.size() == 2) {
      for (const auto& [key, value] : context.defaults->allValues()) {
        out << key << " = " << valueText(value) << " (" << typeName(value) << ")\n";
      }
      return 0;
    }
    const auto value = context.defaults->value(std::string(arguments[2]));
    if (!value) {
      err << "quorvane defaults: no value for key '" << arguments[2] << "'\n";
      return kFailure;
    }
    out << valueText(*value) << '\n';
    return 0;
  }
  if (verb == "write" && (arguments.size() == 4 || arguments.size() == 5)) {
    const std::string_view type = arguments.size() == 5 ? arguments[3] : "-string";
    const std::string_view text = arguments.back();
    const auto value = typedValue(type, text);
    if (!value) {
      return usage(err, "defaults",
                   "'" + std::string(text) + "' is not a value of type " + std::string(type));
    }
    context.defaults->setValue(std::string(arguments[2]), *value);
    return 0;
  }
  if (verb == "delete" && arguments.size() == 3) {
    if (!context.defaults->value(std::string(arguments[2]))) {
      err << "quorvane defaults: no value for key '" << arguments[2] << "'\n";
      return kFailure;
    }
    context.defaults->removeValue(std::string(arguments[2]));
    return 0;
  }
  return usage(err, "defaults", "expected read [KEY], write KEY [TYPE] VALUE or delete KEY");
}

int runCache(Arguments arguments, const SubcommandContext& context, std::ostream& out,
             std::ostream& err) {
  AudioFormatCache cache(context.defaults, context.scheduler);
  const std::string_view verb = arguments.size() > 1 ? arguments[1] : "";
  if (verb == "list" && arguments.size() == 2) {
    for (const auto& [key, format] : cache.allFormats()) {
      out << key << "\t" << formatText(format.bitDepth, format.sampleRate) << '\n';
    }
    return 0;
  }
  if ((verb == "get" || verb == "forget") && arguments.size() == 3) {
    const std::string key(arguments[2]);
    const auto format = cache.getFormat(key);
    if (!format) {
      err << "quorvane cache: no format for '" << key << "'\n";
      return kFailure;
    }
    if (verb == "get") {
      out << formatText(format->bitDepth, format->sampleRate) << '\n';
    } else {
      cache.forgetFormat(key);
    }
    return 0;
  }
  return usage(err, "cache", "expected list, get KEY or forget KEY");
}

std::shared_ptr<SampleRateController> makeController(const SubcommandContext& context) {
  auto manager =
      std::make_shared<AudioDeviceManager>(context.hardware, context.scheduler, context.console);
  return SampleRateController::create(manager, context.scheduler, context.systemLog);
}

int runStatus(Arguments arguments, const SubcommandContext& context, std::ostream& out,
              std::ostream& err) {
  if (arguments.size() != 1) {
    return usage(err, "status", "takes no arguments");
  }
  auto controller = makeController(context);
  const auto& manager = controller->audioDeviceManager();
  out << "Default output device: " << manager->defaultOutputDeviceName().value() << " (id "
      << manager->defaultOutputDeviceId().value() << ")\n"
      << "Nominal sample rate: " << decimalText(controller->currentSampleRate().value()) << " Hz\n"
      << "Bit depth: " << controller->currentBitDepth().value() << '\n';
  return 0;
}

Task<void> setAndReport(std::shared_ptr<SampleRateController> controller, double rate,
                        std::optional<std::uint32_t> depth, std::string& error, bool& done) {
  try {
    co_await controller->setAudioFormat(rate, depth);
  } catch (const std::exception& e) {
    error = e.what();
  }
  done = true;
}

int runSet(Arguments arguments, const SubcommandContext& context, std::ostream& out,
           std::ostream& err) {
  if (arguments.size() < 2 || arguments.size() > 3) {
    return usage(err, "set", "expected RATE [BITS]");
  }
  const auto rate = numberOf(arguments[1]);
  if (!rate || *rate <= 0) {
    return usage(err, "set", "'" + std::string(arguments[1]) + "' is not a sample rate in Hz");
  }
  std::optional<std::uint32_t> depth;
  if (arguments.size() == 3) {
    const auto bits = integerOf(arguments[2]);
    if (!bits || *bits <= 0 || *bits > 64) {
      return usage(err, "set", "'" + std::string(arguments[2]) + "' is not a bit depth");
    }
    depth = static_cast<std::uint32_t>(*bits);
  }
  auto controller = makeController(context);
  std::string error;
  bool done = false;
  spawn(context.scheduler.main(), setAndReport(controller, *rate, depth, error, done));
  context.scheduler.advanceUntilIdle(std::chrono::seconds(10));
  if (!done || !error.empty()) {
    err << "quorvane set: the device did not change: " << (done ? error : "no answer") << '\n';
    return kFailure;
  }
  out << "Output set to " << decimalText(controller->currentSampleRate().value()) << " Hz, "
      << controller->currentBitDepth().value() << " bit\n";
  return 0;
}

}  // namespace

bool isSubcommand(std::string_view name) {
  return name == "status" || name == "set" || name == "cache" || name == "defaults";
}

int runSubcommand(Arguments arguments, const SubcommandContext& context, std::ostream& out,
                  std::ostream& err) {
  const std::string_view name = arguments.front();
  const struct {
    std::string_view name;
    std::string_view help;
    int (*run)(Arguments, const SubcommandContext&, std::ostream&, std::ostream&);
  } commands[] = {{"status", kStatusHelp, runStatus},
                  {"set", kSetHelp, runSet},
                  {"cache", kCacheHelp, runCache},
                  {"defaults", kDefaultsHelp, runDefaults}};
  for (const auto& command : commands) {
    if (command.name == name) {
      if (wantsHelp(arguments)) {
        out << command.help;
        return 0;
      }
      return command.run(arguments, context, out, err);
    }
  }
  return usage(err, name, "unknown command");
}

}  // namespace quorvane
