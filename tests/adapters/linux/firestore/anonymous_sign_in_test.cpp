// The anonymous sign-in against a local stand-in of Identity Toolkit's token endpoints (a
// small HTTP server of the test's own), over the real HTTP client.
#include "adapters/linux/firestore/anonymous_sign_in.hpp"

#include <algorithm>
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

std::string signedUp(const std::string& idToken, const std::string& listener = "u1") {
  return R"({"kind":"identitytoolkit#SignupNewUserResponse","idToken":")" + idToken +
         R"(","refreshToken":"refresh-1","expiresIn":"3600","localId":")" + listener + R"("})";
}
std::string refreshed(const std::string& idToken) {
  return R"({"id_token":")" + idToken +
         R"(","refresh_token":"refresh-2","expires_in":"3600","user_id":"u1","token_type":"Bearer"})";
}

class AnonymousSignInTest : public ::testing::Test {
 protected:
  std::unique_ptr<AnonymousSignIn> signIn() {
    return std::make_unique<AnonymousSignIn>(
        "proj", "key", file, std::make_shared<CurlHttpClient>(), log,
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

/// A database that refuses every token (one of another project, a disabled user), with its
/// requests counted.
std::shared_ptr<testing::ScriptedHttpTransport> refusingDatabase() {
  return std::make_shared<testing::ScriptedHttpTransport>([](const HttpRequest&) {
    return HttpResponse{401, R"({"error":{"code":401,"status":"UNAUTHENTICATED"}})", ""};
  });
}

// A lasting refusal: the token is renewed once, the renewed one refused too; that is said
// once, and nothing more is asked of the token endpoints however many reads follow (they go
// on unsigned: the shared formats are still read).
TEST_F(AnonymousSignInTest, ALastingRefusalIsOneRenewalAndOneLineThenNothing) {
  server.serve(kSignUpPath, 200, signedUp("id-1"));
  server.serve(kRefreshPath, 200, refreshed("id-2"));
  auto database = refusingDatabase();
  FirestoreConfig config{"proj", "key", std::nullopt};
  config.credentials = std::shared_ptr<AnonymousSignIn>(signIn());
  const FirestoreClient client(config, database);
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(client.getDocument("c", "d").error);
  }
  EXPECT_EQ(requestsTo(kSignUpPath), 1U);
  EXPECT_EQ(requestsTo(kRefreshPath), 1U) << "one renewal";
  EXPECT_EQ(database->requests().size(), 101U) << "one request sent again, with the renewal";
  ASSERT_EQ(log->entries().size(), 1U);
  EXPECT_EQ(log->entries().front().message,
            "The shared database: the shared database refused the renewed token too; shared "
            "formats are still read, none is reported in this run");
  EXPECT_TRUE(config.credentials->gaveUp());
  EXPECT_EQ(config.credentials->authorization(), "");
  EXPECT_EQ(config.credentials->listenerId(), "");
  const auto last = database->requests().back();
  EXPECT_TRUE(std::none_of(last.headers.begin(), last.headers.end(),
                           [](const auto& header) { return header.first == "Authorization"; }));
}

// A token refused once (it expired early) is renewed, and the renewal serves on: only the
// renewed token's own refusal ends signing in.
TEST_F(AnonymousSignInTest, ATokenRefusedOnceIsRenewedAndTheRenewalServes) {
  server.serve(kSignUpPath, 200, signedUp("id-1"));
  server.serve(kRefreshPath, 200, refreshed("id-2"));
  auto session = signIn();
  ASSERT_EQ(session->authorization(), "Bearer id-1");
  EXPECT_TRUE(session->renewAfterRefusal("Bearer id-1"));
  EXPECT_EQ(session->authorization(), "Bearer id-2");
  EXPECT_TRUE(session->renewAfterRefusal("Bearer id-1")) << "renewed already";
  EXPECT_EQ(session->listenerId(), "u1");
  EXPECT_FALSE(session->gaveUp());
  EXPECT_TRUE(log->entries().empty());
}

TEST_F(AnonymousSignInTest, ARefusedSignUpIsSaidOnceAndNotRepeated) {
  server.serve(kSignUpPath, 400, R"({"error":{"code":400,"message":"ADMIN_ONLY_OPERATION"}})");
  auto session = signIn();
  EXPECT_EQ(session->authorization(), "");
  now += 1h;
  EXPECT_EQ(session->authorization(), "");
  EXPECT_EQ(requestsTo(kSignUpPath), 1U);
  EXPECT_TRUE(session->gaveUp());
  ASSERT_EQ(log->entries().size(), 1U);
  EXPECT_NE(log->entries().front().message.find("signing in anonymously was refused"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(file));
}

// The token endpoint out of reach at the first start (the network not up yet at login):
// tried again at growing intervals, never in between, and signed in once it answers.
TEST_F(AnonymousSignInTest, AnEndpointOutOfReachIsTriedAgainAtGrowingIntervals) {
  server.serve(kSignUpPath, 503, R"({"error":{"code":503,"message":"UNAVAILABLE"}})");
  auto session = signIn();
  std::vector<std::chrono::seconds> triedAt;
  const auto start = now;
  for (int second = 0; second <= 90; ++second) {
    now = start + std::chrono::seconds(second);
    if (second == 60) {
      server.serve(kSignUpPath, 200, signedUp("id-1"));
    }
    const std::size_t before = requestsTo(kSignUpPath);
    const std::string authorization = session->authorization();
    if (requestsTo(kSignUpPath) > before) {
      triedAt.push_back(std::chrono::seconds(second));
    }
    if (!authorization.empty()) {
      break;
    }
  }
  EXPECT_EQ(triedAt, (std::vector<std::chrono::seconds>{0s, 2s, 6s, 14s, 30s, 62s}));
  EXPECT_EQ(session->listenerId(), "u1");
  EXPECT_FALSE(session->gaveUp());
  ASSERT_EQ(log->entries().size(), 2U);
  EXPECT_NE(log->entries().front().message.find("failed for now"), std::string::npos);
  EXPECT_EQ(log->entries().back().message, "Signed in to the shared database; reports go on");
}

// A kept session whose refresh token the service no longer takes gives way to a new
// listener; one of an earlier version, which names no listener, is refreshed to learn it.
TEST_F(AnonymousSignInTest, AKeptSessionIsRefreshedOrReplaced) {
  server.serve(kSignUpPath, 200, signedUp("id-new", "u9"));
  server.serve(kRefreshPath, 400, R"({"error":{"code":400,"message":"TOKEN_EXPIRED"}})");
  ASSERT_TRUE((SignInSession{"proj", "u1", "id-1", "refresh-1", now + 1min}).save(file));
  auto session = signIn();
  EXPECT_EQ(session->authorization(), "Bearer id-new");
  EXPECT_EQ(session->listenerId(), "u9");
  EXPECT_EQ(requestsTo(kRefreshPath), 1U);

  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file)
      << R"({"idToken":"id-1","refreshToken":"refresh-1","expiresAt":)"
      << std::chrono::duration_cast<std::chrono::seconds>((now + 1h).time_since_epoch()).count()
      << "}";
  server.serve(kRefreshPath, 200, refreshed("id-2"));
  auto earlier = signIn();
  EXPECT_EQ(earlier->authorization(), "Bearer id-2");
  EXPECT_EQ(earlier->listenerId(), "u1");
}

// What is at the session's path is read only as a small regular file of the user's with
// tokens of their alphabet: anything else is no session (a new one is signed up), and a
// pipe there never holds the worker.
TEST_F(AnonymousSignInTest, TheSessionFileIsReadWithGuards) {
  std::filesystem::create_directories(file.parent_path());
  const auto plant = [this](const std::string& what) {
    std::filesystem::remove(file);
    std::filesystem::remove(directory.path() / "elsewhere.json");
    const SignInSession good{"proj", "u1", "id-1", "refresh-1", now + 1h};
    if (what == "a pipe") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (what == "a link") {
      ASSERT_TRUE(good.save(directory.path() / "elsewhere.json"));
      std::filesystem::create_symlink(directory.path() / "elsewhere.json", file);
    } else if (what == "an oversized file") {
      std::ofstream(file) << std::string(SignInSession::kLargestFile + 1, ' ');
    } else if (what == "a header in a token") {
      std::ofstream(file) << R"({"projectId":"proj","listenerId":"u1","idToken":"id-1\r\nX: 1",)"
                          << R"("refreshToken":"refresh-1","expiresAt":3999999999})";
    } else if (what == "a path in the listener") {
      std::ofstream(file) << R"({"projectId":"proj","listenerId":"../u1","idToken":"id-1",)"
                          << R"("refreshToken":"refresh-1","expiresAt":3999999999})";
    } else if (what == "another project's") {
      ASSERT_TRUE((SignInSession{"other", "u1", "id-1", "refresh-1", now + 1h}).save(file));
    } else if (what == "an expiry past any clock") {
      std::ofstream(file) << R"({"projectId":"proj","listenerId":"u1","idToken":"id-1",)"
                          << R"("refreshToken":"refresh-1","expiresAt":9223372036854775807})";
    }
  };
  server.serve(kSignUpPath, 200, signedUp("id-new", "u9"));
  for (const char* what :
       {"a pipe", "a link", "an oversized file", "a header in a token", "a path in the listener",
        "another project's", "an expiry past any clock"}) {
    SCOPED_TRACE(what);
    plant(what);
    EXPECT_EQ(signIn()->authorization(), "Bearer id-new");
    if (std::string_view(what) == "a link") {
      const auto target = SignInSession::load(directory.path() / "elsewhere.json", "proj");
      ASSERT_TRUE(target);
      EXPECT_EQ(target->idToken, "id-1") << "written through the link";
    }
  }
  EXPECT_EQ(requestsTo(kSignUpPath), 7U);
  EXPECT_EQ(requestsTo(kRefreshPath), 0U);
}

}  // namespace
}  // namespace quorvane
