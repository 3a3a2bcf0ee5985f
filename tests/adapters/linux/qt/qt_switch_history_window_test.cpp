/*
 * Shows a history of format switches in a Qt window and checks its table, summary lines and plot.
 * A fake history stands behind the window: a test changes its records, and the fake publishes how
 * many of the oldest went, which were added and the new summary. Records are kept oldest first,
 * while the table shows the newest on top. Later tests cover hiding, when the window drops its
 * rows, and changes published on another thread, which reach the table once the GUI thread handles
 * its events.
 */
#include "adapters/linux/qt/qt_switch_history_window.hpp"

#include <QAbstractItemModel>
#include <QBrush>
#include <QCoreApplication>
#include <QDateTime>
#include <QImage>
#include <QLabel>
#include <QTableView>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/qt/qt_interface_toolkit.hpp"
#include "adapters/linux/qt/switch_history_plot.hpp"
#include "adapters/linux/qt/switch_record_text.hpp"
#include "core/history/switch_summary.hpp"
#include "fixtures/screenshots.hpp"
#include "ports/switch_history_model.hpp"
#include "runtime/subscriber_list.hpp"

namespace quorvane {
namespace {

/// A history whose changes the test makes; it publishes them on the changing thread.
class FakeSwitchHistory final : public SwitchHistoryModel {
 public:
  // A new subscriber first receives the whole history as a change that drops nothing, then the
  // changes after it. A window opened late is thus filled by the same path that keeps it current.
  [[nodiscard]] Publisher<SwitchHistoryChange> changes() const override {
    return Publisher<SwitchHistoryChange>([this](Sink<SwitchHistoryChange> receive) {
      std::vector<SwitchRecord> whole;
      {
        // The lock covers the copy alone. The receiver runs without it, so it may call back into
        // this object without blocking on the mutex.
        std::lock_guard lock(mutex_);
        whole = records_;
      }
      receive(SwitchHistoryChange{0, whole, SwitchSummary::of(whole).lines()});
      return subscribers_->add(std::move(receive));
    });
  }

  /// Replaces the whole history with `records`, as the history does once its log is read.
  void show(std::vector<SwitchRecord> records) {
    // The count is read in a scope of its own because change() takes the same mutex, which cannot
    // be locked twice by one thread.
    std::size_t shown = 0;
    {
      std::lock_guard lock(mutex_);
      shown = records_.size();
    }
    change(shown, std::move(records));
  }
  /// Lets the `dropped` oldest switches go and adds `added`, with the figures over the
  /// history then, or `summary` where given.
  void change(std::size_t dropped, std::vector<SwitchRecord> added,
              std::optional<std::vector<std::string>> summary = std::nullopt) {
    // The summary stays empty here and is filled in below, once the records are those after the
    // change.
    SwitchHistoryChange published{dropped, added, {}};
    {
      std::lock_guard lock(mutex_);
      // The count dropped must not exceed the records held. With five records, change(2, {later})
      // erases the first two, leaves three and ends with four.
      records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(dropped));
      records_.insert(records_.end(), added.begin(), added.end());
      published.summary = summary ? *summary : SwitchSummary::of(records_).lines();
      summary_ = published.summary;
    }
    // Delivered after the lock is released, and on the calling thread, so a subscriber runs
    // wherever the test made the change.
    subscribers_->deliver(published);
  }
  /// The figures published last.
  [[nodiscard]] std::vector<std::string> summary() const {
    std::lock_guard lock(mutex_);
    return summary_;
  }

