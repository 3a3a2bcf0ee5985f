/*
 * Runs the update checker against scripted replies and real Qt message boxes. A test scripts the
 * reply, arms the answer to the box and then starts the check; the scheduler runs it until the box
 * opens. The armed timer fires in the event loop of the open box, records its contents in `shown`,
 * saves a screenshot and clicks a button. Afterwards the test reads `shown`, and the toolkit's
 * callbacks have noted opened addresses and terminations.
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

#include "platform/linux/qt/qt_interface_toolkit.hpp"
#include "platform/sim/recording_system_log.hpp"
#include "runtime/manual_scheduler.hpp"
#include "support/screenshots.hpp"
#include "support/scripted_http_transport.hpp"
#include "update/update_checker.hpp"

namespace quorvane {
namespace {

/// What a message box showed before the test answered it.
struct ShownAlert {
  std::string text;
  std::string informativeText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  // In the order QMessageBox::buttons() gives. Tests compare the whole list, so an additional
  // button fails them too.
  std::vector<std::string> buttons;
};

/// The update alerts as Qt message boxes: each is looked at, saved as a screenshot and
/// answered by the test while it is open.
class QtAlertsTest : public ::testing::Test {
 protected:
  /// Answers the next message box with the button titled `answer` once it is open.
  void answerNextAlert(const std::string& answer, const std::string& screenshot) {
    // A zero timer fires once an event loop runs, and here that is the loop of the open box. It
    // has to be armed before the check starts, since the box holds up the test until a button is
    // clicked.
    QTimer::singleShot(0, [this, answer, screenshot] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The ASSERT leaves this lambda only. With no box, `shown` stays empty and the size check in
      // the test fails as well.
      ASSERT_NE(box, nullptr) << "no alert is open";
      ShownAlert alert{box->text().toStdString(), {}, box->icon(), {}};
      // The informative text is treated as HTML and turned back into what the user reads: an
      // escaped angle bracket comes back as a bracket, while a real tag disappears.
      alert.informativeText =
          QTextDocumentFragment::fromHtml(box->informativeText()).toPlainText().toStdString();
      QAbstractButton* chosen = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        alert.buttons.push_back(button->text().toStdString());
        if (button->text().toStdString() == answer) {
          chosen = button;
        }
      }
      // The click closes the box, so its contents and its picture are taken first.
      shown.push_back(alert);
      testing::saveScreenshot(box->grab().toImage(), screenshot);
      ASSERT_NE(chosen, nullptr) << answer;
      chosen->click();
    });
  }

  // The version is pasted into the JSON as it stands, so it must not contain a quote or a
  // backslash.
  void replyWith(const std::string& version, bool forceUpdate) {
    transport->respondWith([version, forceUpdate](const HttpRequest&) {
      return testing::jsonResponse(
          200, R"({"version": ")" + version +
                   R"(", "build": 7, "minimumOS": "13.0", "releaseDate": "2026-12-01",)"
                   R"( "downloadURL": "https://example.org/q.tar.gz", "forceUpdate": )" +
                   (forceUpdate ? "true" : "false") + "}");
    });
  }

  // The order of the members matters: the checker is built from the scheduler, the transport and
  // the toolkit, so they come before it and are destroyed after it.
  ManualScheduler scheduler;
  std::shared_ptr<testing::ScriptedHttpTransport> transport =
      std::make_shared<testing::ScriptedHttpTransport>();
  std::vector<std::string> openedUrls;
  int terminations = 0;
  std::shared_ptr<QtInterfaceToolkit> toolkit = std::make_shared<QtInterfaceToolkit>(
      QtInterfaceToolkit::Options{QtInterfaceToolkit::StatusArea::popupOnly,
                                  [this](const std::string& url) { openedUrls.push_back(url); },
                                  [this] { ++terminations; }});
  // The replies are measured against the last argument, the running version 1.2.9: 1.3.0 is newer,
  // and 1.2.9 is up to date.
  std::shared_ptr<UpdateChecker> checker = UpdateChecker::create(
      {transport, toolkit, std::make_shared<RecordingSystemLog>(), scheduler,
       [](const std::string&) { return std::nullopt; }, "https://updates.example.org", "1.2.9"});
  std::vector<ShownAlert> shown;
};

TEST_F(QtAlertsTest, AnOptionalUpdateOffersTheDownloadOrLater) {
  replyWith("1.3.0", false);
  answerNextAlert("Later", "alert-update-available");
  checker->checkForUpdates(true);
  scheduler.runUntilIdle();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Update Available");
  EXPECT_EQ(shown[0].informativeText,
            "Quorvane 1.3.0 is available. You are currently using 1.2.9.");
  EXPECT_EQ(shown[0].icon, QMessageBox::Information);
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Download", "Later"}));
  // The reply did carry a download address, so an empty list shows that "Later" opens nothing.
  EXPECT_TRUE(openedUrls.empty());
}

TEST_F(QtAlertsTest, ARequiredUpdateHasOneButtonThatOpensTheDownloadPage) {
  replyWith("1.3.0", true);
  answerNextAlert("Download Now", "alert-update-required");
  checker->checkForUpdates(true);
  scheduler.runUntilIdle();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Update Required");
  EXPECT_EQ(shown[0].informativeText,
            "Quorvane 1.3.0 is required. You are currently using 1.2.9. Please update to "
            "continue using the app.");
  EXPECT_EQ(shown[0].icon, QMessageBox::Critical);
  EXPECT_EQ(shown[0].buttons, (std::vector<std::string>{"Download Now"}));
  // The page is the checker's own server address with /download added, not the downloadURL of the
  // reply, which is on another host.
  EXPECT_EQ(openedUrls, (std::vector<std::string>{"https://updates.example.org/download"}));
  EXPECT_EQ(terminations, 0) << "the application keeps running";
}

TEST_F(QtAlertsTest, TheLatestVersionIsConfirmed) {
  replyWith("1.2.9", false);
  answerNextAlert("OK", "alert-up-to-date");
  checker->checkForUpdates(true);
  scheduler.runUntilIdle();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "You're Up to Date");
  EXPECT_EQ(shown[0].informativeText, "Quorvane 1.2.9 is the latest version.");
}

TEST_F(QtAlertsTest, MarkupInARepliedVersionIsShownAsText) {
  replyWith("9.0<b>x</b>", false);
  answerNextAlert("Later", "alert-markup");
  checker->checkForUpdates(true);
  scheduler.runUntilIdle();
  ASSERT_EQ(shown.size(), 1u);
  // Had the tags been taken as markup, the plain text would read 9.0x and the search would find
  // nothing.
  EXPECT_NE(shown[0].informativeText.find("9.0<b>x</b>"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
