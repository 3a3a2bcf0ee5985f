/*
 * Turns typed values into JSON text and back. Kinds that JSON has no form for become one-member
 * objects whose key is a tag, which decode hands to decodeTagged. Data can also be read back by
 * dataOfText, which matches the exact bytes encode writes and so needs no JSON parser. The spacing
 * and the tag used by those two must therefore change together.
 */
#include "adapters/linux/config/defaults_json_codec.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "support/base64.hpp"

namespace quorvane::defaults_json {
namespace {

constexpr const char* kDataTag = "$data";
constexpr const char* kDoubleTag = "$double";

std::string encodeDouble(double value) {
  if (std::isfinite(value)) {
    // dump() keeps a fraction or exponent, so 2.0 is written as 2.0 and comes back as a double,
    // not as the integer 2.
    return nlohmann::json(value).dump();
  }
  // NaN is tested first: NaN > 0 is false, so it would otherwise be written as "-inf".
  const char* name = std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  return nlohmann::json{{kDoubleTag, name}}.dump();
}

std::optional<DefaultsValue> decodeTagged(const nlohmann::json& object) {
  // A tagged value has exactly one member; a larger object yields empty even if one of its keys is
  // a tag.
  if (object.size() != 1) {
    return std::nullopt;
  }
  if (auto data = object.find(kDataTag); data != object.end() && data->is_string()) {
    if (auto bytes = base64::decode(data->get_ref<const std::string&>())) {
      return DefaultsValue(std::move(*bytes));
    }
    return std::nullopt;
  }
  if (auto name = object.find(kDoubleTag); name != object.end() && name->is_string()) {
    const auto& text = name->get_ref<const std::string&>();
    if (text == "nan") {
      return DefaultsValue(std::numeric_limits<double>::quiet_NaN());
    }
    if (text == "inf" || text == "-inf") {
      const double infinity = std::numeric_limits<double>::infinity();
      return DefaultsValue(text == "inf" ? infinity : -infinity);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string quoted(const std::string& text) {
  // With the default error handler, dump would throw on invalid UTF-8.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string encode(const DefaultsValue& value) {
  struct Encoder {
    std::string operator()(bool v) const { return v ? "true" : "false"; }
    std::string operator()(std::int64_t v) const { return std::to_string(v); }
    std::string operator()(double v) const { return encodeDouble(v); }
    std::string operator()(const std::string& v) const { return quoted(v); }
    std::string operator()(const Data& v) const {
      // Built in place: a large value is not copied again and again.
      std::string text = base64::encode(v);
      text.insert(0, std::string("{\"") + kDataTag + "\": \"");
      text += "\"}";
      return text;
    }
  };
  return std::visit(Encoder{}, value);
}

std::optional<DefaultsValue> decode(const nlohmann::json& json) {
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      return DefaultsValue(json.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return DefaultsValue(json.get<std::int64_t>());
    // The parser reports non-negative integers as unsigned, so a plain 5 arrives here. Values up
    // to 9223372036854775807 fit; a larger one would turn negative in the cast, so it yields
    // empty.
    case nlohmann::json::value_t::number_unsigned: {
      const auto unsignedValue = json.get<std::uint64_t>();
      if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::nullopt;
      }
      return DefaultsValue(static_cast<std::int64_t>(unsignedValue));
    }
    case nlohmann::json::value_t::number_float:
      return DefaultsValue(json.get<double>());
    case nlohmann::json::value_t::string:
      return DefaultsValue(json.get<std::string>());
    case nlohmann::json::value_t::object:
      return decodeTagged(json);
    case nlohmann::json::value_t::binary:
      return DefaultsValue(Data(json.get_binary().begin(), json.get_binary().end()));
    // Null and arrays end here; encode writes neither.
    default:
      return std::nullopt;
  }
}

std::optional<Data> dataOfText(std::string_view text) {
  const std::string prefix = std::string("{\"") + kDataTag + "\": \"";
  constexpr std::string_view kSuffix = "\"}";
  // The length is checked first so that prefix and suffix cannot overlap and the subtraction below
  // cannot wrap. For {"$data": "AQID"}, 17 characters less 11 and 2 leave the 4 of base64.
  if (text.size() < prefix.size() + kSuffix.size() || !text.starts_with(prefix) ||
      !text.ends_with(kSuffix)) {
    return std::nullopt;
  }
  // Canonical base64 has no quote or backslash: the whole is one JSON string.
  return base64::decode(text.substr(prefix.size(), text.size() - prefix.size() - kSuffix.size()));
}

}  // namespace quorvane::defaults_json
