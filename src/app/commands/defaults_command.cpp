/*
 * Lists, reads, writes and deletes the user's stored settings from the terminal. `runDefaults`
 * picks the action by the verb and the number of arguments, with the command's own name counted as
 * argument 0. On a write, `typedValue` turns the text into a typed value before the store is
 * opened; on a read, `valueText` and `typeName` turn it back into words. Reads open the store
 * read-only, and changes open it for writing and end in `storeChanges`, whose status becomes the
 * command's.
 */
#include "app/commands/defaults_command.hpp"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>

#include "app/commands/command_support.hpp"
#include "core/formats/decimal_text.hpp"
#include "support/base64.hpp"

namespace quorvane {
namespace {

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

constexpr std::string_view kDefaultsWriteHelp =
    "Usage: quorvane defaults write KEY [-bool|-int|-float|-string|-data] VALUE\n"
    "Stores VALUE under KEY with the type given: -bool (true/false, yes/no, 1/0), -int,\n"
    "-float, -string (the default) or -data (base64). Exits with 1 when the change could not\n"
    "be stored. A '--' before VALUE stores a text that starts with '-'.\n";

constexpr std::string_view kDefaultsDeleteHelp =
    "Usage: quorvane defaults delete KEY\n"
    "Removes KEY from the stored settings; exits with 1 when there is none or the change\n"
    "could not be stored.\n";

std::optional<bool> booleanOf(std::string_view text) {
  // Only these exact spellings count. "True" or "Yes" in mixed case matches neither list and ends
  // as none, which the caller reports as a wrong value.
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
  // Indexed by the position of the held type in `DefaultsValue`, so the names must stand in the
  // order of the variant's alternatives and grow with them.
  static constexpr const char* kNames[] = {"bool", "int", "float", "string", "data"};
  return kNames[value.index()];
}

std::string valueText(const DefaultsValue& value) {
  // One overload for each type a setting can hold. Booleans and data are printed in forms that
  // `typedValue` reads again: "true" or "false", and base64.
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
  // Reached by a text that does not fit its type, such as "abc" for -int, and by a type that is
  // not known, such as "-date". Both give the same message in `runDefaults`.
  return std::nullopt;
}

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
    // A key that is missing is a failure with a message on `err`, so a script can tell it from a
    // stored empty string, which prints an empty line and exits with 0.
    const auto value = defaults->value(std::string(arguments[2]));
    if (!value) {
      err << "quorvane defaults: no value for key '" << arguments[2] << "'\n";
      return kFailureStatus;
    }
    out << valueText(*value) << '\n';
    return 0;
  }
  if (verb == "write" && (arguments.size() == 4 || arguments.size() == 5)) {
    // With four arguments, "defaults write KEY 5", the value is stored as the string "5". With
    // five, "defaults write KEY -int 5", argument 3 is the type and the value is the integer 5.
    // The value is the last argument in both.
    const std::string_view type = arguments.size() == 5 ? arguments[3] : "-string";
    const std::string_view text = arguments.back();
    // Checked before the store is opened for writing, so a value that does not fit ends as a usage
    // error with the settings untouched.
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
    // Looked up first so that deleting an absent key is told as a failure and nothing is flushed.
    if (!defaults->value(key)) {
      err << "quorvane defaults: no value for key '" << key << "'\n";
      return kFailureStatus;
    }
    defaults->removeValue(key);
    return storeChanges(*defaults, "defaults", "the removal of '" + key + "'", err);
  }
  return usageError(err, "defaults", "expected read [KEY], write KEY [TYPE] VALUE or delete KEY");
}

}  // namespace

const Subcommand& defaultsCommand() {
  static const Subcommand kCommand{
      "defaults",
      kDefaultsHelp,
      {{"read", kDefaultsReadHelp}, {"write", kDefaultsWriteHelp}, {"delete", kDefaultsDeleteHelp}},
      runDefaults};
  return kCommand;
}

}  // namespace quorvane