 private:
  // Guards the records and the summary, which a test may change on one thread and read on another.
  mutable std::mutex mutex_;
  std::vector<SwitchRecord> records_;
  std::vector<std::string> summary_;
  std::shared_ptr<SubscriberList<SwitchHistoryChange>> subscribers_ =
      std::make_shared<SubscriberList<SwitchHistoryChange>>();
};

/// The local time of day on 1 May 2024.
std::chrono::system_clock::time_point evening(int hour, int minute, int second) {
  // The moment is built from local time, and the table is expected to show local time, so the
  // expected rows hold in whatever time zone the test runs.
  const QDateTime local(QDate(2024, 5, 1), QTime(hour, minute, second));
  return std::chrono::system_clock::time_point(
      std::chrono::milliseconds(local.toMSecsSinceEpoch()));
}

constexpr DeviceFormat kCd{44100, 16};

/// An evening of listening: a track started from the learnt format, a rate picked in the
/// menu, the next track prepared without a pause, a rate the device refused, a file played
/// in the app.
std::vector<SwitchRecord> anEvening() {
  // The records are listed oldest first. Fields that are not set, such as a confirmation, a
  // silence or a verdict, appear as a dash in the table.
  auto learnt = SwitchRecord::asked(evening(21, 4, 5), SwitchReason::cacheHit, {96000, 24},
                                    "Blue Hour|Ana Voss|Night Roads", "Blue Hour");
  learnt.from = kCd;
  learnt.confirmationMs = 412;
  learnt.silenceMs = 530;
  learnt.bitPerfect = true;

  auto picked = SwitchRecord::asked(evening(21, 9, 30), SwitchReason::menuChoice, {192000, 24});
  picked.from = {96000, 24};
  // Fractions are rounded to whole milliseconds for display: 380.4 reads "380 ms", and 295.6 in
  // the next record reads "296 ms".
  picked.confirmationMs = 380.4;

  auto prepared = SwitchRecord::asked(evening(21, 13, 12), SwitchReason::nextTrack, kCd,
                                      "Low Tide|Ana Voss|Night Roads", "Low Tide");
  prepared.from = {192000, 24};
  prepared.confirmationMs = 295.6;

  auto refused = SwitchRecord::asked(evening(21, 20, 48), SwitchReason::fileHeader, {384000, 32},
                                     "Glass|Kio|Prisms", "Glass");
  refused.from = kCd;
  refused.silenceMs = 1210;
  // This record has no confirmation time; the reason for the failure takes its place in the
  // Confirmed column.
  refused.failure = "the device offers rates up to 192 kHz";

  // No title is given, so the Track column falls back to the path.
  auto inApp = SwitchRecord::asked(evening(21, 31, 2), SwitchReason::inAppPlayback, {88200, 24},
                                   "/music/Kio/Prisms/02 Shards.flac");
  inApp.from = kCd;
  inApp.confirmationMs = 240;
  inApp.silenceMs = 180;
  return {learnt, picked, prepared, refused, inApp};
}

class QtSwitchHistoryWindowTest : public ::testing::Test {
 protected:
  // The window takes the history as it is at this moment, so most tests call show() first.
  void open() { window = std::make_unique<QtSwitchHistoryWindow>(history); }

  [[nodiscard]] QAbstractItemModel& table() const { return *window->table()->model(); }
  // Collects the displayed text of one row across all columns. Row 0 is the newest switch, so with
  // five records the one at index 3 is found in row 1.
  [[nodiscard]] std::vector<std::string> row(int r) const {
    std::vector<std::string> cells;
    for (int c = 0; c < table().columnCount(); ++c) {
      cells.push_back(table().index(r, c).data().toString().toStdString());
    }
    return cells;
  }
  [[nodiscard]] QVariant cell(int r, int c, int role) const {
    return table().index(r, c).data(role);
  }
  [[nodiscard]] std::vector<std::string> summaryLines() const {
    std::vector<std::string> lines;
    for (const QString& line : window->summaryLines()) {
      lines.push_back(line.toStdString());
    }
    return lines;
  }
  /// The pixels of `image` within a small distance of `color`.
  static int pixelsOf(const QImage& image, const QColor& color) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        const QColor pixel = image.pixelColor(x, y);
        // The differences of the three channels are added up. A pixel off by 8 in each makes 24
        // and is not counted, while one off by 7, 8 and 8 makes 23 and is.
        const int distance = std::abs(pixel.red() - color.red()) +
                             std::abs(pixel.green() - color.green()) +
                             std::abs(pixel.blue() - color.blue());
        count += distance < 24 ? 1 : 0;
      }
    }
    return count;
  }
  [[nodiscard]] QImage plotImage() const { return window->plot()->grab().toImage(); }
  // The rate line takes the palette's highlight colour, so it is asked for here instead of being
  // written as a fixed value.
  [[nodiscard]] QColor lineColor() const {
    return window->plot()->palette().color(QPalette::Highlight);
  }

  std::shared_ptr<FakeSwitchHistory> history = std::make_shared<FakeSwitchHistory>();
  // Declared after the history, so the window is destroyed first.
  std::unique_ptr<QtSwitchHistoryWindow> window;
};

