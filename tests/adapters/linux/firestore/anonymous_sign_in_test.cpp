// The anonymous sign-in against a local stand-in of Identity Toolkit's token endpoints (a
// small HTTP server of the test's own), over the real HTTP client.
#include "adapters/linux/firestore/anonymous_sign_in.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "adapters/linux/firestore/firestore_client.hpp"
#include "adapters/linux/http/curl_http_client.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "fixtures/local_http_server.hpp"
#include "fixtures/scripted_http_transport.hpp"
#include "fixtures/temporary_directory.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSignUpPath = "/v1/accounts:signUp";
constexpr const char* kRefreshPath = "/v1/token";

std::string signedUp(const std::string& idToken) {
  return R"({"kind":"identitytoolkit#SignupNewUserResponse","idToken":")" + idToken +
         R"(","refreshToken":"refresh-1","expiresIn":"3600","localId":"u1"})";
}
std::string refreshed(const std::string& idToken) {
  return R"({"id_token":")" + idToken +
         R"(","refresh_token":"refresh-2","expires_in":"3600","user_id":"u1","token_type":"Bearer"})";
}

class AnonymousSignInTest : public ::testing::Test {
 protected:
  std::unique_ptr<AnonymousSignIn> signIn() {
    return std::make_unique<AnonymousSignIn>(
        "key", file, std::make_shared<CurlHttpClient>(), log,
        AnonymousSignIn::Endpoints{server.baseUrl() + kSignUpPath, server.baseUrl() + kRefreshPath},
        [this] { return now; });
  }
  std::size_t requestsTo(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& target : server.requestTargets()) {
      count += target == path ? 1 : 0;
    }
    return count;
  }

  testing::TemporaryDirectory directory;
  std::filesystem::path file = directory.path() / "state" / "firebase-sign-in.json";
  testing::LocalHttpServer server;
  std::shared_ptr<RecordingSystemLog> log = std::make_shared<RecordingSystemLog>();
  std::chrono::system_clock::time_point now{std::chrono::hours(500'000)};
};

// Signed up once; the session is kept for the user's eyes only and serves the next run
// without asking again; a token about to expire is refreshed before it is sent.
TEST_F(AnonymousSignInTest, SignsUpOnceKeepsTheSessionAndRefreshesBeforeExpiry) {
  server.serve(kSignUpPath, 200, signedUp("id-1"));
  server.serve(kRefreshPath, 200, refreshed("id-2"));
  EXPECT_EQ(signIn()->authorization(), "Bearer id-1");
  EXPECT_EQ(requestsTo(kSignUpPath), 1u);
  struct stat kept {};
  ASSERT_EQ(::stat(file.c_str(), &kept), 0);
  EXPECT_EQ(kept.st_mode & 0777, 0600U);
  std::stringstream stored;
  stored << std::ifstream(file).rdbuf();
  EXPECT_NE(stored.str().find("refresh-1"), std::string::npos);

  auto nextRun = signIn();
  EXPECT_EQ(nextRun->authorization(), "Bearer id-1");
  EXPECT_EQ(server.requestTargets().size(), 1u) << "the kept session serves";

  now += 56min;  // 4 minutes left
  EXPECT_EQ(nextRun->authorization(), "Bearer id-2");
  EXPECT_EQ(requestsTo(kRefreshPath), 1u);
  EXPECT_EQ(requestsTo(kSignUpPath), 1u);
  EXPECT_TRUE(log->entries().empty());
}

// A token the database refuses is renewed once; refused again, signing in is given up for the
// run with one log line, and nothing more is asked of the endpoints.
TEST_F(AnonymousSignInTest, ARefusedTokenIsRenewedOnceThenTheClientGoesQuiet) {
  server.serve(kSignUpPath, 200, signedUp("id-1"));
  server.serve(kRefreshPath, 200, refreshed("id-2"));
  auto session = signIn();
  ASSERT_EQ(session->authorization(), "Bearer id-1");
  EXPECT_TRUE(session->renewAfterRefusal("Bearer id-1"));
  EXPECT_EQ(session->authorization(), "Bearer id-2");
  EXPECT_TRUE(session->renewAfterRefusal("Bearer id-1")) << "renewed already";

  server.serve(kRefreshPath, 200, refreshed("id-2"));  // the service hands the same again
  EXPECT_TRUE(session->renewAfterRefusal("Bearer id-2"));
  EXPECT_FALSE(session->renewAfterRefusal("Bearer id-2"));
  EXPECT_EQ(session->authorization(), "");
  const std::size_t asked = server.requestTargets().size();
  EXPECT_FALSE(session->renewAfterRefusal("Bearer id-2"));
  EXPECT_EQ(session->authorization(), "");
  EXPECT_EQ(server.requestTargets().size(), asked) << "no retry storm";
  ASSERT_EQ(log->entries().size(), 1u);
  EXPECT_EQ(log->entries().front().message,
            "The shared database: the shared database refused the renewed token too; shared "
            "formats are still read, none is reported in this run");
}

TEST_F(AnonymousSignInTest, ARefusedSignUpIsSaidOnceAndNotRepeated) {
  server.serve(kSignUpPath, 400, R"({"error":{"code":400,"message":"ADMIN_ONLY_OPERATION"}})");
  auto session = signIn();
  EXPECT_EQ(session->authorization(), "");
  EXPECT_EQ(session->authorization(), "");
  EXPECT_EQ(requestsTo(kSignUpPath), 1u);
  ASSERT_EQ(log->entries().size(), 1u);
  EXPECT_NE(log->entries().front().message.find("signing in anonymously failed"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The database client sends the signed-in user's token, and a request refused as
// unauthenticated (an expired token) is sent once more with a renewed one.
TEST_F(AnonymousSignInTest, TheDatabaseClientRenewsARefusedTokenAndSendsAgain) {
  server.serve(kSignUpPath, 200, signedUp("id-1"));
  server.serve(kRefreshPath, 200, refreshed("id-2"));
  auto database = std::make_shared<testing::ScriptedHttpTransport>([](const HttpRequest& request) {
    for (const auto& [name, value] : request.headers) {
      if (name == "Authorization" && value == "Bearer id-2") {
        return HttpResponse{200, R"({"name":"projects/p/databases/(default)/documents/c/d"})", ""};
      }
    }
    return HttpResponse{401, R"({"error":{"code":401,"status":"UNAUTHENTICATED"}})", ""};
  });
  FirestoreConfig config{"p", "key", std::nullopt};
  config.signIn = std::shared_ptr<AnonymousSignIn>(signIn());
  const FirestoreClient client(config, database);
  const DocumentRead read = client.getDocument("c", "d");
  EXPECT_FALSE(read.error) << read.error->message;
  ASSERT_EQ(database->requests().size(), 2u);
  EXPECT_EQ(requestsTo(kRefreshPath), 1u);
}

}  // namespace
}  // namespace quorvane
