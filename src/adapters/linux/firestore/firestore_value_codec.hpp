#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ports/document_database.hpp"

namespace quorvane::firestore_json {

/// A field value in the REST API's JSON form: {"integerValue": "42"}, {"doubleValue": 1.5},
/// {"doubleValue": "NaN"}, {"timestampValue": "...Z"}, ... Throws std::invalid_argument for an
/// UnsupportedValue, whose contents were never read and so cannot be written back, and for a
/// RequestTime, which is no value but a transform.
nlohmann::json encodeValue(const DocumentValue& value);

/// The typed value of a REST value object. Kinds the system does not use, and values of a
/// known kind that do not fit their C++ type (an integer beyond 64 bits, a timestamp outside
/// the clock's range), come back as UnsupportedValue naming the kind.
DocumentValue decodeValue(const nlohmann::json& value);

/// A document's "fields" member, without the fields that take the request's time (see
/// requestTimeTransforms); throws std::invalid_argument naming the field that cannot be
/// written.
nlohmann::json encodeFields(const DocumentFields& fields);
/// A write's "updateTransforms" that set each RequestTime field to the service's time of the
/// request; empty where there is none.
nlohmann::json requestTimeTransforms(const DocumentFields& fields);
/// The fields of a "fields" member; anything but an object gives no fields.
DocumentFields decodeFields(const nlohmann::json& fields);

/// A 64-bit integer in the decimal form the API uses: an optional '-' and digits only.
std::optional<std::int64_t> parseInteger(std::string_view text);

}  // namespace quorvane::firestore_json
