/*
 * Translates between DocumentFields and the REST API's JSON, where a value is an object with one
 * member whose key names the kind. Writing splits a document in two: encodeFields emits the
 * ordinary values and requestTimeTransforms the RequestTime ones, so a write needs both results
 * from the same fields. Reading turns a value it cannot represent into an UnsupportedValue, and
 * writing one throws, so data that was not understood is refused rather than written back wrongly.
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

// The API writes doubles that JSON numbers cannot hold as these strings.
constexpr std::string_view kNotANumber = "NaN";
constexpr std::string_view kInfinity = "Infinity";
constexpr std::string_view kNegativeInfinity = "-Infinity";

// nlohmann::json would print NaN and the infinities as null, so they leave here as the strings
// that decodeDouble turns back.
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
  // The parser stores non-negative numbers as unsigned, so a plain 42 comes through here too.
  // 9223372036854775807 passes; 9223372036854775808 comes back empty instead of wrapping to a
  // negative number.
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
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

/// The value of one known kind, or empty when its JSON does not fit the C++ type.
std::optional<DocumentValue> decodeKind(const std::string& kind, const nlohmann::json& json) {
  // The key alone decides a null; its JSON is not looked at.
  if (kind == kNull) {
    return DocumentValue(nullptr);
  }
  if (kind == kBoolean) {
    return json.is_boolean() ? std::optional<DocumentValue>(json.get<bool>()) : std::nullopt;
  }
  if (kind == kInteger) {
    const auto integer = decodeInteger(json);
    return integer ? std::optional<DocumentValue>(*integer) : std::nullopt;
  }
  if (kind == kDouble) {
    const auto number = decodeDouble(json);
    return number ? std::optional<DocumentValue>(*number) : std::nullopt;
  }
  if (kind == kString) {
    return json.is_string() ? std::optional<DocumentValue>(json.get<std::string>()) : std::nullopt;
  }
  if (kind == kTimestamp && json.is_string()) {
    const auto instant = rfc3339::parse(json.get_ref<const std::string&>());
    return instant ? std::optional<DocumentValue>(*instant) : std::nullopt;
  }
  // Reached by kinds not listed above, such as maps and arrays, and by a timestamp that is no
  // string.
  return std::nullopt;
}

/// A field's name as a field path: as it is when it is letters, digits and underscores not
/// starting with a digit, else quoted in backticks.
std::string fieldPath(const std::string& name) {
  // The emptiness test must come first: front() needs a character, and all_of would accept an
  // empty name. The casts keep bytes above 127 from reaching the character tests as negative
  // numbers, which is undefined behaviour.
  const bool plain = !name.empty() && std::isdigit(static_cast<unsigned char>(name.front())) == 0 &&
                     std::all_of(name.begin(), name.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
                     });
  if (plain) {
    return name;
  }
  std::string quoted(1, '`');
  for (const char c : name) {
    // Escaping keeps the name's own characters from ending the quotes: a`b becomes `a\`b`.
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
  struct Encoder {
    // The doubled braces make an object with one member; a single pair would make an array of two
    // elements.
    nlohmann::json operator()(std::nullptr_t) const { return {{kNull, nullptr}}; }
    nlohmann::json operator()(bool v) const { return {{kBoolean, v}}; }
    // Sent as text because a reader that holds JSON numbers as doubles rounds beyond 2^53:
    // 9007199254740993 would arrive as 9007199254740992.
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
  };
  return std::visit(Encoder{}, value);
}

DocumentValue decodeValue(const nlohmann::json& value) {
  // A value has exactly one member. An object with several is named by its first key; an empty
  // object or a non-object gets an empty type, which encodeValue reports as "unknown".
  if (!value.is_object() || value.size() != 1) {
    return UnsupportedValue{value.is_object() && !value.empty() ? value.begin().key() : ""};
  }
  const auto member = value.begin();
  if (auto decoded = decodeKind(member.key(), member.value())) {
    return std::move(*decoded);
  }
  return UnsupportedValue{member.key()};
}

nlohmann::json encodeFields(const DocumentFields& fields) {
  // Starting from an object makes a document without ordinary fields encode as {} and not as null.
  auto encoded = nlohmann::json::object();
  for (const auto& [name, value] : fields) {
    if (std::holds_alternative<RequestTime>(value)) {
      continue;  // see requestTimeTransforms
    }
    try {
      encoded[name] = encodeValue(value);
    } catch (const std::invalid_argument& error) {
      // encodeValue knows only the value, so the field's name is added here.
      throw std::invalid_argument("field \"" + name + "\": " + error.what());
    }
  }
  return encoded;
}

nlohmann::json requestTimeTransforms(const DocumentFields& fields) {
  auto transforms = nlohmann::json::array();
  for (const auto& [name, value] : fields) {
    if (std::holds_alternative<RequestTime>(value)) {
      // Unlike the plain JSON keys of encodeFields, a field path gives a dot a meaning, so a field
      // named a.b has to be quoted to stay one field.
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
    decoded.emplace(name, decodeValue(value));
  }
  return decoded;
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no leading space or '+' and stops at the first character that does not fit:
  // "42x" gives 42 with stop short of end and is refused. A number beyond 64 bits sets error
  // rather than wrapping.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return value;
}

}  // namespace quorvane::firestore_json
