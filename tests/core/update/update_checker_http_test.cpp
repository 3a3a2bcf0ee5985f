/*
 * Exercises the update check with real libcurl requests to a local server, from the served reply
 * through to the alert, the opened page and the log. Each fixture test builds a checker over a
 * base address, starts a check and calls runUntilIdle, after which the results can be read from
 * the recording toolkit and log. The redirect test needs neither server nor scheduler: it asks
 * CurlHttpClient which schemes a redirect may lead to from a given address.
 */
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "adapters/linux/http/curl_http_client.hpp"
#include "adapters/sim/recording_interface_toolkit.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/update/update_checker.hpp"
#include "core/update/update_checker_fixture.hpp"
#include "core/update/version_reply.hpp"
#include "fixtures/local_http_server.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::LocalHttpServer;
using testing::versionReply;
using testing::versionReplyJson;

/// The checker over libcurl against a server on the loopback interface. The blocking fetch
/// runs inside runUntilIdle while the server's thread answers it.
class UpdateCheckerOverHttpTest : public testing::UpdateCheckerFixture<CurlHttpClient> {
 protected:
  UpdateCheckerOverHttpTest()
      : UpdateCheckerFixture(std::make_shared<CurlHttpClient>(CurlHttpClient::Timeouts{2s, 5s})) {}

  // Serves the environment test; the table test starts a server of its own for each case, so the
  // requests it counts belong to that case alone.
  LocalHttpServer server;
};

TEST_F(UpdateCheckerOverHttpTest, AlertsFromTheServedReply) {
  // The buttons follow from the alert's title, so a case names only the title and the test looks
  // the buttons up here.
  const std::map<std::string, std::vector<std::string>> buttons{
      {"Update Available", {"Download", "Later"}},
      {"Update Required", {"Download Now"}},
      {"You're Up to Date", {"OK"}},
  };
  // A complete reply except that build is text. Its version 9.0.0 is newer than the running 1.2.0,
  // so the lack of an alert shows that one malformed member discards the whole reply.
  auto buildAsText = versionReplyJson("9.0.0");
  buildAsText["build"] = "42";
  const struct {
    const char* name;
    std::string runningVersion;
    /// Not served when empty: the server then answers 404 with no body.
    std::string body;
    // Index of the button the toolkit presses: with "Download" and "Later", 0 downloads and 1 puts
    // the update off.
    std::size_t answer;
    std::optional<std::string> alert;
    bool opensDownloadPage;
    /// What the last log line says.
    std::string logged;
  } cases[] = {
      {"newer", "1.2.0", versionReply("1.3.0"), 1, "Update Available", false,
       "Current: 1.2.0, Latest: 1.3.0, Update available: true"},
      {"required", "1.2.0", versionReply("2.0.0", true), 0, "Update Required", true,
       "Current: 1.2.0, Latest: 2.0.0, Update available: true"},
      {"the same", "1.2.0", versionReply("1.2.0"), 0, "You're Up to Date", false,
       "Current: 1.2.0, Latest: 1.2.0, Update available: false"},
      {"fewer numbers, the same", "1.2.0", versionReply("1.2"), 0, "You're Up to Date", false,
       "Current: 1.2.0, Latest: 1.2, Update available: false"},
      {"ten after nine", "1.9", versionReply("1.10.0"), 1, "Update Available", false,
       "Current: 1.9, Latest: 1.10.0, Update available: true"},
      {"build as text", "1.2.0", buildAsText.dump(), 0, std::nullopt, false,
       R"(Failed to parse version info: member "build" is not an integer (it is string))"},
      {"nothing served", "1.2.0", "", 0, std::nullopt, false, "Checking for updates..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The toolkit and log are replaced before makeChecker copies their pointers; otherwise alerts
    // and lines of earlier cases would be counted again.
    toolkit = std::make_shared<RecordingInterfaceToolkit>();
    systemLog = std::make_shared<RecordingSystemLog>();
    toolkit->answerWith(c.answer);
    LocalHttpServer caseServer;
    // Without a route the request still reaches the server, so the request check below holds for
    // this case too.
    if (!c.body.empty()) {
      caseServer.serve("/api/version", 200, c.body);
    }
    auto checker = makeChecker(c.runningVersion, caseServer.baseUrl());

    checker->checkForUpdates(true);
    scheduler.runUntilIdle();

    // Exactly one request, whatever the reply: a malformed or missing one is not fetched again.
    EXPECT_EQ(caseServer.requestTargets(), std::vector<std::string>{"/api/version"});
    const auto alerts = toolkit->alerts();
    if (c.alert) {
      ASSERT_EQ(alerts.size(), 1U);
      EXPECT_EQ(alerts[0].messageText, *c.alert);
      EXPECT_EQ(alerts[0].buttons, buttons.at(*c.alert));
    } else {
      EXPECT_TRUE(alerts.empty());
    }
    // The page is derived from the same base as the check, and is expected only where the case
    // accepts the update.
    std::vector<std::string> opened;
    if (c.opensDownloadPage) {
      opened.push_back(caseServer.baseUrl() + "/download");
    }
    EXPECT_EQ(toolkit->openedUrls(), opened);
    const auto lines = systemLog->messages("UpdateChecker");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), c.logged);
  }
}

