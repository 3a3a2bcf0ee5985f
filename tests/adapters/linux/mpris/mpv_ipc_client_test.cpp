#include "adapters/linux/mpris/mpv_ipc_client.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane {
namespace {

// Whatever answers on the socket is read, never trusted: a member of an unexpected type
// makes a line no reply (nlohmann's value() threw, and the program ended).
TEST(MpvIpcClientTest, ALineIsAReplyOnlyWithItsRequestsIdAndASuccess) {
  const struct {
    std::string line;
    bool reply;
    bool data;
  } cases[] = {
      {R"({"data": 3, "request_id": 1, "error": "success"})", true, true},
      {R"({"data": 3, "request_id": 2, "error": "success"})", false, false},
      {R"({"data": null, "request_id": 1, "error": "property unavailable"})", true, false},
      {R"({"data": 3, "request_id": "1", "error": "success"})", false, false},
      {R"({"data": 3, "request_id": 1, "error": 0})", true, false},
      {R"({"request_id": 1, "error": "success"})", true, false},
      {R"({"event": "playback-restart"})", false, false},
      {R"([1, 2])", false, false},
      {"not json", false, false},
  };
  for (const auto& c : cases) {
    const auto reply = MpvIpcClient::replyIn(c.line, 1);
    EXPECT_EQ(reply.has_value(), c.reply) << c.line;
    EXPECT_EQ(reply && MpvIpcClient::dataOf(*reply), c.data) << c.line;
  }
}

}  // namespace
}  // namespace quorvane
