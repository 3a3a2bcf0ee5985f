#pragma once

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/http/curl_http_client.hpp"

namespace quorvane::testing {

/// The documents of `collection` in `project` on the Firestore emulator at `host`, as the
/// emulator lists them; fails the test when the listing is refused.
inline nlohmann::json emulatorDocuments(const std::string& host, const std::string& project,
                                        const std::string& collection) {
  CurlHttpClient http;
  HttpRequest request;
  request.url =
      "http://" + host + "/v1/projects/" + project + "/databases/(default)/documents/" + collection;
  const HttpResponse listing = http.perform(request);
  EXPECT_EQ(listing.status, 200) << listing.body;
  if (listing.status != 200) {
    return nlohmann::json::array();
  }
  return nlohmann::json::parse(listing.body).value("documents", nlohmann::json::array());
}

}  // namespace quorvane::testing