TEST_F(UpdateCheckerOverHttpTest, TheEnvironmentsBaseServesTheCheckAndTheDownloadPage) {
  // The base carries a path, so both addresses must extend it: "/staging" becomes
  // "/staging/api/version" and "/staging/download".
  server.serve("/staging/api/version", 200, versionReply("1.3.0"));
  environment[UpdateChecker::kBaseVariable] = server.baseUrl() + "/staging";
  toolkit->answerWith(0);
  // The built-in base is never asked: nothing listens there.
  auto checker = makeChecker("1.2.0", "http://127.0.0.1:1");

  checker->checkForUpdates(false);
  scheduler.runUntilIdle();

  EXPECT_EQ(server.requestTargets(), std::vector<std::string>{"/staging/api/version"});
  ASSERT_EQ(toolkit->alerts().size(), 1U);
  EXPECT_EQ(toolkit->alerts()[0].messageText, "Update Available");
  EXPECT_EQ(toolkit->openedUrls(),
            std::vector<std::string>{server.baseUrl() + "/staging/download"});
}

// The update check follows redirects: one from https never leads to plain http, where what
// it fetches could be changed on the way.
TEST(CurlHttpClientTest, AnHttpsRequestIsRedirectedOnlyToHttps) {
  // The scheme is matched without regard to case, and a mere prefix is not enough: "httpsx" begins
  // with https but is no https address, so it gets the wider list.
  const struct {
    const char* url;
    std::string_view schemes;
  } cases[] = {
      {"https://example.org/version.json", "https"},
      {"HTTPS://example.org/version.json", "https"},
      {"http://127.0.0.1:8080/version.json", "http,https"},
      {"httpsx", "http,https"},
      {"", "http,https"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CurlHttpClient::redirectSchemesFrom(c.url), c.schemes) << c.url;
  }
}

TEST_F(UpdateCheckerOverHttpTest, AServerThatIsGoneIsATransportError) {
  std::string closedBase;
  {
    // The server is destroyed at the end of this scope, which leaves an address that was valid but
    // no longer answers.
    LocalHttpServer gone;
    closedBase = gone.baseUrl();
  }
  auto checker = makeChecker("1.2.0", closedBase);

  checker->checkForUpdates(true);
  scheduler.runUntilIdle();

  const auto entries = systemLog->entries();
  // The first entry is the line that announces the check, the second its failure.
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[1].level, LogLevel::error);
  EXPECT_THAT(entries[1].message, HasSubstr("Update check failed: "));
  // The reason comes from the transport and its wording may vary, so the test asks only that some
  // text follows the prefix.
  EXPECT_GT(entries[1].message.size(), std::string("Update check failed: ").size());
  EXPECT_TRUE(toolkit->alerts().empty());
}

}  // namespace
}  // namespace quorvane
