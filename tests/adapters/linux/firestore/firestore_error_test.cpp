/*
 * Checks how a failed HTTP exchange becomes an error with a short code for programs and a message
 * for people, and how secrets are removed from text. Retry decisions rest on the code, so a wrong
 * one would repeat hopeless requests or give up on a passing conflict.
 */
#include "adapters/linux/firestore/firestore_error.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

// The code is "transport" when no answer came (status 0), otherwise the service's status string,
// and "http" when the body has none. The message starts with the caller's description and adds the
// HTTP status and the service's message as far as they exist.
TEST(FirestoreErrorTest, NamesTheFailureAndQuotesTheService) {
  struct Case {
    HttpResponse response;
    std::string_view code;
    std::string_view message;
  };
  // The last two rows have bodies that aren't JSON or whose "error" isn't an object. They must
  // fall back to the bare status rather than throw.
  const Case cases[] = {
      {{0, "", "Could not connect to server"},
       "transport",
       "Reading rates/x failed: Could not connect to server"},
      {{409, R"({"error":{"code":409,"message":"Transaction lock timeout.","status":"ABORTED"}})",
        ""},
       "ABORTED",
       "Reading rates/x failed: HTTP 409: Transaction lock timeout."},
      {{403,
        R"({"error":{"code":403,"message":"Missing or insufficient permissions.",)"
        R"("status":"PERMISSION_DENIED"}})",
        ""},
       "PERMISSION_DENIED",
       "Reading rates/x failed: HTTP 403: Missing or insufficient permissions."},
      {{503, R"({"error":{"code":503,"status":"UNAVAILABLE"}})", ""},
       "UNAVAILABLE",
       "Reading rates/x failed: HTTP 503"},
      {{500, R"({"error":{"code":500,"message":"Internal error"}})", ""},
       "http",
       "Reading rates/x failed: HTTP 500: Internal error"},
      {{502, "<html><body>Bad Gateway</body></html>", ""},
       "http",
       "Reading rates/x failed: HTTP 502"},
      {{400, R"({"error":"a plain text error"})", ""}, "http", "Reading rates/x failed: HTTP 400"},
  };
  for (const auto& [response, code, message] : cases) {
    const DatabaseError error = firestore_error::fromResponse(response, "Reading rates/x");
    EXPECT_EQ(error.code, code) << response.body;
    EXPECT_EQ(error.message, message) << response.body;
  }
}

// The limit of 400 covers the whole message, prefix included, and the closing dots show that text
// was cut.
TEST(FirestoreErrorTest, CutsALongServiceMessage) {
  const std::string longMessage(1000, 'x');
  const DatabaseError error = firestore_error::fromResponse(
      {400, R"({"error":{"message":")" + longMessage + R"(","status":"INVALID_ARGUMENT"}})", ""},
      "Writing");
  EXPECT_LT(error.message.size(), 400U);
  EXPECT_TRUE(error.message.ends_with("...")) << error.message;
}

// Contention means that running the same transaction again may succeed. UNAVAILABLE and
// "transport" may pass with time as well, but they don't count as contention.
TEST(FirestoreErrorTest, OnlyAnAbortedRequestIsContention) {
  EXPECT_TRUE(firestore_error::isContention({"ABORTED", ""}));
  for (const char* code : {"FAILED_PRECONDITION", "UNAVAILABLE", "http", "transport", ""}) {
    EXPECT_FALSE(firestore_error::isContention({code, ""})) << code;
  }
}

// K1K1 checks that the search goes on directly after a replacement. An empty secret has to leave
// the text alone, since an empty pattern matches at every position.
TEST(FirestoreErrorTest, RedactsEveryOccurrenceOfTheSecret) {
  EXPECT_EQ(firestore_error::redacted("key K1 and K1K1", "K1"),
            "key [api key] and [api key][api key]");
  EXPECT_EQ(firestore_error::redacted("nothing secret", ""), "nothing secret");
  EXPECT_EQ(firestore_error::redacted("no key here", "K1"), "no key here");
}

}  // namespace
}  // namespace quorvane
