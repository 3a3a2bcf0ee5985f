/*
 * Drives the settings window with real mouse events and checks both what it draws and what it
 * writes to the store. The fixture stacks a recording store, the settings, a model and the window,
 * so a click can be followed down to the stored value, and a changed setting can be followed back
 * up to the items on screen. Items are looked up by object name in the visual tree. Geometry is
 * only meaningful after a frame has been drawn, so the helpers settle the window after opening,
 * scrolling and clicking. Parameterized suites repeat the same steps for different stored values
 * and switches.
 */
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/qt/qt_settings_window.hpp"
#include "adapters/linux/qt/settings_bridge.hpp"
#include "adapters/sim/in_memory_defaults_store.hpp"
#include "core/settings/app_settings.hpp"
#include "core/settings/app_settings_model.hpp"
#include "fixtures/screenshots.hpp"
#include "ports/defaults_store.hpp"

namespace quorvane {
namespace {

/// Keeps every write in order, over a store in memory.
class WriteRecordingStore final : public DefaultsStore {
 public:
  // The initial values go straight into the inner store and are not recorded, so a test can start
  // from stored settings and still expect an empty list of writes.
  explicit WriteRecordingStore(std::map<std::string, DefaultsValue> initial)
      : inner_(std::move(initial)) {}

  std::optional<DefaultsValue> value(const std::string& key) const override {
    return inner_.value(key);
  }
  void setValue(const std::string& key, DefaultsValue value) override {
    // The value is copied into the record before the next line moves it away; in the other order
    // the record would hold a moved-from value. Writing an unchanged value is recorded as well,
    // which lets tests notice redundant writes.
    writes.emplace_back(key, value);
    inner_.setValue(key, std::move(value));
  }
  // Removals are passed on without a record, so the list holds nothing but calls to setValue.
  void removeValue(const std::string& key) override { inner_.removeValue(key); }
  std::map<std::string, DefaultsValue> allValues() const override { return inner_.allValues(); }

  /// The values written under `key`, oldest first.
  template <typename T>
  std::vector<T> writesOf(const std::string& key) const {
    std::vector<T> values;
    for (const auto& [writtenKey, value] : writes) {
      if (writtenKey == key) {
        // Throws if the key was written with another alternative than T, so asking for
        // std::int64_t also checks the type that was stored.
        values.push_back(std::get<T>(value));
      }
    }
    return values;
  }

  // Public so that tests can clear it between steps and check its total size, which shows that no
  // other key was written.
  std::vector<std::pair<std::string, DefaultsValue>> writes;

 private:
  InMemoryDefaultsStore inner_;
};

/// Every item under `root` named `name`, in the visual tree.
void collectItems(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& found) {
  // Depth first, parent before children, with the root itself included. Siblings come in
  // childItems order, which the sample rate test relies on when it compares rows in sequence.
  if (root->objectName() == name) {
    found.push_back(root);
  }
  for (QQuickItem* child : root->childItems()) {
    collectItems(child, name, found);
  }
}

// The pointers are borrowed from the window's item tree and must not be used after that window is
// gone.
std::vector<QQuickItem*> findItems(QQuickItem* root, const QString& name) {
  std::vector<QQuickItem*> found;
  collectItems(root, name, found);
  return found;
}

QString textOf(const QQuickItem* item) {
  // An item without a text property gives an empty string, so a wrong item shows up as a failed
  // comparison.
  return item->property("text").toString();
}

// Each value is also part of a button's object name, such as preset350. selectedPresets reports
// its matches in this order.
const std::vector<int> kPresets = {200, 350, 450, 600, 900};

// Holds one window together with the settings and store beneath it. The static helpers take a
// window argument so that they also work on a second window created inside a test.
class SettingsWindowTest : public ::testing::Test {
 protected:
  /// Opens a window over settings read from a store holding `stored`.
  QtSettingsWindow& open(std::map<std::string, DefaultsValue> stored = {}) {
    store_ = std::make_shared<WriteRecordingStore>(std::move(stored));
    settings_ = std::make_shared<AppSettings>(store_);
    window_ = std::make_unique<QtSettingsWindow>(std::make_shared<AppSettingsModel>(settings_));
    // Without a first frame the items may not have their final sizes and positions, which the
    // mouse helpers need.
    settle(*window_);
    return *window_;
  }