TEST_F(QtSwitchHistoryWindowTest, ListsEverySwitchNewestFirst) {
  history->show(anEvening());
  open();
  // The rows are read by index below, so a wrong count ends the test here.
  ASSERT_EQ(table().rowCount(), 5);
  const std::vector<std::string> headers = {"When", "Track",     "From",    "To",
                                            "Why",  "Confirmed", "Silence", "Bit-perfect"};
  for (int c = 0; c < table().columnCount(); ++c) {
    EXPECT_EQ(table().headerData(c, Qt::Horizontal).toString().toStdString(), headers.at(c));
  }
  const std::vector<std::vector<std::string>> rows = {
      {"2024-05-01 21:31:02", "/music/Kio/Prisms/02 Shards.flac", "16 bit / 44.1 kHz",
       "24 bit / 88.2 kHz", "in-app playback", "240 ms", "180 ms", "\u2014"},
      {"2024-05-01 21:20:48", "Glass", "16 bit / 44.1 kHz", "32 bit / 384 kHz", "file header",
       "Failed: the device offers rates up to 192 kHz", "1210 ms", "\u2014"},
      {"2024-05-01 21:13:12", "Low Tide", "24 bit / 192 kHz", "16 bit / 44.1 kHz",
       "next-track preparation", "296 ms", "\u2014", "\u2014"},
      {"2024-05-01 21:09:30", "\u2014", "24 bit / 96 kHz", "24 bit / 192 kHz", "menu choice",
       "380 ms", "\u2014", "\u2014"},
      {"2024-05-01 21:04:05", "Blue Hour", "16 bit / 44.1 kHz", "24 bit / 96 kHz", "cache hit",
       "412 ms", "530 ms", "\u2713"},
  };
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(row(r), rows.at(static_cast<std::size_t>(r))) << "row " << r;
  }
}

TEST_F(QtSwitchHistoryWindowTest, FailuresAndTracksTellMoreOnHover) {
  history->show(anEvening());
  open();
  constexpr int kTrack = 1;
  constexpr int kConfirmed = 5;
  constexpr int kBitPerfect = 7;
  // Row 1 is the refused switch, row 4 the oldest and row 3 the choice made in the menu.
  EXPECT_EQ(cell(1, kConfirmed, Qt::ToolTipRole).toString().toStdString(),
            "the device offers rates up to 192 kHz");
  EXPECT_EQ(cell(4, kTrack, Qt::ToolTipRole).toString().toStdString(),
            "Blue Hour|Ana Voss|Night Roads");
  EXPECT_FALSE(cell(3, kTrack, Qt::ToolTipRole).isValid()) << "a menu choice has no track";

  // The failure and the verdict are coloured; a plain duration keeps the view's colour.
  const QColor failure = cell(1, kConfirmed, Qt::ForegroundRole).value<QBrush>().color();
  const QColor bitPerfect = cell(4, kBitPerfect, Qt::ForegroundRole).value<QBrush>().color();
  // The channels are compared with each other, reddish for the failure and greenish for the
  // verdict, so the exact shades may change.
  EXPECT_GT(failure.red(), failure.green());
  EXPECT_GT(bitPerfect.green(), bitPerfect.red());
  EXPECT_FALSE(cell(0, kConfirmed, Qt::ForegroundRole).isValid());
}

