#pragma once

#include <string>
#include <string_view>

#include "ports/document_database.hpp"
#include "ports/http_response.hpp"

namespace quorvane::firestore_error {

/// Code names of failures the service did not name itself.
inline constexpr const char* kTransport = "transport";
inline constexpr const char* kHttp = "http";
inline constexpr const char* kInvalidResponse = "invalid-response";
inline constexpr const char* kInvalidArgument = "INVALID_ARGUMENT";
inline constexpr const char* kAborted = "ABORTED";
inline constexpr const char* kUnauthenticated = "UNAUTHENTICATED";

/// The error of an exchange that did not succeed. The code is the status name of the body's
/// {"error": {"status": ...}} when it has one, else "transport" (no response) or "http";
/// the message reads "<action> failed: HTTP <status>: <the service's message>". It is
/// transient where the service or the network is out of reach for now: no response, HTTP
/// 429 or 5xx, or a status that says so (UNAVAILABLE, DEADLINE_EXCEEDED, ABORTED,
/// RESOURCE_EXHAUSTED, INTERNAL).
DatabaseError fromResponse(const HttpResponse& response, std::string_view action);

/// Whether another writer got in the way, so that the whole transaction may be tried again.
bool isContention(const DatabaseError& error);

/// `text` with every occurrence of `secret` replaced, for texts that quote a request back.
std::string redacted(std::string text, std::string_view secret);

}  // namespace quorvane::firestore_error