  /// Runs pending events and draws a frame, which lays every item out.
  static QImage settle(const QtSettingsWindow& window) {
    // Events go first so that queued changes are already applied when the frame is drawn. The
    // returned image can be saved as a screenshot.
    QCoreApplication::processEvents();
    return window.window()->grabWindow();
  }

  static QQuickItem* item(const QtSettingsWindow& window, const QString& name) {
    auto found = findItems(window.rootItem(), name);
    // Names are expected to be unique within a window. With duplicates the test is marked as
    // failed and goes on with the first match; with no match the result is null.
    EXPECT_EQ(found.size(), 1U) << name.toStdString();
    return found.empty() ? nullptr : found.front();
  }
  QQuickItem* item(const QString& name) const { return item(*window_, name); }

  /// Scrolls the view so that `target` is in the middle of it, as far as the content allows.
  static void scrollTo(const QtSettingsWindow& window, QQuickItem* target) {
    QQuickItem* area = item(window, "scrollArea");
    // Measured against the content item, which moves along with scrolling, so the result does not
    // depend on the current scroll position.
    const double top =
        target->mapToItem(area->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
    const double maxY = area->property("contentHeight").toDouble() - area->height();
    // Centres the target, then keeps the offset within the content. With a view 500 high, content
    // 800 high and a target 40 high at 600, the centred offset is 600 - 230 = 370, which is cut to
    // 300. The inner max covers content shorter than the view, where std::clamp would otherwise
    // get an upper bound below its lower one.
    const double y =
        std::clamp(top - (area->height() - target->height()) / 2, 0.0, std::max(0.0, maxY));
    area->setProperty("contentY", y);
    settle(window);
  }

  /// A left click in the middle of `target`, after scrolling it into view.
  static void click(const QtSettingsWindow& window, QQuickItem* target) {
    scrollTo(window, target);
    // Mapped only after scrolling, because scrolling changes where the target lies in the scene.
    // The click goes to a point, not to the item, so a disabled target can be clicked too.
    const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
    QTest::mouseClick(window.window(), Qt::LeftButton, {}, centre.toPoint());
    settle(window);
  }
  void click(const QString& name) { click(*window_, item(name)); }

  /// Presets shown as selected.
  std::vector<int> selectedPresets() const {
    // Collects every checked button instead of stopping at the first, so comparing with a single
    // value also proves that no other preset is checked.
    std::vector<int> selected;
    for (int preset : kPresets) {
      if (item(QStringLiteral("preset%1").arg(preset))->property("checked").toBool()) {
        selected.push_back(preset);
      }
    }
    return selected;
  }

  // Members are destroyed in reverse order, so the window goes before the settings and the store
  // it was built on.
  std::shared_ptr<WriteRecordingStore> store_;
  std::shared_ptr<AppSettings> settings_;
  std::unique_ptr<QtSettingsWindow> window_;
};

TEST_F(SettingsWindowTest, OpensCentredOnTopAsTheActiveToolWindow) {
  const auto& settingsWindow = open();
  QQuickWindow* window = settingsWindow.window();

  EXPECT_TRUE(settingsWindow.isVisible());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->title(), "Quorvane Settings");
  EXPECT_EQ(window->size(), QSize(400, 550));
  EXPECT_EQ(settingsWindow.rootItem()->size(), QSizeF(400, 550));
  const QPoint screenCentre = window->screen()->availableGeometry().center();
  // One pixel of slack, since the centre of a rectangle with an even side falls between two pixels
  // and gets rounded.
  EXPECT_LE((window->geometry().center() - screenCentre).manhattanLength(), 1);
  EXPECT_EQ(QGuiApplication::focusWindow(), window);

