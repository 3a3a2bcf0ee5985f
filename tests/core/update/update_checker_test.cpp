/*
 * Drives UpdateChecker with scripted replies on virtual time and checks what they lead to: log
 * lines, published values, alerts and opened pages. Most tests script the transport, build a
 * checker, call checkForUpdates and run the scheduler until it is idle; two step it task by task
 * to look between the fetch, the recording and the alert. Tests that replace the transport,
 * toolkit or log do so before building the checker, which keeps the pointers it was given. The
 * last two tests call static functions for the configured base and the process environment and
 * need no scheduler.
 */
#include "core/update/update_checker.hpp"

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_interface_toolkit.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/update/update_checker_fixture.hpp"
#include "core/update/version_reply.hpp"
#include "fixtures/scripted_http_transport.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using testing::jsonResponse;
using testing::ScriptedHttpTransport;
using testing::versionReply;

constexpr const char* kBase = "https://updates.quorvane.app";
// Logged by checkForUpdates itself, before any queued work runs, so it is the first line of each
// check that starts.
constexpr const char* kChecking = "Checking for updates...";

/// The alert a check should open, and what the answer to it should lead to.
struct ExpectedAlert {
  std::string messageText;
  std::string informativeText;
  Alert::Style style;
  std::vector<std::string> buttons;
};

// Checks that exactly the expected alert was shown, or none at all for nullopt.
void expectAlert(const std::vector<Alert>& shown, const std::optional<ExpectedAlert>& expected) {
  if (!expected) {
    // The streamed text is evaluated only when the expectation fails, that is when shown has an
    // element, so front() is never called on an empty vector.
    EXPECT_TRUE(shown.empty()) << "shown: " << shown.front().messageText;
    return;
  }
  // A failed ASSERT returns from this helper only; the calling test goes on with its remaining
  // checks.
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_EQ(shown[0].messageText, expected->messageText);
  EXPECT_EQ(shown[0].informativeText, expected->informativeText);
  EXPECT_EQ(shown[0].style, expected->style);
  EXPECT_EQ(shown[0].buttons, expected->buttons);
}

class UpdateCheckerTest : public testing::UpdateCheckerFixture<ScriptedHttpTransport> {
 protected:
  UpdateCheckerTest() : UpdateCheckerFixture(std::make_shared<ScriptedHttpTransport>()) {}

  // Hides the base class's makeChecker to supply defaults. The call inside must stay qualified, or
  // it would call this function again without end.
  std::shared_ptr<UpdateChecker> makeChecker(std::string runningVersion = "1.2.0",
                                             std::string builtInBase = kBase) {
    return UpdateCheckerFixture::makeChecker(std::move(runningVersion), std::move(builtInBase));
  }
  // Scripts the transport the fixture holds now, so it has to be called after a test replaces the
  // transport. The handler keeps its own copy of the body and gives the same answer to every
  // request until another is set.
  void reply(long status, std::string body) {
    transport->respondWith([status, body = std::move(body)](const HttpRequest&) {
      return jsonResponse(status, body);
    });
  }
  // Reads the log the fixture holds now, so after a swap it no longer shows lines of the earlier
  // one.
  [[nodiscard]] std::vector<std::string> lines() const {
    return systemLog->messages("UpdateChecker");
  }
};

