#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "platform/defaults_store.hpp"

namespace quorvane::defaults_json {

/// How a typed value is written in the defaults file: booleans, integers, text as JSON
/// does; doubles always with a fraction or exponent; data as {"$data": base64}; a double
/// JSON cannot hold (nan, ±inf) as {"$double": "nan" | "inf" | "-inf"}.
nlohmann::json encode(const DefaultsValue& value);

/// The typed value of a member, or empty for JSON this store did not write (kept as is).
std::optional<DefaultsValue> decode(const nlohmann::json& json);

}  // namespace quorvane::defaults_json