  const Qt::WindowFlags flags = window->flags();
  // The window type is a value spread over several bits, and Qt::Tool shares bits with other
  // types. Masking and comparing the whole value is exact, where testing the flag alone would not
  // be.
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  for (Qt::WindowType present : {Qt::WindowStaysOnTopHint, Qt::WindowTitleHint,
                                 Qt::WindowCloseButtonHint, Qt::CustomizeWindowHint}) {
    EXPECT_TRUE(flags.testFlag(present)) << present;
  }
  for (Qt::WindowType absent : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint}) {
    EXPECT_FALSE(flags.testFlag(absent)) << absent;
  }
}

TEST_F(SettingsWindowTest, ClosingHidesTheWindowAndBringToFrontShowsItAgain) {
  auto& settingsWindow = open();
  QQuickWindow* window = settingsWindow.window();

  // Created before the close, since a spy counts only signals sent during its lifetime.
  const QSignalSpy lastWindowClosed(qApp, &QGuiApplication::lastWindowClosed);
  window->close();
  QCoreApplication::processEvents();
  EXPECT_FALSE(settingsWindow.isVisible());
  EXPECT_FALSE(window->isVisible());
  // Hidden, not closed: the platform window is kept and the program is not told that its
  // last window went away.
  EXPECT_NE(window->handle(), nullptr);
  EXPECT_EQ(lastWindowClosed.count(), 0);
  EXPECT_EQ(settingsWindow.window(), window);

  // The hidden view keeps following the settings.
  settings_->gapDurationMs.set(600);
  settingsWindow.bringToFront();
  settle(settingsWindow);
  EXPECT_TRUE(settingsWindow.isVisible());
  EXPECT_EQ(settingsWindow.window(), window);
  EXPECT_EQ(textOf(item("gapValueLabel")), "600 ms");
  EXPECT_EQ(QGuiApplication::focusWindow(), window);
}

TEST_F(SettingsWindowTest, TwoWindowsAreSeparateViewsOfTheSameSettings) {
  auto& first = open();
  // A second model over the same settings object: the two windows share nothing above that level.
  QtSettingsWindow second(std::make_shared<AppSettingsModel>(settings_));
  settle(second);

  EXPECT_NE(first.window(), second.window());
  EXPECT_NE(first.rootItem(), second.rootItem());
  EXPECT_EQ(QGuiApplication::focusWindow(), second.window());

  second.window()->close();
  QCoreApplication::processEvents();
  EXPECT_TRUE(first.isVisible());
  EXPECT_FALSE(second.isVisible());

  // Focus is moved to each window in turn, so bringToFront has to activate a window that is
  // already visible as well as one that was hidden.
  second.bringToFront();
  settle(second);
  EXPECT_EQ(QGuiApplication::focusWindow(), second.window());
  first.bringToFront();
  settle(first);
  EXPECT_EQ(QGuiApplication::focusWindow(), first.window());

  // The click lands in the second window while the label and preset are read from the first, so
  // the value has to travel through the shared settings.
  click(second, item(second, "preset900"));
  EXPECT_EQ(settings_->gapDurationMs.value(), 900);
  EXPECT_EQ(textOf(item(first, "gapValueLabel")), "900 ms");
  EXPECT_TRUE(item(first, "preset900")->property("checked").toBool());
}

// The stored state of the switch, the opacity expected for it and the name under which the picture
// is saved.
struct ConsistencyCase {
  bool consistent;
  double gapControlsOpacity;
  const char* screenshot;
};

// Found by GoogleTest through argument lookup, so failures name the case instead of dumping its
// bytes.
void PrintTo(const ConsistencyCase& state, std::ostream* out) {
  *out << "consistent " << state.consistent;
}

class ConsistentTransitionsTest : public SettingsWindowTest,
                                  public ::testing::WithParamInterface<ConsistencyCase> {};

TEST_P(ConsistentTransitionsTest, GapControlsFollowTheSwitch) {
  const ConsistencyCase& expected = GetParam();
  const auto& settingsWindow = open({{"consistentGapEnabled", expected.consistent}});

  // Used for the opening state and again after the toggle. The screenshot field is not read here,
  // so the second call can leave it empty.
  auto checkState = [&](const ConsistencyCase& state) {
    EXPECT_EQ(item("consistentSwitch")->property("checked").toBool(), state.consistent);
    EXPECT_DOUBLE_EQ(item("gapControls")->opacity(), state.gapControlsOpacity);
    EXPECT_EQ(item("gapSlider")->isEnabled(), state.consistent);
    for (int preset : kPresets) {
      EXPECT_EQ(item(QStringLiteral("preset%1").arg(preset))->isEnabled(), state.consistent)
          << preset;
    }
    // No gap is stored in these cases, so the label shows the default, and it must stay the same
    // whether the controls are enabled or not.
    EXPECT_EQ(textOf(item("gapValueLabel")), "450 ms");
  };
  checkState(expected);
  testing::saveScreenshot(settle(settingsWindow), expected.screenshot);

  // A press on a preset writes only while the controls are enabled.
  click("preset350");
  EXPECT_EQ(store_->writesOf<std::int64_t>("gapDurationMs"),
            expected.consistent ? std::vector<std::int64_t>{350} : std::vector<std::int64_t>{});
  // In the On case the press has just set 350. Going back to the default makes the 450 ms check
  // hold again after the toggle.
  settings_->gapDurationMs.reset();

  click("consistentSwitch");
  EXPECT_EQ(store_->writesOf<bool>("consistentGapEnabled"), std::vector{!expected.consistent});
  // The opposite state: starting from on, the controls must now be disabled at opacity 0.5;
  // starting from off, enabled at 1.0.
  checkState({!expected.consistent, expected.consistent ? 0.5 : 1.0, ""});
}

INSTANTIATE_TEST_SUITE_P(
    Switch, ConsistentTransitionsTest,
    ::testing::Values(ConsistencyCase{true, 1.0, "settings-window-consistent-on"},
                      ConsistencyCase{false, 0.5, "settings-window-consistent-off"}),
    [](const auto& info) { return info.param.consistent ? "On" : "Off"; });

TEST_F(SettingsWindowTest, DraggingTheSliderWritesEveryStepOnTheWay) {
  const auto& settingsWindow = open();
  QQuickItem* slider = item("gapSlider");
  scrollTo(settingsWindow, slider);
  auto* handle = slider->property("handle").value<QQuickItem*>();
  ASSERT_NE(handle, nullptr);
  // Pressing the middle of the handle grabs it without moving it, so the starting value of 450 is
  // not written.
  const QPoint start =
      handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2)).toPoint();

  QQuickWindow* window = settingsWindow.window();
  QTest::mousePress(window, Qt::LeftButton, {}, start);
  QPoint position = start;
  // Bounds the drag, so a slider that does not follow the mouse ends in failed checks and not in
  // an endless loop.
  const int rightEnd = qRound(slider->mapToScene(QPointF(slider->width(), 0)).x());
  while (slider->property("value").toDouble() < 600 && position.x() < rightEnd) {
    // Moves one pixel at a time, because a larger jump could skip a step and leave a gap in the
    // expected 500, 550, 600.
    position.rx() += 1;
    QTest::mouseMove(window, position);
  }
  QTest::mouseRelease(window, Qt::LeftButton, {}, position);
  settle(settingsWindow);

  EXPECT_EQ(store_->writesOf<std::int64_t>("gapDurationMs"),
            (std::vector<std::int64_t>{500, 550, 600}));
  // Three writes in total: the release adds none, and no other key is touched.
  EXPECT_EQ(store_->writes.size(), 3U);
  EXPECT_EQ(settings_->gapDurationMs.value(), 600);
  EXPECT_EQ(textOf(item("gapValueLabel")), "600 ms");
  EXPECT_EQ(selectedPresets(), std::vector{600});
}

