#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ports/defaults_store.hpp"

namespace quorvane::defaults_json {

/// How a typed value is written in the defaults file: booleans, integers, text as JSON
/// does; doubles always with a fraction or exponent; data as {"$data": base64}; a double
/// JSON cannot hold (nan, ±inf) as {"$double": "nan" | "inf" | "-inf"}.
/// The value as JSON text. Data is written straight from its base64 form, which needs no
/// escaping, so a large data value costs little more than its encoding.
std::string encode(const DefaultsValue& value);

/// A text as a JSON string literal; invalid UTF-8 is replaced rather than failing.
std::string quoted(const std::string& text);

/// The typed value of a member, or empty for JSON this store did not write (kept as is). A
/// binary JSON value is data, as `dataOfText` reads it.
std::optional<DefaultsValue> decode(const nlohmann::json& json);

/// The data of a value's text exactly as `encode` writes data, read without a JSON parser
/// (data values are the large ones); empty for any other text.
std::optional<Data> dataOfText(std::string_view text);

}  // namespace quorvane::defaults_json
