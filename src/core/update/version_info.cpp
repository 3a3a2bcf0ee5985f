/*
 * Decodes the JSON text of an update reply into a VersionInfo, or into a message saying what
 * stopped it. Two early checks turn away text that is no JSON object. After that the typed readers
 * each fetch one member through a shared lookup and throw DecodingError at the first problem,
 * which parseVersionInfo catches, so a bad reply reaches the caller as a value and not as an
 * exception.
 */
#include "core/update/version_info.hpp"

#include <cstdint>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvane {
namespace {

using nlohmann::json;

/// Why decoding stopped; thrown inside this file only.
struct DecodingError {
  std::string description;
};

// The reference points into `object` and must not outlive it.
const json& member(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end()) {
    throw DecodingError{std::string("missing member \"") + name + "\""};
  }
  return *found;
}

[[noreturn]] void wrongType(const char* name, const char* expected, const json& value) {
  throw DecodingError{std::string("member \"") + name + "\" is not " + expected + " (it is " +
                      value.type_name() + ")"};
}

std::string stringMember(const json& object, const char* name) {
  const json& value = member(object, name);
  if (!value.is_string()) {
    wrongType(name, "a string", value);
  }
  return value.get<std::string>();
}

std::int64_t integerMember(const json& object, const char* name) {
  const json& value = member(object, name);
  // Unsigned is tested first because is_number_integer is also true for unsigned values, and
  // 9223372036854775808 would turn negative in the signed read below. A number written as 24.0 is
  // a float and fails both tests.
  if (value.is_number_unsigned()) {
    const auto unsignedValue = value.get<std::uint64_t>();
    if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      throw DecodingError{std::string("member \"") + name + "\" is too large"};
    }
    return static_cast<std::int64_t>(unsignedValue);
  }
  if (!value.is_number_integer()) {
    wrongType(name, "an integer", value);
  }
  return value.get<std::int64_t>();
}

bool booleanMember(const json& object, const char* name) {
  const json& value = member(object, name);
  if (!value.is_boolean()) {
    wrongType(name, "a boolean", value);
  }
  return value.get<bool>();
}

}  // namespace

VersionInfoParse parseVersionInfo(std::string_view body) {
  // With exceptions off, a syntax error gives a discarded value instead of a throw.
  const json reply = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_discarded()) {
    return {std::nullopt, "the reply is not JSON"};
  }
  if (!reply.is_object()) {
    return {std::nullopt,
            std::string("the reply is not a JSON object (it is ") + reply.type_name() + ")"};
  }
  try {
    VersionInfo info;
    // The order of these reads decides which problem is reported: a reply lacking both version and
    // build names only version.
    info.version = stringMember(reply, "version");
    info.build = integerMember(reply, "build");
    info.minimumOS = stringMember(reply, "minimumOS");
    info.releaseDate = stringMember(reply, "releaseDate");
    info.downloadURL = stringMember(reply, "downloadURL");
    info.forceUpdate = booleanMember(reply, "forceUpdate");
    return {std::move(info), {}};
  } catch (const DecodingError& error) {
    return {std::nullopt, error.description};
  }
}

}  // namespace quorvane