// A stored gap and how it should appear. The label shows the stored number, while the slider can
// only show a value within its range.
struct StoredGapCase {
  std::int64_t stored;
  const char* label;
  double sliderValue;
  std::vector<int> selected;
};

void PrintTo(const StoredGapCase& stored, std::ostream* out) {
  *out << "stored " << stored.stored;
}

class StoredGapTest : public SettingsWindowTest,
                      public ::testing::WithParamInterface<StoredGapCase> {};

// Showing a value must not change it. A stored 1200 is labelled 1200 ms with the slider at its
// end, 900, yet preset 900 stays unchecked and nothing is written, so the slider's limited value
// does not flow back into the settings.
TEST_P(StoredGapTest, IsShownAndKeptAsStored) {
  const StoredGapCase& expected = GetParam();
  open({{"gapDurationMs", expected.stored}});

  EXPECT_EQ(textOf(item("gapValueLabel")), expected.label);
  EXPECT_DOUBLE_EQ(item("gapSlider")->property("value").toDouble(), expected.sliderValue);
  EXPECT_EQ(selectedPresets(), expected.selected);
  EXPECT_TRUE(store_->writes.empty());
  EXPECT_EQ(store_->typedValue<std::int64_t>("gapDurationMs"), expected.stored);
  EXPECT_EQ(settings_->gapDurationMs.value(), expected.stored);
}