TEST_F(QtSwitchHistoryWindowTest, ShowsTheFiguresAboveThePlotOfRatesAndSilences) {
  history->show(anEvening());
  open();
  EXPECT_EQ(window->window()->windowTitle().toStdString(), "Switch History");
  EXPECT_EQ(summaryLines(), history->summary());
  EXPECT_EQ(summaryLines().front(), "Switches: 5 (1 failed)");
  EXPECT_FALSE(window->emptyLabel()->isVisible());

  // Every rate asked for has its row on the axis, the refused one too.
  EXPECT_EQ(window->plot()->rateLabels(),
            (QStringList{QStringLiteral("44.1"), QStringLiteral("88.2"), QStringLiteral("96"),
                         QStringLiteral("192"), QStringLiteral("384")}));
  EXPECT_EQ(window->plot()->silenceScaleMs(), 2000) << "the round scale above 1210 ms";
  EXPECT_GT(pixelsOf(plotImage(), lineColor()), 200) << "the rate is drawn";
  // This must be the colour the plot draws silences in; unlike the rate line's colour, it does not
  // come from the palette.
  EXPECT_GT(pixelsOf(plotImage(), QColor(0xe6, 0x9f, 0x00)), 100) << "the silences are drawn";

  const QWidget* top = window->window();
  const QLabel* firstLine = top->findChild<QLabel*>();
  ASSERT_NE(firstLine, nullptr);
  // Positions are mapped to the top-level window, because widgets may have different parents and
  // their own coordinates would not compare.
  EXPECT_LT(firstLine->mapTo(top, QPoint()).y(), window->plot()->mapTo(top, QPoint()).y());
  EXPECT_LT(window->plot()->mapTo(top, QPoint()).y(), window->table()->mapTo(top, QPoint()).y());
  EXPECT_EQ(top->size(), QSize(QtSwitchHistoryWindow::kWidth, QtSwitchHistoryWindow::kHeight));
  testing::saveScreenshot(window->window()->grab().toImage(), "switch-history-window");
}

TEST_F(QtSwitchHistoryWindowTest, FollowsEachChangeTheHistoryPublishes) {
  history->show(anEvening());
  open();
  auto next = SwitchRecord::asked(evening(22, 2, 40), SwitchReason::albumInference, {48000, 24},
                                  "Field|Ana Voss|Night Roads", "Field");
  next.from = {88200, 24};
  next.confirmationMs = 350;
  next.silenceMs = 2600;
  next.bitPerfect = false;
  // Nothing is dropped and one record added, so the five rows move down and the new one becomes
  // row 0.
  history->change(0, {next});

  ASSERT_EQ(table().rowCount(), 6);
  EXPECT_EQ(row(0), (std::vector<std::string>{"2024-05-01 22:02:40", "Field", "24 bit / 88.2 kHz",
                                              "24 bit / 48 kHz", "album inference", "350 ms",
                                              "2600 ms", "\u2717"}));
  // A switch that was not bit-perfect is still no failure, so the number of failed ones stays at
  // 1.
  EXPECT_EQ(summaryLines().front(), "Switches: 6 (1 failed)");
  // 48 kHz is new among the rates and adds a sixth row to the axis. The silence of 2600 ms no
  // longer fits the scale of 2000, which goes up to 5000.
  EXPECT_EQ(window->plot()->rateLabels().size(), 6);
  EXPECT_EQ(window->plot()->silenceScaleMs(), 5000);

  // Fewer figures leave no stale line behind.
  history->change(0, {}, std::vector<std::string>{"Switches: 6"});
  EXPECT_EQ(summaryLines(), (std::vector<std::string>{"Switches: 6"}));
}

