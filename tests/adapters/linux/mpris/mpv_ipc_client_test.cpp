#include "adapters/linux/mpris/mpv_ipc_client.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/temporary_directory.hpp"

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

/// A process answering one request on `socket` the way mpv does, as the user `uid`; it
/// listens (which sets the credentials its peers see) once it runs as that user.
pid_t answerOnceAs(const std::filesystem::path& socket, uid_t uid) {
  int ready[2];
  if (::pipe(ready) != 0) {
    return -1;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.string().copy(address.sun_path, sizeof address.sun_path - 1);
    if (::setuid(uid) != 0 ||
        ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listening, 1) != 0) {
      ::_exit(1);
    }
    (void)!::write(ready[1], "r", 1);
    const int client = ::accept(listening, nullptr, nullptr);
    char request[512];
    if (client >= 0 && ::read(client, request, sizeof request) > 0) {
      const std::string reply = R"({"data": 7, "request_id": 1, "error": "success"})"
                                "\n";
      (void)!::write(client, reply.data(), reply.size());
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool listening = ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  return listening ? child : -1;
}

// The socket's path is a setting: only a process of this user is asked (SO_PEERCRED), so a
// socket another user put there gets no request and gives no answer.
TEST(MpvIpcClientTest, OnlyAProcessOfThisUserIsAsked) {
  testing::TemporaryDirectory directory;
  std::filesystem::permissions(directory.path(), std::filesystem::perms::all);
  const MpvIpcClient client(directory.path() / "mine", std::chrono::milliseconds(2000));
  const pid_t mine = answerOnceAs(directory.path() / "mine", ::geteuid());
  ASSERT_GT(mine, 0);
  EXPECT_EQ(client.property("playlist-pos"), nlohmann::json(7));
  ::kill(mine, SIGKILL);
  ::waitpid(mine, nullptr, 0);

  if (::geteuid() != 0) {
    GTEST_SKIP() << "another user's process needs root to start";
  }
  const MpvIpcClient fooled(directory.path() / "theirs", std::chrono::milliseconds(500));
  const pid_t theirs = answerOnceAs(directory.path() / "theirs", 65534);
  ASSERT_GT(theirs, 0);
  EXPECT_EQ(fooled.property("playlist-pos"), std::nullopt);
  ::kill(theirs, SIGKILL);
  ::waitpid(theirs, nullptr, 0);
}

}  // namespace
}  // namespace quorvane