// Covers a value above the slider's range, one below it, one inside it that is no preset, and one
// that is a preset.
INSTANTIATE_TEST_SUITE_P(Values, StoredGapTest,
                         ::testing::Values(StoredGapCase{1200, "1200 ms", 900, {}},
                                           StoredGapCase{100, "100 ms", 200, {}},
                                           StoredGapCase{250, "250 ms", 250, {}},
                                           StoredGapCase{600, "600 ms", 600, {600}}),
                         [](const auto& info) { return std::to_string(info.param.stored); });

TEST_F(SettingsWindowTest, PressingAPresetWritesItsValue) {
  // 700 matches no preset, so nothing is checked at the start and the first press already has to
  // change the value.
  open({{"gapDurationMs", std::int64_t{700}}});
  ASSERT_TRUE(selectedPresets().empty());

  for (int preset : kPresets) {
    // Cleared in each round so that the size check below counts the writes of this press alone.
    store_->writes.clear();
    QQuickItem* button = item(QStringLiteral("preset%1").arg(preset));
    scrollTo(*window_, button);
    const QPoint centre =
        button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    // Press and release are sent separately to look at the state between them: the button is
    // shrunk, but the value is written only on release.
    QTest::mousePress(window_->window(), Qt::LeftButton, {}, centre);
    EXPECT_DOUBLE_EQ(button->scale(), 0.95);
    EXPECT_TRUE(store_->writes.empty());
    QTest::mouseRelease(window_->window(), Qt::LeftButton, {}, centre);
    settle(*window_);
    EXPECT_DOUBLE_EQ(button->scale(), 1.0);
    EXPECT_EQ(store_->writesOf<std::int64_t>("gapDurationMs"), std::vector<std::int64_t>{preset});
    EXPECT_EQ(store_->writes.size(), 1U);
    EXPECT_EQ(selectedPresets(), std::vector{preset});
    EXPECT_EQ(textOf(item("gapValueLabel")), QStringLiteral("%1 ms").arg(preset));
    EXPECT_DOUBLE_EQ(item("gapSlider")->property("value").toDouble(), preset);
  }
}

// The name serves both as the object name of the switch and as the suffix of the test name, so it
// must consist of letters and digits. The key is where its setting is stored.
struct SwitchCase {
  const char* name;
  const char* key;
};

void PrintTo(const SwitchCase& target, std::ostream* out) {
  *out << target.name;
}

class SettingSwitchTest : public SettingsWindowTest,
                          public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SettingSwitchTest, WritesItsSettingAtEveryToggle) {
  open();
  const SwitchCase& target = GetParam();
  // Read from the view, so the case does not need to know the default. A switch that starts on
  // must write false, then true.
  const bool initial = item(target.name)->property("checked").toBool();

  click(target.name);
  click(target.name);

  EXPECT_EQ(store_->writesOf<bool>(target.key), (std::vector{!initial, initial}));
  EXPECT_EQ(store_->writes.size(), 2U);
  EXPECT_EQ(item(target.name)->property("checked").toBool(), initial);
}