// The window keeps its rows as the history changes, rather than taking the history whole at
// each switch: the oldest rows go, the new one comes on top, and the view is never reset.
TEST_F(QtSwitchHistoryWindowTest, ChangesMoveTheRowsWithoutResettingTheTable) {
  const auto records = anEvening();
  history->show(records);
  open();
  // Row 2 of five is the middle record. Once the two oldest have gone and one has come on top, it
  // is the last of four rows.
  const auto thirdOldest = row(2);
  int resets = 0;
  int inserted = 0;
  int removed = 0;
  QObject::connect(&table(), &QAbstractItemModel::modelReset, [&resets] { ++resets; });
  QObject::connect(&table(), &QAbstractItemModel::rowsInserted, [&inserted] { ++inserted; });
  QObject::connect(&table(), &QAbstractItemModel::rowsRemoved, [&removed] { ++removed; });
  // Copied from the oldest record, which has no failure. The refused switch is among those kept,
  // so the summary still counts one failed.
  auto later = records.front();
  later.at = records.back().at + std::chrono::minutes(5);
  later.title = "Later";
  history->change(2, {later});

  EXPECT_EQ(resets, 0);
  // The signals count runs of rows, not rows: the two oldest go in a single removal.
  EXPECT_EQ(inserted, 1);
  EXPECT_EQ(removed, 1);
  ASSERT_EQ(table().rowCount(), 4);
  EXPECT_EQ(row(0).at(1), "Later");
  EXPECT_EQ(row(3), thirdOldest) << "the oldest kept is the third oldest of before";
  EXPECT_EQ(summaryLines().front(), "Switches: 4 (1 failed)");
}

TEST_F(QtSwitchHistoryWindowTest, AnEmptyHistorySaysSoUntilTheFirstSwitch) {
  history->show({});
  open();
  EXPECT_TRUE(window->emptyLabel()->isVisible());
  EXPECT_EQ(window->emptyLabel()->text().toStdString(), "No switches yet");
  // The label stands in for the plot and the table, which are hidden while there is nothing to
  // show.
  EXPECT_FALSE(window->plot()->isVisible());
  EXPECT_FALSE(window->table()->isVisible());
  EXPECT_EQ(summaryLines().front(), "Switches: 0");
  testing::saveScreenshot(window->window()->grab().toImage(), "switch-history-window-empty");

  history->show({anEvening().front()});
  EXPECT_FALSE(window->emptyLabel()->isVisible());
  EXPECT_TRUE(window->table()->isVisible());
  EXPECT_EQ(table().rowCount(), 1);
  // One switch is plotted in the middle of an hour around it, and its rate held since.
  EXPECT_EQ(window->plot()->rateLabels(), QStringList{QStringLiteral("96")});
  // A line held from the middle to the right edge covers about half the width, so a third leaves
  // room for margins.
  EXPECT_GT(pixelsOf(plotImage(), lineColor()), window->plot()->width() / 3);
  testing::saveScreenshot(window->window()->grab().toImage(), "switch-history-window-one");
}

