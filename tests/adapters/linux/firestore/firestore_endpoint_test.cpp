/*
 * Checks the addresses, document names and headers from which requests are built, for the real
 * service and for a local emulator. The configuration alone decides between the two: a set
 * emulator host changes scheme and host and withholds the key, while the path stays the same.
 */
#include "adapters/linux/firestore/firestore_endpoint.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

constexpr const char* kKey = "AIzaTestKey-123";

FirestoreConfig production() {
  return FirestoreConfig{"quorvane-prod", kKey, std::nullopt};
}

// Carries the key as well, so that its absence from a request can only be due to the emulator
// host.
FirestoreConfig emulator() {
  return FirestoreConfig{"quorvane-test", kKey, "127.0.0.1:8089"};
}

// Returns the value of the first header with exactly this name, case included, or std::nullopt
// when there is none.
std::optional<std::string> header(const HttpRequest& request, std::string_view name) {
  for (const auto& [headerName, value] : request.headers) {
    if (headerName == name) {
      return value;
    }
  }
  return std::nullopt;
}

TEST(FirestoreEndpointTest, AddressesTheServiceOrTheEmulator) {
  struct Case {
    FirestoreConfig config;
    std::string_view documentUrl;
    std::string_view commitUrl;
  };
  // The slash in the id has to become %2F, or the id would split into two path segments. Spaces
  // turn into %20, the bar into %7C and Ü into its two UTF-8 bytes, while the hyphen stays.
  const Case cases[] = {
      {production(),
       "https://firestore.googleapis.com/v1/projects/quorvane-prod/databases/(default)/"
       "documents/rates/Artist%20-%20Title%7C%C3%9Cber%2F2",
       "https://firestore.googleapis.com/v1/projects/quorvane-prod/databases/(default)/"
       "documents:commit"},
      {emulator(),
       "http://127.0.0.1:8089/v1/projects/quorvane-test/databases/(default)/"
       "documents/rates/Artist%20-%20Title%7C%C3%9Cber%2F2",
       "http://127.0.0.1:8089/v1/projects/quorvane-test/databases/(default)/documents:commit"},
  };
  for (const auto& [config, documentUrl, commitUrl] : cases) {
    const FirestoreEndpoint endpoint(config);
    EXPECT_EQ(endpoint.documentUrl("rates", "Artist - Title|Über/2"), documentUrl);
    EXPECT_EQ(endpoint.documentsMethodUrl("commit"), commitUrl);
  }
}

// Percent signs in a JSON body would be taken literally and name a different document.
TEST(FirestoreEndpointTest, NamesDocumentsInBodiesWithoutEncoding) {
  EXPECT_EQ(FirestoreEndpoint(production()).documentName("rates", "a b|Ü"),
            "projects/quorvane-prod/databases/(default)/documents/rates/a b|Ü");
}

TEST(FirestoreEndpointTest, SendsTheKeyInAHeaderToTheServiceOnly) {
  const HttpRequest toService = FirestoreEndpoint(production()).request("GET", "u");
  EXPECT_EQ(header(toService, "X-Goog-Api-Key"), kKey);
  EXPECT_EQ(header(toService, "Content-Type"), "application/json; charset=utf-8");

  const HttpRequest toEmulator = FirestoreEndpoint(emulator()).request("GET", "u");
  EXPECT_FALSE(header(toEmulator, "X-Goog-Api-Key"));
  // Searches every value, in case the key travels under another header name.
  for (const auto& [name, value] : toEmulator.headers) {
    EXPECT_EQ(value.find(kKey), std::string::npos) << name;
  }

  // Also covers passing the key as a "key=" query parameter, which must not happen.
  const FirestoreEndpoint endpoint(production());
  for (const auto& url :
       {endpoint.baseUrl(), endpoint.documentUrl("rates", "id"),
        endpoint.documentsMethodUrl("beginTransaction"), endpoint.documentName("rates", "id")}) {
    EXPECT_EQ(url.find(kKey), std::string::npos) << url;
    EXPECT_EQ(url.find("key="), std::string::npos) << url;
  }
}

// With an empty key the header is left out altogether, not sent with an empty value.
TEST(FirestoreEndpointTest, NoKeyHeaderWithoutAKey) {
  const HttpRequest request =
      FirestoreEndpoint(FirestoreConfig{"p", "", std::nullopt}).request("GET", "u");
  EXPECT_FALSE(header(request, "X-Goog-Api-Key"));
}

}  // namespace
}  // namespace quorvane
