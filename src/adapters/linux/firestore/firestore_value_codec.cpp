/*
 * Translates between DocumentValue and the tagged JSON of Firestore's REST API, where a value is
 * an object with one member whose key names its kind. Encoding dispatches on the variant's
 * alternative and throws for what cannot be written; decoding dispatches on the key and reports
 * trouble as an UnsupportedValue instead of throwing. A write needs both encodeFields and
 * requestTimeTransforms over the same fields, as each takes the ones the other leaves out.
 */
#include "adapters/linux/firestore/firestore_value_codec.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "adapters/linux/firestore/rfc3339.hpp"

namespace quorvane::firestore_json {
namespace {

constexpr const char* kNull = "nullValue";
constexpr const char* kBoolean = "booleanValue";
constexpr const char* kInteger = "integerValue";
constexpr const char* kDouble = "doubleValue";
constexpr const char* kString = "stringValue";
constexpr const char* kTimestamp = "timestampValue";
constexpr const char* kArray = "arrayValue";
constexpr const char* kMap = "mapValue";

// The API writes doubles that JSON numbers cannot hold as these strings.
constexpr std::string_view kNotANumber = "NaN";
constexpr std::string_view kInfinity = "Infinity";
constexpr std::string_view kNegativeInfinity = "-Infinity";

// The JSON library would write NaN and the infinities as null, which would lose the value, so they
// leave as strings that decodeDouble recognises.
nlohmann::json encodeDouble(double value) {
  if (std::isnan(value)) {
    return kNotANumber;
  }
  if (std::isinf(value)) {
    return value > 0 ? kInfinity : kNegativeInfinity;
  }
  return value;
}

std::optional<std::int64_t> decodeInteger(const nlohmann::json& json) {
  if (json.is_string()) {
    return parseInteger(json.get_ref<const std::string&>());
  }
  // The JSON mapping of protocol buffers also allows a plain number.
  if (json.is_number_integer() && !json.is_number_unsigned()) {
    return json.get<std::int64_t>();
  }
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
    // Without this bound 9223372036854775808, one above the signed maximum, would wrap to a
    // negative number; it gives no value instead.
    if (value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(value);
    }
  }
  return std::nullopt;
}

std::optional<double> decodeDouble(const nlohmann::json& json) {
  if (json.is_number()) {
    return json.get<double>();
  }
  if (!json.is_string()) {
    return std::nullopt;
  }
  const auto& text = json.get_ref<const std::string&>();
  if (text == kNotANumber) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  if (text == kInfinity) {
    return std::numeric_limits<double>::infinity();
  }
  if (text == kNegativeInfinity) {
    return -std::numeric_limits<double>::infinity();
  }
  return std::nullopt;
}

/// An array of strings only ({"values": [...]}, the member absent when it is empty).
DocumentValue decodeTexts(const nlohmann::json& json) {
  // One element that does not fit makes the whole array unsupported. A shortened list would look
  // complete to the caller and could be written back, losing the rest.
  const UnsupportedValue unsupported{kArray};
  if (!json.is_object()) {
    return unsupported;
  }
  DocumentTexts texts;
  const auto values = json.find("values");
  if (values == json.end()) {
    return texts;
  }
  if (!values->is_array()) {
    return unsupported;
  }
  for (const auto& value : *values) {
    const auto text = value.is_object() ? value.find(kString) : value.end();
    // The size test alone is not enough, as a bare string or number also has size 1; for those the
    // iterator is already the end. The end test must come before the type test, which dereferences
    // it.
    if (value.size() != 1 || text == value.end() || !text->is_string()) {
      return unsupported;
    }
    texts.push_back(text->get<std::string>());
  }
  return texts;
}

/// A map of integers only ({"fields": {...}}, the member absent when it is empty).
DocumentValue decodeCounts(const nlohmann::json& json) {
  const UnsupportedValue unsupported{kMap};
  if (!json.is_object()) {
    return unsupported;
  }
  DocumentCounts counts;
  const auto fields = json.find("fields");
  if (fields == json.end()) {
    return counts;
  }
  if (!fields->is_object()) {
    return unsupported;
  }
  for (const auto& [name, value] : fields->items()) {
    const auto integer = value.is_object() ? value.find(kInteger) : value.end();
    // Either form that decodeInteger takes is accepted, so {"integerValue": "7"} and
    // {"integerValue": 7} both count as 7. A second member beside it makes the map unsupported.
    const auto decoded =
        value.size() == 1 && integer != value.end() ? decodeInteger(*integer) : std::nullopt;
    if (!decoded) {
      return unsupported;
    }
    counts.emplace(name, *decoded);
  }
  return counts;
}

/// The value of one kind; UnsupportedValue naming the kind when the system does not use it
/// or its JSON does not fit the C++ type.
DocumentValue decodeKind(const std::string& kind, const nlohmann::json& json) {
  // Made up front because nearly every branch falls back to it, which keeps the kind's name for
  // whoever reports the field.
  const UnsupportedValue unsupported{kind};
  if (kind == kNull) {
    return nullptr;
  }
  if (kind == kBoolean) {
    return json.is_boolean() ? DocumentValue(json.get<bool>()) : unsupported;
  }
  if (kind == kInteger) {
    const auto integer = decodeInteger(json);
    return integer ? DocumentValue(*integer) : unsupported;
  }
  if (kind == kDouble) {
    const auto number = decodeDouble(json);
    return number ? DocumentValue(*number) : unsupported;
  }
  if (kind == kString) {
    return json.is_string() ? DocumentValue(json.get<std::string>()) : unsupported;
  }
  // A timestamp that is not a string skips this branch, matches no later kind and ends at the
  // final return as unsupported.
  if (kind == kTimestamp && json.is_string()) {
    const auto instant = rfc3339::parse(json.get_ref<const std::string&>());
    return instant ? DocumentValue(*instant) : unsupported;
  }
  if (kind == kArray) {
    return decodeTexts(json);
  }
  if (kind == kMap) {
    return decodeCounts(json);
  }
  return unsupported;
}

/// A field's name as a field path: as it is when it is letters, digits and underscores not
/// starting with a digit, else quoted in backticks.
std::string fieldPath(const std::string& name) {
  // The casts to unsigned char are required: the character functions are undefined for negative
  // values, which bytes of UTF-8 text can be where char is signed. An empty name is not plain, so
  // front() is never called on it.
  const bool plain = !name.empty() && std::isdigit(static_cast<unsigned char>(name.front())) == 0 &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
                     });
  if (plain) {
    return name;
  }
  std::string quoted(1, '`');
  for (const char c : name) {
    // Both characters are escaped, since a bare backtick would end the quoting early and a bare
    // backslash would escape what follows. The name a`b becomes `a\`b`, and first-name only gains
    // the surrounding backticks.
    if (c == '`' || c == '\\') {
      quoted += '\\';
    }
    quoted += c;
  }
  quoted += '`';
  return quoted;
}

}  // namespace