TEST_F(QtSwitchHistoryWindowTest, ThousandsOfSwitchesAreShownWhole) {
  // Two months of listening, a switch every quarter of an hour, among five rates.
  constexpr int kCount = 6000;
  const DeviceFormat formats[] = {kCd, {48000, 24}, {96000, 24}, {192000, 24}, {88200, 24}};
  std::vector<SwitchRecord> records;
  records.reserve(kCount);
  for (int i = 0; i < kCount; ++i) {
    // 6000 steps of 15 minutes make 62.5 days. The index arithmetic spreads the switches over the
    // five formats without a random source, so each run plots the same picture.
    auto record = SwitchRecord::asked(evening(8, 0, 0) + std::chrono::minutes(15 * i),
                                      SwitchReason::cacheHit, formats[(i * 7 + i / 13) % 5]);
    record.confirmationMs = 200 + (i * 37) % 300;
    // Every third switch has no silence; the others get between 250 and 1149 ms.
    if (i % 3 != 0) {
      record.silenceMs = 250 + (i * 53) % 900;
    }
    // This hits 7, 407 and so on up to 5607, which makes 15 failures.
    if (i % 400 == 7) {
      record.failure = "the device did not answer";
    }
    records.push_back(record);
  }
  history->show(records);
  open();
  EXPECT_EQ(table().rowCount(), kCount);
  // The expected text comes from the formatter, because clocks may change within these two months
  // and shift the local time of the last switch.
  EXPECT_EQ(row(0).front(), SwitchRecordText::when(records.back().at).toStdString());
  EXPECT_EQ(window->plot()->rateLabels().size(), 5);
  EXPECT_GT(pixelsOf(plotImage(), lineColor()), 1000);
  testing::saveScreenshot(window->window()->grab().toImage(), "switch-history-window-many");
}

TEST_F(QtSwitchHistoryWindowTest, ClosingHidesTheWindowAndBringingItToFrontShowsItAsItWas) {
  history->show(anEvening());
  QtInterfaceToolkit toolkit;
  // The toolkit makes a window of its own here; the fixture's window stays unset in this test.
  const auto made = toolkit.makeSwitchHistoryWindow(history);
  const auto* qtWindow = dynamic_cast<QtSwitchHistoryWindow*>(made.get());
  ASSERT_NE(qtWindow, nullptr);
  EXPECT_TRUE(made->isVisible());

  // close() returns false when the widget ignores the close event. The window object lives on and
  // can be shown again.
  EXPECT_FALSE(qtWindow->window()->close()) << "the close is turned into a hide";
  EXPECT_FALSE(made->isVisible());
  // The history is emptied while the window is hidden, so the label seen below proves that showing
  // it takes a fresh copy.
  history->show({});
  made->bringToFront();
  EXPECT_TRUE(made->isVisible());
  EXPECT_TRUE(qtWindow->emptyLabel()->isVisible()) << "the history as it is when shown again";
}

// A tray runs for months with the window closed: hidden, it holds no records and follows
// nothing; shown again, it takes the history as it is then.
TEST_F(QtSwitchHistoryWindowTest, AHiddenWindowHoldsNothing) {
  history->show(anEvening());
  open();
  ASSERT_EQ(table().rowCount(), 5);
  window->window()->hide();
  EXPECT_EQ(table().rowCount(), 0);
  // Two changes are published while the window is hidden; the second would fill the table again if
  // the window were still subscribed.
  history->show({});
  history->show(anEvening());
  EXPECT_EQ(table().rowCount(), 0) << "not followed while hidden";
  window->bringToFront();
  EXPECT_EQ(table().rowCount(), 5);
}

TEST_F(QtSwitchHistoryWindowTest,
       AChangeFromAnotherThreadIsTakenOnTheGuiThreadWhileTheWindowLives) {
  history->show(anEvening());
  open();
  // Joining the thread makes sure the change has been published before the table is looked at.
  std::thread([this] { history->show({}); }).join();
  EXPECT_EQ(table().rowCount(), 5) << "not touched off the GUI thread";
  // The change waits in the GUI thread's event queue, and handling the events is what applies it
  // to the table.
  QCoreApplication::processEvents();
  EXPECT_EQ(table().rowCount(), 0);

  // A change handed over just before the window goes is dropped with it.
  std::thread([this] { history->show(anEvening()); }).join();
  // The window goes while a change is still queued for it. Handling the events afterwards must not
  // reach into the destroyed window.
  window.reset();
  QCoreApplication::processEvents();
  history->show({});  // nobody listens any more
}

}  // namespace
}  // namespace quorvane