TEST_F(UpdateCheckerTest, RecordsTheReplyAndAlertsAsTheVersionsAndTheAnswerSay) {
  const std::vector<std::string> download{std::string(kBase) + "/download"};
  const ExpectedAlert available{"Update Available",
                                "Quorvane 1.3.0 is available. You are currently using 1.2.0.",
                                Alert::Style::informational,
                                {"Download", "Later"}};
  const ExpectedAlert required{"Update Required",
                               "Quorvane 2.0.0 is required. You are currently using 1.2.0. "
                               "Please update to continue using the app.",
                               Alert::Style::critical,
                               {"Download Now"}};
  const ExpectedAlert upToDate{"You're Up to Date",
                               "Quorvane 1.2.0 is the latest version.",
                               Alert::Style::informational,
                               {"OK"}};
  // Covers both sides of the comparison with 1.2.0. The version alone decides whether an update is
  // available: "1.2" counts as equal to 1.2.0, and a reply marked required brings no alert unless
  // its version is newer. The HTTP status does not matter when the body is a valid reply, as the
  // 503 case shows.
  const struct {
    const char* name;
    long status;
    std::string replyVersion;
    bool forced;
    bool showUpToDateAlert;
    // Index of the button pressed. The required alert has only button 0, so an answer of 1 stands
    // for closing it without choosing "Download Now".
    std::size_t answer;
    std::optional<ExpectedAlert> alert;
    std::vector<std::string> openedUrls;
  } cases[] = {
      {"newer, answered Later", 200, "1.3.0", false, false, 1, available, {}},
      {"newer, answered Download", 200, "1.3.0", false, true, 0, available, download},
      {"required, answered Download Now", 200, "2.0.0", true, false, 0, required, download},
      {"required, closed otherwise: put off", 200, "2.0.0", true, false, 1, required, {}},
      {"newer in a reply of an error status", 503, "1.3.0", false, false, 1, available, {}},
      {"the same, asked", 200, "1.2.0", false, true, 0, upToDate, {}},
      {"the same, not asked", 200, "1.2.0", false, false, 0, std::nullopt, {}},
      {"the same with fewer numbers, asked", 200, "1.2", false, true, 0, upToDate, {}},
      {"older, asked", 200, "1.1.9", false, true, 0, upToDate, {}},
      {"the same but required, not asked", 200, "1.2.0", true, false, 0, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    toolkit = std::make_shared<RecordingInterfaceToolkit>();
    systemLog = std::make_shared<RecordingSystemLog>();
    toolkit->answerWith(c.answer);
    reply(c.status, versionReply(c.replyVersion, c.forced));
    auto checker = makeChecker();

    checker->checkForUpdates(c.showUpToDateAlert);
    scheduler.runUntilIdle();

    expectAlert(toolkit->alerts(), c.alert);
    EXPECT_EQ(toolkit->openedUrls(), c.openedUrls);
    EXPECT_EQ(toolkit->terminationRequests(), 0) << "no reply ends the program";
    // Derived from the expected alert: any alert other than upToDate means a newer version. For
    // reply 1.3.0 this is true; for 1.1.9, whose alert is upToDate, it is false.
    const bool newer = c.alert && c.alert->messageText != upToDate.messageText;
    std::vector<std::string> expectedLines{kChecking,
                                           "Current: 1.2.0, Latest: " + c.replyVersion +
                                               ", Update available: " + (newer ? "true" : "false")};
    // Only a required update that was not accepted adds a third line. An optional one answered
    // "Later" is dropped without a line.
    if (newer && c.forced && c.answer != 0) {
      expectedLines.push_back("The required update " + c.replyVersion + " was put off");
    }
    EXPECT_EQ(lines(), expectedLines);
    // The reply is recorded even when it brings no update: 1.1.9 becomes the latest version while
    // isUpdateAvailable stays false.
    EXPECT_EQ(checker->latestVersion().value(), c.replyVersion);
    EXPECT_EQ(checker->isUpdateAvailable().value(), newer);
    EXPECT_EQ(checker->forceUpdate().value(), c.forced);
  }
}

TEST_F(UpdateCheckerTest, KeepsTheRepliesDownloadAddressOnlyWhenItIsValid) {
  // An address without a scheme and an empty one both count as invalid, but neither spoils the
  // reply: the update is still offered.
  const struct {
    std::string downloadURL;
    std::optional<std::string> kept;
  } cases[] = {
      {"https://downloads.example.test/quorvane.tar.gz",
       "https://downloads.example.test/quorvane.tar.gz"},
      {"downloads.example.test/quorvane.tar.gz", std::nullopt},
      {"", std::nullopt},
  };
  // One checker serves all cases on purpose. The first leaves an address behind, so the second
  // also proves that an invalid address clears the value kept from an earlier reply.
  auto checker = makeChecker();
  EXPECT_EQ(checker->downloadURL().value(), std::nullopt);
  for (const auto& c : cases) {
    auto body = testing::versionReplyJson("1.3.0");
    body["downloadURL"] = c.downloadURL;
    reply(200, body.dump());
    toolkit->answerWith(0);
    checker->checkForUpdates(false);
    scheduler.runUntilIdle();
    EXPECT_EQ(checker->downloadURL().value(), c.kept) << c.downloadURL;
    // The service's own page opens, never the reply's address.
    EXPECT_EQ(toolkit->openedUrls().back(), std::string(kBase) + "/download");
  }
}

TEST_F(UpdateCheckerTest, AFailedCheckIsLoggedOrDroppedAndShowsNothing) {
  // Status 0 stands for a request that got no HTTP reply. Its error text is logged if there is
  // one. With a body present, what counts is whether it parses, so the 502 page is reported as not
  // JSON rather than by its status. An empty body is dropped without an error line, for 200 and
  // 404 alike.
  const struct {
    std::string name;
    HttpResponse response;
    // Empty when the check ends with nothing logged beyond its opening line.
    std::optional<std::string> errorLine;
  } cases[] = {
      {"no connection", HttpResponse{0, "", "Could not resolve host: updates.quorvane.app"},
       "Update check failed: Could not resolve host: updates.quorvane.app"},
      {"neither a body nor an error", HttpResponse{0, "", ""}, std::nullopt},
      {"a member missing", jsonResponse(200, R"({"version":"9.0.0"})"),
       R"(Failed to parse version info: missing member "build")"},
      {"build as text",
       jsonResponse(200,
                    [] {
                      auto body = testing::versionReplyJson("9.0.0");
                      body["build"] = "42";
                      return body.dump();
                    }()),
       R"(Failed to parse version info: member "build" is not an integer (it is string))"},
      {"an error page", jsonResponse(502, "<html>Bad Gateway</html>"),
       "Failed to parse version info: the reply is not JSON"},
      {"an empty body", jsonResponse(200, ""), std::nullopt},
      {"an empty body of an error status", jsonResponse(404, ""), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    systemLog = std::make_shared<RecordingSystemLog>();
    // The handler refers to the case instead of copying it, which holds because the scheduler runs
    // idle within the same iteration.
    transport->respondWith([&c](const HttpRequest&) { return c.response; });
    auto checker = makeChecker();

    checker->checkForUpdates(true);
    scheduler.runUntilIdle();

    EXPECT_TRUE(toolkit->alerts().empty());
    std::vector<LogEntry> expected{
        {std::string(kAppLogSubsystem), "UpdateChecker", LogLevel::info, kChecking}};
    if (c.errorLine) {
      expected.push_back(
          {std::string(kAppLogSubsystem), "UpdateChecker", LogLevel::error, *c.errorLine});
    }
    // Whole entries are compared, so a wrong level or subsystem fails the test as well as a wrong
    // message.
    EXPECT_EQ(systemLog->entries(), expected);
    // Each case has a new checker, so these values show that a failed check leaves the initial
    // state untouched.
    EXPECT_EQ(checker->latestVersion().value(), std::nullopt);
    EXPECT_FALSE(checker->isUpdateAvailable().value());
  }
}

TEST_F(UpdateCheckerTest, TheEnvironmentsBaseWinsEvenEmptyAndIsJoinedAsWritten) {
  const struct {
    const char* name;
    // nullopt leaves the variable unset and the built-in base applies; "" sets it, which overrides
    // the built-in base and so turns the check off.
    std::optional<std::string> environmentBase;
    std::string builtInBase;
    /// Empty when no check may start.
    std::optional<std::string> base;
  } cases[] = {
      {"built in", std::nullopt, kBase, kBase},
      {"from the environment", "http://127.0.0.1:8080", kBase, "http://127.0.0.1:8080"},
      {"with a path", "https://staging.quorvane.test/v2", kBase,
       "https://staging.quorvane.test/v2"},
      {"ending in a slash", "https://staging.quorvane.test/", kBase,
       "https://staging.quorvane.test/"},
      {"set but empty", "", kBase, std::nullopt},
      {"not an address", "staging.quorvane.test", kBase, std::nullopt},
      {"built in and empty", std::nullopt, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<ScriptedHttpTransport>();
    toolkit = std::make_shared<RecordingInterfaceToolkit>();
    systemLog = std::make_shared<RecordingSystemLog>();
    // Without this the base of one case would carry over into the next case that sets none.
    environment.clear();
    if (c.environmentBase) {
      environment[UpdateChecker::kBaseVariable] = *c.environmentBase;
    }
    reply(200, versionReply("1.3.0"));
    toolkit->answerWith(0);
    auto checker = makeChecker("1.2.0", c.builtInBase);

    checker->checkForUpdates(true);
    scheduler.runUntilIdle();

    const auto requests = transport->requests();
    // With no usable base the check stops before its opening log line, and stays silent even
    // though the up-to-date alert was asked for.
    if (!c.base) {
      EXPECT_TRUE(requests.empty());
      EXPECT_TRUE(systemLog->entries().empty());
      EXPECT_TRUE(toolkit->alerts().empty());
      continue;
    }
    ASSERT_EQ(requests.size(), 1U);
    EXPECT_EQ(requests[0].url, *c.base + "/api/version");
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_TRUE(requests[0].body.empty());
    EXPECT_EQ(toolkit->openedUrls(), std::vector<std::string>{*c.base + "/download"});
  }
}

// A check takes three scheduler tasks in a fixed order: the fetch on the utility queue, the
// recording on the main executor, then the alert on the main executor. Running them singly shows
// what has and has not happened after each.
TEST_F(UpdateCheckerTest, FetchesOnTheUtilityQueueAndLogsTheOutcomeBeforeTheAlertOpens) {
  std::vector<const Executor*> fetchedOn;
  transport->respondWith([&](const HttpRequest&) {
    fetchedOn.push_back(scheduler.runningExecutor());
    return jsonResponse(200, versionReply("1.3.0"));
  });
  auto checker = makeChecker();
  std::vector<const Executor*> recordedOn;
  Subscription watch = checker->isUpdateAvailable().sink(
      [&](bool) { recordedOn.push_back(scheduler.runningExecutor()); });
  // Discards anything delivered on subscribing, so that later entries come from the check alone.
  recordedOn.clear();

  checker->checkForUpdates(false);
  EXPECT_EQ(lines(), std::vector<std::string>{kChecking});
  EXPECT_TRUE(transport->requests().empty()) << "the request waits for the utility queue";

  ASSERT_TRUE(scheduler.runNext());
  EXPECT_EQ(fetchedOn, std::vector<const Executor*>{&scheduler.utility()});
  EXPECT_TRUE(recordedOn.empty()) << "the reply is recorded on the main executor";

  ASSERT_TRUE(scheduler.runNext());
  // One entry means the value was published once, and on the main executor, where its observers
  // may expect to run.
  EXPECT_EQ(recordedOn, std::vector<const Executor*>{&scheduler.main()});
  EXPECT_EQ(lines().back(), "Current: 1.2.0, Latest: 1.3.0, Update available: true");
  EXPECT_TRUE(toolkit->alerts().empty()) << "the alert opens on a later main turn";

  ASSERT_TRUE(scheduler.runNext());
  ASSERT_EQ(toolkit->alerts().size(), 1U);
  EXPECT_EQ(toolkit->alerts()[0].messageText, "Update Available");
  // Nothing stays queued after the alert, so the check schedules no further work.
  EXPECT_FALSE(scheduler.runNext());
}

TEST_F(UpdateCheckerTest, WithoutABuildVersionTheRunningVersionIs100) {
  // The two replies lie on either side of the fallback: 1.0.0 equals it, and 1.0.1 is newer by the
  // last number only.
  const struct {
    std::string replyVersion;
    std::string messageText;
    std::string informativeText;
  } cases[] = {
      {"1.0.0", "You're Up to Date", "Quorvane 1.0.0 is the latest version."},
      {"1.0.1", "Update Available", "Quorvane 1.0.1 is available. You are currently using 1.0.0."},
  };
  for (const auto& c : cases) {
    toolkit = std::make_shared<RecordingInterfaceToolkit>();
    // Puts the update off in the second case; the first alert has just the OK button, and the
    // answer makes no difference to what is checked.
    toolkit->answerWith(1);
    reply(200, versionReply(c.replyVersion));
    auto checker = makeChecker("");
    EXPECT_EQ(checker->runningVersion(), "1.0.0");

    checker->checkForUpdates(true);
    scheduler.runUntilIdle();

    ASSERT_EQ(toolkit->alerts().size(), 1U) << c.replyVersion;
    EXPECT_EQ(toolkit->alerts()[0].messageText, c.messageText);
    EXPECT_EQ(toolkit->alerts()[0].informativeText, c.informativeText);
  }
}

// A queued check must not own its checker. Both moments of release are tried: while the transport
// is answering, and between the fetch and the main turn that would record the reply.
TEST_F(UpdateCheckerTest, ACheckerReleasedBeforeItsReplyIsHandledDoesNothingMore) {
  const struct {
    const char* name;
    /// Else the checker goes after the fetch, before the main turn that handles the reply.
    bool releaseDuringTheFetch;
  } cases[] = {{"during the fetch", true}, {"before the main turn", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    transport = std::make_shared<ScriptedHttpTransport>();
    systemLog = std::make_shared<RecordingSystemLog>();
    std::shared_ptr<UpdateChecker> checker = makeChecker();
    // Observes the checker without owning it, so expired() tells whether anything else still holds
    // it.
    std::weak_ptr<UpdateChecker> watch = checker;
    transport->respondWith([&](const HttpRequest&) {
      if (c.releaseDuringTheFetch) {
        // Drops the test's own reference from inside the request. The checker has to be gone at
        // once, so the fetch may use only what it holds itself.
        checker.reset();
        EXPECT_TRUE(watch.expired()) << "the fetch must not keep the checker alive";
      }
      return jsonResponse(200, versionReply("1.3.0"));
    });

    checker->checkForUpdates(true);
    // Runs the fetch alone and leaves the main turn queued, which is the gap the second case
    // needs.
    ASSERT_TRUE(scheduler.runNext());
    // Releases the checker in the second case; in the first the pointer is already null and this
    // does nothing.
    checker.reset();
    scheduler.runUntilIdle();

    EXPECT_EQ(transport->requests().size(), 1U);
    EXPECT_TRUE(watch.expired());
    // The reply was fetched but never handled: no version line follows the opening one.
    EXPECT_EQ(lines(), std::vector<std::string>{kChecking});
    EXPECT_TRUE(toolkit->alerts().empty());
  }
}

// The second check starts while the first is still queued. They are not merged, so two requests go
// out and two alerts open.
TEST_F(UpdateCheckerTest, EachCheckRunsOnItsOwn) {
  reply(200, versionReply("1.2.0"));
  auto checker = makeChecker();
  checker->checkForUpdates(true);
  checker->checkForUpdates(true);
  scheduler.runUntilIdle();
  EXPECT_EQ(transport->requests().size(), 2U);
  EXPECT_EQ(toolkit->alerts().size(), 2U);
}

TEST(UpdateCheckerSettingsTest, TheBuiltInBaseIsTheStoredTextElseTheServicesOwn) {
  // Stored text is taken as it is, even when empty, and an empty base starts no check. A missing
  // value or one of another type falls back to the service's own address.
  const struct {
    const char* name;
    std::optional<DefaultsValue> stored;
    std::string base;
  } cases[] = {
      {"nothing stored", std::nullopt, "https://updates.quorvane.app"},
      {"an address", DefaultsValue{std::string("https://staging.quorvane.test")},
       "https://staging.quorvane.test"},
      {"empty text", DefaultsValue{std::string()}, ""},
      {"not text", DefaultsValue{true}, "https://updates.quorvane.app"},
  };
  // A null store is accepted and counts as nothing stored.
  EXPECT_EQ(UpdateChecker::configuredBase(nullptr), "https://updates.quorvane.app");
  for (const auto& c : cases) {
    InMemoryDefaultsStore defaults;
    if (c.stored) {
      defaults.setValue("updateServiceBaseURL", *c.stored);
    }
    EXPECT_EQ(UpdateChecker::configuredBase(&defaults), c.base) << c.name;
  }
}

TEST(UpdateCheckerSettingsTest, ReadsTheProcessEnvironmentSetEvenWhenEmpty) {
  // The test changes the real environment of the process, so it uses a name of its own and unsets
  // it at the end.
  constexpr const char* kVariable = "QUORVANE_UPDATE_CHECKER_TEST_VARIABLE";
  ::unsetenv(kVariable);
  EXPECT_EQ(UpdateChecker::processEnvironment(kVariable), std::nullopt);
  ::setenv(kVariable, "", 1);
  // An empty variable has to come back as "" and not as nullopt, because the checker treats the
  // two differently when it chooses its base.
  EXPECT_EQ(UpdateChecker::processEnvironment(kVariable), "");
  ::setenv(kVariable, "http://127.0.0.1:1", 1);
  EXPECT_EQ(UpdateChecker::processEnvironment(kVariable), "http://127.0.0.1:1");
  ::unsetenv(kVariable);
}

}  // namespace
}  // namespace quorvane
