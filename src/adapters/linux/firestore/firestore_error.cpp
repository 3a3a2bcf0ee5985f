/*
 * Turns a failed exchange into a DatabaseError in layers: a transport failure returns at once,
 * otherwise the HTTP status gives a default error that the response body may then refine. The code
 * string decides more than the text does, since the transient flag and isContention both depend on
 * it. Success is not checked for, so a 200 passed in would also come back as an error.
 */
#include "adapters/linux/firestore/firestore_error.hpp"

#include <nlohmann/json.hpp>

namespace quorvane::firestore_error {
namespace {

// Error messages go into log lines: a service message longer than this is cut.
constexpr std::size_t kMaximumMessageLength = 300;

std::string shortened(std::string text) {
  if (text.size() > kMaximumMessageLength) {
    text.resize(kMaximumMessageLength);
    text += "...";
  }
  return text;
}

constexpr long kTooManyRequests = 429;
constexpr long kFirstServerError = 500;

bool isTransientStatus(const std::string& code) {
  for (const char* transient :
       {"UNAVAILABLE", "DEADLINE_EXCEEDED", kAborted, "RESOURCE_EXHAUSTED", "INTERNAL"}) {
    if (code == transient) {
      return true;
    }
  }
  return false;
}

}  // namespace

DatabaseError fromResponse(const HttpResponse& response, std::string_view action) {
  const std::string prefix = std::string(action) + " failed: ";
  if (!response.arrived()) {
    return {kTransport, prefix + shortened(response.transportError), true};
  }
  DatabaseError error{kHttp, prefix + "HTTP " + std::to_string(response.status),
                      response.status == kTooManyRequests || response.status >= kFirstServerError};
  // With exceptions turned off, a body that is not JSON, such as a proxy's HTML page, parses to a
  // discarded value. That is no object, so the HTTP default stands.
  const auto body = nlohmann::json::parse(response.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    const auto& details = body["error"];
    if (auto status = details.find("status"); status != details.end() && status->is_string()) {
      error.code = status->get<std::string>();
    }
    if (auto message = details.find("message");
        message != details.end() && message->is_string() && !message->empty()) {
      error.message += ": " + shortened(message->get<std::string>());
    }
  }
  // The status name can only add to the verdict: HTTP 409 alone is not transient, but with ABORTED
  // it is.
  error.transient = error.transient || isTransientStatus(error.code);
  return error;
}

bool isContention(const DatabaseError& error) {
  return error.code == kAborted;
}

std::string redacted(std::string text, std::string_view secret) {
  // An empty secret is found at every position, so the loop below would never end.
  if (secret.empty()) {
    return text;
  }
  constexpr std::string_view kMask = "[api key]";
  // The search resumes after the inserted mask, so a secret that occurs in the mask itself, such
  // as "key", is not replaced again without end.
  for (auto at = text.find(secret); at != std::string::npos;
       at = text.find(secret, at + kMask.size())) {
    text.replace(at, secret.size(), kMask);
  }
  return text;
}

}  // namespace quorvane::firestore_error