INSTANTIATE_TEST_SUITE_P(Switches, SettingSwitchTest,
                         ::testing::Values(SwitchCase{"consistentSwitch", "consistentGapEnabled"},
                                           SwitchCase{"debugSwitch", "showDebugLog"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SettingsWindowTest, ResetToDefaultsRestoresEverySetting) {
  // Every stored value differs from its default, so a setting that the reset forgets keeps a wrong
  // value and is caught.
  open({{"consistentGapEnabled", false},
        {"gapDurationMs", std::int64_t{700}},
        {"showDebugLog", true},
        {"showSongInfo", true},
        {"showPlaybackControls", true},
        {"showAudioFormat", false}});
  // Confirms that the stored values reached the view; otherwise the checks after the reset could
  // pass without anything having changed.
  ASSERT_TRUE(item("debugSwitch")->property("checked").toBool());

  click("resetButton");

  // The view does not show all six settings, so each key is checked in the store before the
  // visible items are looked at.
  EXPECT_EQ(store_->typedValue<bool>("consistentGapEnabled"), true);
  EXPECT_EQ(store_->typedValue<std::int64_t>("gapDurationMs"), 450);
  EXPECT_EQ(store_->typedValue<bool>("showDebugLog"), false);
  EXPECT_EQ(store_->typedValue<bool>("showSongInfo"), false);
  EXPECT_EQ(store_->typedValue<bool>("showAudioFormat"), true);
  EXPECT_EQ(store_->typedValue<bool>("showPlaybackControls"), false);

  EXPECT_TRUE(item("consistentSwitch")->property("checked").toBool());
  EXPECT_DOUBLE_EQ(item("gapControls")->opacity(), 1.0);
  EXPECT_TRUE(item("gapSlider")->isEnabled());
  EXPECT_EQ(textOf(item("gapValueLabel")), "450 ms");
  EXPECT_DOUBLE_EQ(item("gapSlider")->property("value").toDouble(), 450);
  EXPECT_EQ(selectedPresets(), std::vector{450});
  EXPECT_FALSE(item("debugSwitch")->property("checked").toBool());
}

TEST_F(SettingsWindowTest, ChangesMadeElsewhereAreDrawnAtOnce) {
  open();

  settings_->gapDurationMs.set(350);
  settings_->consistentGapEnabled.set(false);
  settings_->showDebugLog.set(true);

  // Events are deliberately not processed before these checks: a change made on the window's own
  // thread must reach the items before set returns.
  EXPECT_EQ(textOf(item("gapValueLabel")), "350 ms");
  EXPECT_DOUBLE_EQ(item("gapSlider")->property("value").toDouble(), 350);
  EXPECT_EQ(selectedPresets(), std::vector{350});
  EXPECT_FALSE(item("consistentSwitch")->property("checked").toBool());
  EXPECT_DOUBLE_EQ(item("gapControls")->opacity(), 0.5);
  EXPECT_TRUE(item("debugSwitch")->property("checked").toBool());

  // Any of the six settings, also one the view does not show, tells the bridge's users.
  const QSignalSpy changed(window_->bridge(), &SettingsBridge::changed);
  // The spy was created after the three changes above, so it counts this one alone.
  settings_->showSongInfo.set(true);
  EXPECT_EQ(changed.count(), 1);

  // From another thread the change arrives through the window's event queue.
  const QThread* notifiedOn = nullptr;
  // A direct connection runs the lambda on whichever thread emits the signal, so the recorded
  // thread is the emitting one. A queued connection would always report the window's thread and
  // prove nothing.
  QObject::connect(
      window_->bridge(), &SettingsBridge::gapDurationMsChanged, window_->bridge(),
      [&notifiedOn] { notifiedOn = QThread::currentThread(); }, Qt::DirectConnection);
  std::thread writer([this] { settings_->gapDurationMs.set(800); });
  writer.join();
  // Still null once the writer has finished, so the signal was not sent from its thread. Joining
  // first also makes this read free of a race.
  EXPECT_EQ(notifiedOn, nullptr);
  QCoreApplication::processEvents();
  EXPECT_EQ(notifiedOn, QThread::currentThread());
  EXPECT_EQ(textOf(item("gapValueLabel")), "800 ms");
  EXPECT_TRUE(selectedPresets().empty());
}

TEST_F(SettingsWindowTest, SampleRateRowsAreTheThreeFixedOnes) {
  open();

  std::vector<std::pair<QString, QString>> rows;
  for (QQuickItem* row : findItems(item("sampleRateRows"), "sampleRateRow")) {
    const auto quality = findItems(row, "qualityLabel");
    const auto format = findItems(row, "formatLabel");
    // Fatal checks, because front() on an empty vector is undefined.
    ASSERT_EQ(quality.size(), 1U);
    ASSERT_EQ(format.size(), 1U);
    rows.emplace_back(textOf(quality.front()), textOf(format.front()));
  }
  // Comparing the whole list fixes the number of rows and their order as well as their texts.
  EXPECT_EQ(rows, (std::vector<std::pair<QString, QString>>{
                      {"Hi-Res Lossless", "96 kHz / 24-bit"},
                      {"Lossless", "48 kHz / 16-bit"},
                      {"Lossy (AAC)", "48 kHz / 16-bit"},
                  }));
}

}  // namespace
}  // namespace quorvane
