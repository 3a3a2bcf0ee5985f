/*
 * Drives an update check from a scripted server reply to the message box it opens, and presses a
 * button in that box. The reply is set on the transport first, then a timer is queued that will
 * find the box, and only then is the check started, because the open box holds up the test until
 * it is answered. The timer's callback records the box in shown and clicks the chosen button; the
 * toolkit's callbacks record opened addresses and requests to terminate. The test compares those
 * records once the scheduler is idle.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTextDocumentFragment>
#include <QTimer>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/qt/qt_interface_toolkit.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/update/update_checker.hpp"
#include "fixtures/screenshots.hpp"
#include "fixtures/scripted_http_transport.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

/// What a message box showed before the test answered it.
struct ShownAlert {
  std::string text;
  // Held as plain text, after any markup and escapes in the box have been resolved, so it compares
  // with what a user reads.
  std::string informativeText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::vector<std::string> buttons;
};

/// The update alerts as Qt message boxes: each is looked at, saved as a screenshot and
/// answered by the test while it is open.
class QtAlertsTest : public ::testing::Test {
 protected:
  /// Answers the next message box with the button titled `answer` once it is open.
  void answerNextAlert(const std::string& answer, const std::string& screenshot) {
    // A zero timer fires as soon as an event loop runs. The test starts none itself, so that is
    // the loop of the open alert. Both strings are copied because the callback runs after this
    // method has returned.
    QTimer::singleShot(0, [this, answer, screenshot] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // A failed assertion here leaves the callback alone, not the test. Nothing is then added to
      // shown, and the size check in the test stops the case.
      ASSERT_NE(box, nullptr) << "no alert is open";
      ShownAlert alert{box->text().toStdString(), {}, box->icon(), {}};
      // Reading the text as HTML and turning it back undoes the escaping of outside text. Had the
      // box been given a bare <b>x</b>, the tags would vanish here and the comparison would fail.
      alert.informativeText =
          QTextDocumentFragment::fromHtml(box->informativeText()).toPlainText().toStdString();
      QAbstractButton* chosen = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        alert.buttons.push_back(button->text().toStdString());
        if (button->text().toStdString() == answer) {
          chosen = button;
        }
      }
      shown.push_back(alert);
      testing::saveScreenshot(box->grab().toImage(), screenshot);
      ASSERT_NE(chosen, nullptr) << answer;
      chosen->click();
    });
  }

  void replyWith(const std::string& version, bool forceUpdate) {
    transport->respondWith([version, forceUpdate](const HttpRequest&) {
      // The version goes into the JSON as it is, without escaping, so a case may use angle
      // brackets but no quotes or backslashes.
      return testing::jsonResponse(
          200, R"({"version": ")" + version +
                   R"(", "build": 7, "minimumOS": "13.0", "releaseDate": "2026-12-01",)"
                   R"( "downloadURL": "https://example.org/q.tar.gz", "forceUpdate": )" +
                   (forceUpdate ? "true" : "false") + "}");
    });
  }

  ManualScheduler scheduler;
  std::shared_ptr<testing::ScriptedHttpTransport> transport =
      std::make_shared<testing::ScriptedHttpTransport>();
  // Filled by the toolkit's callback, so no browser is started. It is declared before the toolkit,
  // as are the other members that later initializers use.
  std::vector<std::string> openedUrls;
  int terminations = 0;
  std::shared_ptr<QtInterfaceToolkit> toolkit = std::make_shared<QtInterfaceToolkit>(
      QtInterfaceToolkit::Options{QtInterfaceToolkit::StatusArea::popupOnly,
                                  [this](const std::string& url) { openedUrls.push_back(url); },
                                  [this] { ++terminations; }});
  // The last argument is the running version: a reply of 1.3.0 counts as an update to 1.2.9, and a
  // reply of 1.2.9 as up to date.
  std::shared_ptr<UpdateChecker> checker = UpdateChecker::create(
      {transport, toolkit, std::make_shared<RecordingSystemLog>(), scheduler,
       [](const std::string&) { return std::nullopt; }, "https://updates.example.org", "1.2.9"});
  std::vector<ShownAlert> shown;
};

TEST_F(QtAlertsTest, EachReplyOpensItsAlertAndTheAnswerActs) {
  // The page opened lies under the checker's own server address; the downloadURL in the reply is
  // not what the test expects.
  const std::vector<std::string> downloadPage{"https://updates.example.org/download"};
  const struct {
    std::string version;
    bool forceUpdate;
    std::string answer;
    std::string screenshot;
    ShownAlert alert;
    std::vector<std::string> opened;
  } cases[] = {
      {"1.3.0",
       false,
       "Later",
       "alert-update-available",
       {"Update Available",
        "Quorvane 1.3.0 is available. You are currently using 1.2.9.",
        QMessageBox::Information,
        {"Download", "Later"}},
       {}},
      {"1.3.0",
       true,
       "Download Now",
       "alert-update-required",
       {"Update Required",
        "Quorvane 1.3.0 is required. You are currently using 1.2.9. Please update to "
        "continue using the app.",
        QMessageBox::Critical,
        {"Download Now"}},
       downloadPage},
      {"1.2.9",
       false,
       "OK",
       "alert-up-to-date",
       {"You're Up to Date",
        "Quorvane 1.2.9 is the latest version.",
        QMessageBox::Information,
        {"OK"}},
       {}},
      // Outside text in an alert is shown as it is, never read as markup.
      {"9.0<b>x</b>",
       false,
       "Later",
       "alert-markup",
       {"Update Available",
        "Quorvane 9.0<b>x</b> is available. You are currently using 1.2.9.",
        QMessageBox::Information,
        {"Download", "Later"}},
       {}},
  };
  for (const auto& c : cases) {
    // The records outlast a case, so they are emptied before the next alert adds to them.
    shown.clear();
    openedUrls.clear();
    replyWith(c.version, c.forceUpdate);
    answerNextAlert(c.answer, c.screenshot);
    checker->checkForUpdates(true);
    scheduler.runUntilIdle();
    // Stops here when no alert or more than one was seen, since the lines below read shown[0].
    ASSERT_EQ(shown.size(), 1u) << c.screenshot;
    EXPECT_EQ(shown[0].text, c.alert.text) << c.screenshot;
    EXPECT_EQ(shown[0].informativeText, c.alert.informativeText) << c.screenshot;
    EXPECT_EQ(shown[0].icon, c.alert.icon) << c.screenshot;
    EXPECT_EQ(shown[0].buttons, c.alert.buttons) << c.screenshot;
    EXPECT_EQ(openedUrls, c.opened) << c.screenshot;
  }
  EXPECT_EQ(terminations, 0) << "after \"Download Now\" the application keeps running";
}

}  // namespace
}  // namespace quorvane