nlohmann::json encodeValue(const DocumentValue& value) {
  // Each overload returns a one-member object: the library reads a braced list of key and value
  // pairs as an object.
  struct Encoder {
    nlohmann::json operator()(std::nullptr_t) const { return {{kNull, nullptr}}; }
    nlohmann::json operator()(bool v) const { return {{kBoolean, v}}; }
    // Integers travel as decimal strings, because a JSON reader that holds numbers as doubles is
    // exact only up to 2^53.
    nlohmann::json operator()(std::int64_t v) const { return {{kInteger, std::to_string(v)}}; }
    nlohmann::json operator()(double v) const { return {{kDouble, encodeDouble(v)}}; }
    nlohmann::json operator()(const std::string& v) const { return {{kString, v}}; }
    nlohmann::json operator()(DocumentTimestamp v) const {
      return {{kTimestamp, rfc3339::format(v)}};
    }
    nlohmann::json operator()(const UnsupportedValue& v) const {
      throw std::invalid_argument("a value of type " + (v.type.empty() ? "unknown" : v.type) +
                                  " cannot be written");
    }
    nlohmann::json operator()(RequestTime /*v*/) const {
      throw std::invalid_argument("the request's time is set by the service, in a transform");
    }
    nlohmann::json operator()(const DocumentTexts& v) const {
      // Starting from an explicit array keeps an empty list as [], where a default-constructed
      // json would be written as null. The map overload starts from an object for the same reason.
      auto values = nlohmann::json::array();
      for (const std::string& text : v) {
        values.push_back({{kString, text}});
      }
      return {{kArray, {{"values", std::move(values)}}}};
    }
    nlohmann::json operator()(const DocumentCounts& v) const {
      auto fields = nlohmann::json::object();
      for (const auto& [name, count] : v) {
        fields[name] = {{kInteger, std::to_string(count)}};
      }
      return {{kMap, {{"fields", std::move(fields)}}}};
    }
  };
  return std::visit(Encoder{}, value);
}

DocumentValue decodeValue(const nlohmann::json& value) {
  if (!value.is_object() || value.size() != 1) {
    // With several members the first key stands in for the kind; an empty object or a non-object
    // leaves the kind empty, which encodeValue later words as "unknown".
    return UnsupportedValue{value.is_object() && !value.empty() ? value.begin().key() : ""};
  }
  const auto member = value.begin();
  return decodeKind(member.key(), member.value());
}

nlohmann::json encodeFields(const DocumentFields& fields) {
  auto encoded = nlohmann::json::object();
  for (const auto& [name, value] : fields) {
    if (std::holds_alternative<RequestTime>(value)) {
      continue;  // see requestTimeTransforms
    }
    try {
      encoded[name] = encodeValue(value);
    } catch (const std::invalid_argument& error) {
      // Rethrown with the field's name in front, as encodeValue knows only the value.
      throw std::invalid_argument("field \"" + name + "\": " + error.what());
    }
  }
  return encoded;
}

nlohmann::json requestTimeTransforms(const DocumentFields& fields) {
  auto transforms = nlohmann::json::array();
  for (const auto& [name, value] : fields) {
    if (std::holds_alternative<RequestTime>(value)) {
      // The name is a JSON key in encodeFields but a path here, where a dot would separate levels,
      // hence the quoting by fieldPath.
      transforms.push_back({{"fieldPath", fieldPath(name)}, {"setToServerValue", "REQUEST_TIME"}});
    }
  }
  return transforms;
}

DocumentFields decodeFields(const nlohmann::json& fields) {
  DocumentFields decoded;
  if (!fields.is_object()) {
    return decoded;
  }
  for (const auto& [name, value] : fields.items()) {
    // A field that cannot be decoded stays in the result as an UnsupportedValue, so callers can
    // tell it from an absent one.
    decoded.emplace(name, decodeValue(value));
  }
  return decoded;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // from_chars stops at the first character it cannot use, so "12a" parses as 12 and is refused
  // only because stop is not the end. A leading space or '+' and a number beyond 64 bits are
  // reported through the error.
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace quorvane::firestore_json
