/*
 * Turns collection and document names into Firestore resource names, URLs and ready-made requests.
 * The constructor settles whether the emulator or the real service is addressed, and the base URL,
 * key and authorization it stores then shape what the other methods build. The object sends
 * nothing itself, and its methods leave its state unchanged.
 */
#include "adapters/linux/firestore/firestore_endpoint.hpp"

#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/linux/firestore/url_encoding.hpp"
#include "support/base64.hpp"

namespace quorvane {
namespace {

// Appended with `+=` below, because `std::string` has no `operator+` for a string view before
// C++26.
constexpr std::string_view kDatabaseDocuments = "/databases/(default)/documents";

/// base64url without padding, as tokens spell their parts.
std::string base64Url(std::string_view text) {
  std::string encoded = base64::encode(base64::Bytes(text.begin(), text.end()));
  for (char& c : encoded) {
    // Swaps the two characters of standard base64 that have a meaning of their own in URLs.
    c = c == '+' ? '-' : c == '/' ? '_' : c;
  }
  // The single byte "a" encodes to "YQ==" and leaves here as "YQ".
  while (!encoded.empty() && encoded.back() == '=') {
    encoded.pop_back();
  }
  return encoded;
}

}  // namespace

FirestoreEndpoint::FirestoreEndpoint(const FirestoreConfig& config)
    : baseUrl_(config.usesEmulator() ? "http://" + *config.emulatorHost + "/v1/"
                                     : std::string(kProductionBaseUrl)),
      projectId_(config.projectId),
      // The emulator takes no key, and should never be handed a real one.
      apiKey_(config.usesEmulator() ? std::string() : config.apiKey),
      authorization_(config.usesEmulator() ? "Bearer " + emulatorIdToken(config.projectId)
                                           : std::string()) {}

// Builds an unsigned token for the emulator: the header names the algorithm "none", and the
// project id appears in both issuer and audience.
std::string FirestoreEndpoint::emulatorIdToken(std::string_view projectId) {
  const std::string project(projectId);
  const nlohmann::json header{{"alg", "none"}, {"typ", "JWT"}};
  // Valid from long ago to far ahead: the emulator checks the times as the service does.
  const nlohmann::json claims{{"iss", "https://securetoken.google.com/" + project},
                              {"aud", project},
                              {"sub", "quorvane-emulator-user"},
                              {"user_id", "quorvane-emulator-user"},
                              {"iat", 1'000'000'000},
                              {"auth_time", 1'000'000'000},
                              {"exp", 4'000'000'000},
                              {"firebase", {{"sign_in_provider", "anonymous"}}}};
  // A token has three parts separated by dots; the final dot stays although the signature after it
  // is empty.
  return base64Url(header.dump()) + "." + base64Url(claims.dump()) + ".";
}

// The plain resource name, for use inside JSON bodies. Nothing is percent-encoded, unlike in
// `documentUrl`, so the two are not interchangeable.
std::string FirestoreEndpoint::documentName(std::string_view collection,
                                            std::string_view documentId) const {
  std::string name = "projects/" + projectId_;
  name += kDatabaseDocuments;
  name += '/';
  name += collection;
  name += '/';
  name += documentId;
  return name;
}

std::string FirestoreEndpoint::documentUrl(std::string_view collection,
                                           std::string_view documentId) const {
  std::string url = baseUrl_ + "projects/" + url_encoding::percentEncode(projectId_);
  url += kDatabaseDocuments;
  url += '/';
  // Each segment is encoded separately, so that the slashes between them remain separators.
  url += url_encoding::percentEncode(collection);
  url += '/';
  url += url_encoding::percentEncode(documentId);
  return url;
}

std::string FirestoreEndpoint::documentsMethodUrl(std::string_view method) const {
  std::string url = baseUrl_ + "projects/" + url_encoding::percentEncode(projectId_);
  url += kDatabaseDocuments;
  // Methods on the documents root follow a colon, not a slash: "commit" gives a URL ending in
  // "/documents:commit".
  url += ':';
  url += method;
  return url;
}

HttpRequest FirestoreEndpoint::request(std::string method, std::string url,
                                       std::string body) const {
  HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers.emplace_back("Content-Type", "application/json; charset=utf-8");
  request.headers.emplace_back("Accept", "application/json");
  // The key goes in a header and so stays out of the URL. It is empty for the emulator, and the
  // header is then omitted.
  if (!apiKey_.empty()) {
    request.headers.emplace_back(kApiKeyHeader, apiKey_);
  }
  // Set only for the emulator; for the real service, a signed-in client adds this header itself.
  if (!authorization_.empty()) {
    request.headers.emplace_back("Authorization", authorization_);
  }
  return request;
}

}  // namespace quorvane
