/*
 * Builds a status-area item with a row of buttons, a scrolling title and a menu, and keeps it in
 * step with the follower, the view model, the settings and an optional verdict source. Setup
 * creates the views, then the menu, then the subscriptions; from then on updates, most toggles and
 * marquee ticks lead to updateDisplay(), which rereads the sources, rebuilds the title and tool
 * tip and ends in updateLayout(). A format picked in the menu is marked at once and requested
 * through a spawned task, and the view model's later reports overwrite the mark. Callbacks hold
 * the controller weakly, because it owns the views, timer and subscriptions that hold them.
 */
#include "core/ui/status_bar_controller.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/history/recorded_switch.hpp"
#include "core/settings/app_settings_model.hpp"
#include "core/ui/doctor_report_text.hpp"
#include "ports/music_scripts.hpp"
#include "runtime/spawn.hpp"
#include "runtime/task.hpp"
#include "runtime/weak.hpp"
#include "support/grapheme_clusters.hpp"

namespace quorvane {
namespace {

constexpr ViewFrame kContainerFrame{0, 0, 200, 22};
constexpr ViewFrame kTitleFrame{90, 2, 300, 18};
constexpr ViewFrame kVerdictFrame{0, 0, 260, 18};
// The title starts where the last playback button ends (68 + 22 = 90). Without the buttons it
// starts just past the 24-wide icon. Keep these in step with the frames in setupCustomView().
constexpr double kTitleXWithControls = 90;
constexpr double kTitleXWithoutControls = 26;
constexpr double kAllowancePerCharacter = 8;
constexpr double kLayoutTolerance = 5;
constexpr double kTrailingPadding = 10;
/// The marquee's cycle: the song text, then this many blanks before it starts again.
constexpr int kCycleBlanks = 4;
/// The marquee window never grows longer than the song text by more than this.
constexpr std::size_t kWindowSlack = 10;

// A choice row: buttons 50 wide overlapping by 6, inset 12 from the row's edges.
constexpr double kChoiceWidth = 50;
constexpr double kChoiceOverlap = 6;
constexpr double kChoiceStep = kChoiceWidth - kChoiceOverlap;
constexpr double kChoiceInset = 12;
constexpr double kChoiceFontSize = 11;

// Works in grapheme clusters, not bytes, so the marquee cannot cut a multi-byte character in half.
// The result has at least four entries even for an empty text, so its size can serve as a divisor.
std::vector<std::string> cycleOf(const std::string& songText) {
  std::vector<std::string> cycle = splitGraphemeClusters(songText);
  cycle.insert(cycle.end(), kCycleBlanks, " ");
  return cycle;
}

// The separator goes in only once some text exists, so an empty leading part leaves no stray
// separator: "" and "b" give "b".
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string text;
  for (const auto& part : parts) {
    if (!text.empty()) {
      text += separator;
    }
    text += part;
  }
  return text;
}

/// Asks for a format from a task on the main executor; `readRate` and `readDepth` run when
/// the task starts. Errors are dropped: the menu shows the device's answer when it comes.
Task<void> requestFormatTask(
    std::weak_ptr<StatusBarController> weakSelf, std::shared_ptr<SampleRateController> controller,
    std::function<double(const StatusBarController&)> readRate,
    std::function<std::optional<std::uint32_t>(const StatusBarController&)> readDepth) {
  // The controller may be gone by the time the task starts; then nothing is asked and nothing is
  // recorded.
  auto self = weakSelf.lock();
  if (!self) {
    co_return;
  }
  // The scheduler reference and the history pointer are taken out now because both are used after
  // self is released. The scheduler is not owned by the controller, so the reference does not
  // depend on the controller's life.
  Scheduler& scheduler = self->services().scheduler;
  const auto history = self->services().switchHistory;
  // Both readers run here, while self is still held. A missing depth goes into the draft as 0.
  SwitchRecord draft = SwitchRecord::asked(scheduler.now(), SwitchReason::menuChoice,
                                           {readRate(*self), readDepth(*self).value_or(0)});
  // Released before the wait, so a slow device switch does not keep the controller alive. Nothing
  // below may touch self.
  self.reset();
  // A failure is dropped: the row keeps the user's choice until the view model reports the
  // device's format.
  RecordedSwitch done = co_await switchAndRecord(controller, std::move(draft), scheduler);
  if (history) {
    history->record(std::move(done.record));
  }
}

}  // namespace

// The tag is the raw value, in bits here and in hertz below. It is compared with the current
// format to mark a button and is passed on as the requested value; the title is only for show.
const std::vector<StatusBarController::Choice> StatusBarController::kBitDepthChoices = {{16, "16"},
                                                                                        {24, "24"}};
const std::vector<StatusBarController::Choice> StatusBarController::kSampleRateChoices = {
    {44100, "44.1"}, {48000, "48"}, {96000, "96"}, {192000, "192"}};

// Setup is a separate step because weak_from_this() yields nothing usable until a shared_ptr owns
// the object, which is not yet so in the constructor.
std::shared_ptr<StatusBarController> StatusBarController::create(
    std::shared_ptr<MenuBarViewModel> viewModel,
    std::shared_ptr<SampleRateController> sampleRateController, Services services) {
  return std::shared_ptr<StatusBarController>(new StatusBarController(
      std::move(viewModel), std::move(sampleRateController), std::move(services)));
}

StatusBarController::StatusBarController(std::shared_ptr<MenuBarViewModel> viewModel,
                                         std::shared_ptr<SampleRateController> sampleRateController,
                                         Services services)
    : viewModel_(std::move(viewModel)),
      sampleRateController_(std::move(sampleRateController)),
      services_(std::move(services)) {}

StatusBarController::~StatusBarController() = default;

// Index 0 is previous, 1 is play/pause and 2 is next; a higher index gives null, as does each of
// them before the views are built.
std::shared_ptr<StatusButton> StatusBarController::playbackButton(std::size_t index) const {
  const std::shared_ptr<StatusButton>* buttons[] = {&prevButton_, &playPauseButton_, &nextButton_};
  return index < std::size(buttons) ? *buttons[index] : nullptr;
}

// --- Setup -----------------------------------------------------------------------------

void StatusBarController::setupStatusBar() {
  // The order matters: the item makes all views, the menu fills the choice-button vectors, and
  // updateDisplay() needs the title field. Meant to run once, since a second run would append to
  // the same button vectors and subscriptions.
  statusItem_ = services_.toolkit->makeStatusItem();
  if (!statusItem_) {
    return;
  }
  setupCustomView();
  statusItem_->setMenu(buildMenu());
  setupBindings();
  updateDisplay();
  // The first values come straight from the sample-rate controller; later ones arrive through the
  // view model's bindings. The buttons exist by now, so the refresh can mark the matching ones.
  currentSampleRate_ = static_cast<int>(sampleRateController_->currentSampleRate().value());
  currentBitDepth_ = static_cast<int>(sampleRateController_->currentBitDepth().value());
  refreshChoiceButtons();
}

std::function<void()> StatusBarController::weakAction(void (StatusBarController::*action)()) {
  return weakly(weak_from_this(), [action](StatusBarController& self) { (self.*action)(); });
}

std::shared_ptr<StatusButton> StatusBarController::makeSymbolButton(
    const ViewFrame& frame, const char* symbol, const char* description,
    void (StatusBarController::*action)()) {
  StatusButtonDefinition definition;
  definition.kind = StatusButtonDefinition::Kind::symbol;
  definition.frame = frame;
  definition.symbol = symbol;
  definition.accessibilityDescription = description;
  // The toolkit hands every button action a tag; symbol buttons have no use for it, so it is
  // dropped here.
  definition.action = [send = weakAction(action)](int /*tag*/) { send(); };
  return statusItem_->makeButton(std::move(definition));
}

// The frames abut: the icon ends at 24, the buttons at 46, 68 and 90. Moving one means moving its
// neighbours and the title offsets at the top.
void StatusBarController::setupCustomView() {
  containerView_ = statusItem_->makeView(kContainerFrame);
  iconButton_ =
      makeSymbolButton({0, 0, 24, 22}, "cube.fill", "Quorvane", &StatusBarController::iconClicked);
  prevButton_ = makeSymbolButton({24, 0, 22, 22}, "backward.fill", "Previous",
                                 &StatusBarController::previousTrack);
  playPauseButton_ = makeSymbolButton({46, 0, 22, 22}, "playpause.fill", "Play/Pause",
                                      &StatusBarController::togglePlayPause);
  nextButton_ =
      makeSymbolButton({68, 0, 22, 22}, "forward.fill", "Next", &StatusBarController::nextTrack);
  titleField_ = statusItem_->makeTextField(kTitleFrame);
  for (const auto& view : std::initializer_list<std::shared_ptr<StatusView>>{
           iconButton_, prevButton_, playPauseButton_, nextButton_, titleField_}) {
    containerView_->addSubview(view);
  }
  statusItem_->button()->addSubview(containerView_);
  // Comes last because the first layout pass also shows or hides the three buttons, which must
  // exist by then.
  updateLayout();
}

std::shared_ptr<StatusMenu> StatusBarController::buildMenu() {
  auto menu = statusItem_->makeMenu();
  const AppSettings& settings = *services_.settings;
  // The verdict row comes first and exists only with a verdict source. The item that explains a
  // bad verdict is nested in it, so it needs both the source and a doctor.
  if (services_.playbackVerdict) {
    verdictField_ = statusItem_->makeTextField(kVerdictFrame);
    verdictField_->setText(verdictText_);
    menu->addViewItem(verdictField_);
    if (services_.doctor) {
      whyNotBitPerfectItem_ =
          menu->addItem(kWhyNotBitPerfect, weakAction(&StatusBarController::openDoctorReport));
      whyNotBitPerfectItem_->setVisible(verdictNotBitPerfect_);
    }
    menu->addSeparator();
  }
  menu->addHeader("Bit Depth (bit)");
  menu->addViewItem(
      makeChoiceRow(kBitDepthChoices, &StatusBarController::selectBitDepth, /*isBitDepth=*/true));
  menu->addSeparator();
  menu->addHeader("Sample Rate (kHz)");
  menu->addViewItem(makeChoiceRow(kSampleRateChoices, &StatusBarController::selectSampleRate,
                                  /*isBitDepth=*/false));
  menu->addSeparator();
  showSongInfoItem_ =
      menu->addItem("Show Song Info", weakAction(&StatusBarController::toggleShowSongInfo));
  // The check marks are read from the settings once, here; afterwards each toggle action updates
  // its own item.
  showSongInfoItem_->setChecked(settings.showSongInfo.value());
  showAudioFormatItem_ =
      menu->addItem("Show Audio Format", weakAction(&StatusBarController::toggleShowAudioFormat));
  showAudioFormatItem_->setChecked(settings.showAudioFormat.value());
  showPlaybackControlsItem_ = menu->addItem(
      "Show Playback Controls", weakAction(&StatusBarController::toggleShowPlaybackControls));
  showPlaybackControlsItem_->setChecked(settings.showPlaybackControls.value());
  menu->addSeparator();
  if (services_.playFiles) {
    menu->addItem("Play Files...", weakAction(&StatusBarController::chooseFilesToPlay));
  }
  if (services_.switchHistory) {
    menu->addItem("Switch History\u2026", weakAction(&StatusBarController::openSwitchHistory));
  }
  menu->addItem("Settings...", weakAction(&StatusBarController::openSettings));
  menu->addItem("Check for Updates...", weakAction(&StatusBarController::checkForUpdates));
  menu->addSeparator();
  menu->addItem("Quit Quorvane", weakAction(&StatusBarController::quitApp), "q");
  return menu;
}

std::shared_ptr<StatusView> StatusBarController::makeChoiceRow(
    const std::vector<Choice>& choices, void (StatusBarController::*action)(int), bool isBitDepth) {
  const auto count = static_cast<double>(choices.size());
  // Neighbours share 6 points, so n buttons take 50n - 6(n - 1), plus 12 at each end. Two choices
  // give 100 - 6 + 24 = 118 and four give 200 - 18 + 24 = 206.
  const double width = kChoiceWidth * count - kChoiceOverlap * (count - 1) + 2 * kChoiceInset;
  auto row = statusItem_->makeView({0, 0, width, 32});
  // The buttons are also kept in a member vector so that refreshChoiceButtons() can mark them
  // later; the row itself is not stored.
  auto& buttons = isBitDepth ? bitDepthButtons_ : sampleRateButtons_;
  for (std::size_t i = 0; i < choices.size(); ++i) {
    StatusButtonDefinition definition;
    definition.kind = StatusButtonDefinition::Kind::choice;
    // Each button starts 44 after the one before: 12, 56, 100, 144. The fourth ends at 194, which
    // leaves the inset of 12 in a row of 206.
    definition.frame = {kChoiceInset + kChoiceStep * static_cast<double>(i), 4, kChoiceWidth, 22};
    definition.title = choices[i].second;
    definition.tag = choices[i].first;
    definition.fontSize = kChoiceFontSize;
    definition.action = weakly(
        weak_from_this(), [action](StatusBarController& self, int tag) { (self.*action)(tag); });
    auto button = statusItem_->makeButton(std::move(definition));
    // Must precede the move below, which leaves the local pointer empty.
    row->addSubview(button);
    buttons.push_back(std::move(button));
  }
  return row;
}

void StatusBarController::setupBindings() {
  Executor& main = services_.scheduler.main();
  // Ignores the delivered value, so one generic lambda serves sources of different types;
  // updateDisplay() reads the current state itself.
  const auto redraw = [](StatusBarController& self, const auto& /*value*/) {
    self.updateDisplay();
  };
  const auto weak = weak_from_this();
  // Debounced sources wait for 100 ms of quiet, so a burst of changes costs one redraw. The others
  // are passed on without that wait.
  viewModel_->displayText()
      .publisher()
      .debounce(kDebounce, main)
      .sink(weakly(weak, redraw))
      .storeIn(cancellables_);
  viewModel_->currentSong()
      .publisher()
      .receiveOn(main)
      .sink(weakly(weak, redraw))
      .storeIn(cancellables_);
  viewModel_->isPlaying()
      .publisher()
      .receiveOn(main)
      .sink(weakly(weak, redraw))
      .storeIn(cancellables_);
  services_.follower->currentTrack()
      .publisher()
      .debounce(kDebounce, main)
      .sink(weakly(weak, redraw))
      .storeIn(cancellables_);
  viewModel_->currentSampleRate()
      .publisher()
      .debounce(kDebounce, main)
      .sink(weakly(weak,
                   [](StatusBarController& self, const double& rate) {
                     // The reported rate replaces whatever the user last clicked, so the marked
                     // button returns to the actual rate if a request had no effect. The cast
                     // gives a whole number that can equal a button's tag.
                     self.currentSampleRate_ = static_cast<int>(rate);
                     self.refreshChoiceButtons();
                     self.updateDisplay();
                   }))
      .storeIn(cancellables_);
  viewModel_->currentBitDepth()
      .publisher()
      .receiveOn(main)
      .sink(weakly(weak,
                   [](StatusBarController& self, const std::uint32_t& depth) {
                     self.currentBitDepth_ = static_cast<int>(depth);
                     self.refreshChoiceButtons();
                     self.updateDisplay();
                   }))
      .storeIn(cancellables_);
  if (services_.playbackVerdict) {
    services_.playbackVerdict->verdicts()
        .receiveOn(main)
        .sink(weakly(weak,
                     [](StatusBarController& self, const std::optional<PlaybackVerdict>& verdict) {
                       self.showVerdict(verdict);
                     }))
        .storeIn(cancellables_);
  }
}

std::string StatusBarController::verdictLine(const std::optional<PlaybackVerdict>& verdict) {
  if (!verdict) {
    return "\u2026 verdict not known yet";
  }
  return (verdict->bitPerfect() ? "\u2713 " : "\u26A0 ") + verdict->text();
}

// The line is kept in a member as well as in the field, because updateDisplay() appends it to the
// tool tip.
void StatusBarController::showVerdict(const std::optional<PlaybackVerdict>& verdict) {
  verdictText_ = verdictLine(verdict);
  if (verdictField_) {
    verdictField_->setText(verdictText_);
  }
  // An unknown verdict counts as false here, so the explaining item is visible only once a verdict
  // says the playback is not bit-perfect.
  verdictNotBitPerfect_ = verdict && !verdict->bitPerfect();
  if (whyNotBitPerfectItem_) {
    whyNotBitPerfectItem_->setVisible(verdictNotBitPerfect_);
  }
  updateDisplay();
}

// --- Display ---------------------------------------------------------------------------

std::optional<std::string> StatusBarController::formatPart() const {
  // Zero means unknown for either value and drops that piece; with both unknown the title gets no
  // format part at all.
  const double rate = viewModel_->currentSampleRate().value();
  const std::uint32_t depth = viewModel_->currentBitDepth().value();
  std::vector<std::string> pieces;
  if (rate > 0) {
    // Whole kilohertz only, the fraction is cut: 44100 / 1000 = 44.1 shows as 44kHz, and with a
    // depth of 24 the part reads 44kHz/24bit.
    pieces.push_back(std::to_string(static_cast<long long>(rate / 1000)) + "kHz");
  }
  if (depth != 0) {
    pieces.push_back(std::to_string(depth) + "bit");
  }
  if (pieces.empty()) {
    return std::nullopt;
  }
  return join(pieces, "/");
}

std::string StatusBarController::songText() const {
  // The follower's track wins over the view model's song, but only if it has a title. A missing or
  // empty artist leaves the title alone, without a dangling dash.
  const auto track = services_.follower->currentTrack().value();
  if (track && track->title) {
    std::string text = *track->title;
    if (track->artist && !track->artist->empty()) {
      text += " - " + *track->artist;
    }
    return text;
  }
  if (const auto song = viewModel_->currentSong().value()) {
    return song->title + " - " + song->artistName;
  }
  return {};
}

void StatusBarController::updateDisplay() {
  // A track without a title counts as absent, matching songText(), which then falls back to the
  // view model's song.
  const auto track = services_.follower->currentTrack().value();
  const bool trackPresent = track && track->title;
  const bool isPlaying = viewModel_->isPlaying().value();
  std::vector<std::string> parts;
  std::vector<std::string> wholeParts;  // the song unscrolled, for the tool tip
  if (services_.settings->showAudioFormat.value()) {
    if (auto format = formatPart()) {
      parts.push_back(*format);
      wholeParts.push_back(std::move(*format));
    }
  }
  if ((trackPresent || isPlaying) && services_.settings->showSongInfo.value()) {
    const std::string text = songText();
    // Only a changed text restarts the marquee. Each marquee tick comes through here too, and
    // restarting on an equal text would pin the offset at 0.
    if (!text.empty() && text != fullSongText_) {
      fullSongText_ = text;
      scrollOffset_ = 0;
      startScrolling();
    }
    // An empty song text leaves the previous one scrolling in place.
    if (!fullSongText_.empty()) {
      parts.push_back(visibleSongText());
      wholeParts.push_back(fullSongText_);
    }
  }
  // The song is forgotten only when there is neither a titled track nor playback. Turning song
  // info off keeps the text and the timer, so turning it on again picks up the moving offset if
  // the song is the same.
  if (!trackPresent && !isPlaying && !fullSongText_.empty()) {
    fullSongText_.clear();
    stopScrolling();
  }
  if (titleField_) {
    titleField_->setText(join(parts, kPartSeparator));
    std::string toolTip = join(wholeParts, kPartSeparator);
    if (!verdictText_.empty()) {
      // The verdict gets its own line below the other parts, or stands alone without a leading
      // line break when there are none.
      toolTip += (toolTip.empty() ? "" : "\n") + verdictText_;
    }
    statusItem_->setToolTip(toolTip);
  }
  // Must follow setText(), since the width is worked out from the title field's current text.
  updateLayout();
}

std::string StatusBarController::visibleSongText() const {
  if (fullSongText_.empty()) {
    return {};
  }
  const std::vector<std::string> cycle = cycleOf(fullSongText_);
  const std::size_t songLength = cycle.size() - kCycleBlanks;
  // Without a status item every text measures 0, so the loop below then ends only through its
  // count limit.
  const auto measure = [this](const std::string& text) {
    return statusItem_ ? statusItem_->measureTitleText(text) : 0.0;
  };
  std::string window;
  std::size_t taken = 0;
  std::size_t next = static_cast<std::size_t>(scrollOffset_) % cycle.size();
  std::size_t lastLength = 0;
  // Adds clusters from the scroll offset onward, wrapping past the blanks to the start of the
  // song, until the window reaches 200 points. A short song therefore appears more than once in
  // the window.
  while (measure(window) < kDisplayWidth) {
    lastLength = cycle[next].size();
    window += cycle[next];
    next = (next + 1) % cycle.size();
    // Ends the loop when the text stays too narrow to fill the width: a song of 20 clusters stops
    // at 31.
    if (++taken > songLength + kWindowSlack) {
      break;
    }
  }
  // Only the last cluster can have crossed the limit, since the window was narrower before it was
  // added. It is removed by its length in bytes; a window of exactly 200 stays whole.
  if (!window.empty() && measure(window) > kDisplayWidth) {
    window.resize(window.size() - lastLength);
  }
  return window;
}

// --- Marquee ---------------------------------------------------------------------------

void StatusBarController::startScrolling() {
  // Ends any running timer first, so at most one drives the offset, and rewinds to the start of
  // the text.
  stopScrolling();
  if (fullSongText_.empty()) {
    return;
  }
  scrollTimer_ = std::make_unique<RepeatingTimer>(
      services_.scheduler.main(), seconds(kScrollSpeed),
      weakly(weak_from_this(), [](StatusBarController& self) { self.advanceScroll(); }));
}

void StatusBarController::stopScrolling() {
  if (scrollTimer_) {
    scrollTimer_->invalidate();
    scrollTimer_.reset();
  }
  // Reset even when no timer was running, so a stopped marquee is always at offset 0.
  scrollOffset_ = 0;
}

void StatusBarController::advanceScroll() {
  const auto cycleLength = static_cast<int>(cycleOf(fullSongText_).size());
  // A song of 20 clusters has a cycle of 24, so the offset runs from 0 to 23 and then returns to
  // 0.
  scrollOffset_ = (scrollOffset_ + 1) % cycleLength;
  updateDisplay();
}

// --- Layout ----------------------------------------------------------------------------

void StatusBarController::updateLayout() {
  // Until the views are built there is nothing to lay out; a title field implies that the
  // container, the buttons and the status item exist.
  if (!titleField_) {
    return;
  }
  const bool show = services_.settings->showPlaybackControls.value();
  const double x = show ? kTitleXWithControls : kTitleXWithoutControls;
  // The remembered state starts out empty, which differs from both true and false, so the first
  // pass always sets the buttons' visibility and the title's position.
  if (lastShowControls_ != show) {
    for (const auto& button : {prevButton_, playPauseButton_, nextButton_}) {
      button->setHidden(!show);
    }
    lastShowControls_ = show;
    ViewFrame frame = titleField_->frame();
    frame.x = x;
    titleField_->setFrame(frame);
  }
  const auto characters = static_cast<double>(splitGraphemeClusters(titleField_->text()).size());
  // The width is estimated at 8 per cluster, not measured, and capped at 200, which 25 clusters
  // reach. Ten clusters with the controls shown give 90 + 80 + 10 = 180.
  const double allowance = std::min(characters * kAllowancePerCharacter, kDisplayWidth);
  const double width = x + allowance + kTrailingPadding;
  // One cluster more or less shifts the width by 8, above the tolerance of 5, so below the cap it
  // resizes the item. The last width starts at 0, so the first pass always applies one.
  if (std::abs(width - lastLayoutWidth_) > kLayoutTolerance) {
    ViewFrame frame = containerView_->frame();
    frame.width = width;
    containerView_->setFrame(frame);
    statusItem_->setLength(width);
    lastLayoutWidth_ = width;
  }
}

// A value without a matching tag, such as a rate of 88200, leaves its whole row off. Before the
// menu is built the vectors are empty and this does nothing.
void StatusBarController::refreshChoiceButtons() {
  const auto refreshRow = [](const std::vector<std::shared_ptr<StatusButton>>& buttons,
                             int chosen) {
    for (const auto& button : buttons) {
      const bool selected = button->tag() == chosen;
      button->setOn(selected);
      styleChoiceButton(*button, selected);
    }
  };
  refreshRow(bitDepthButtons_, currentBitDepth_);
  refreshRow(sampleRateButtons_, currentSampleRate_);
}

void StatusBarController::styleChoiceButton(StatusButton& button, bool selected) {
  button.setStyledTitle(button.title(),
                        selected ? ChoiceTitleStyle::selected : ChoiceTitleStyle::unselected);
}

// --- Actions ---------------------------------------------------------------------------

void StatusBarController::iconClicked() {
  if (statusItem_ && statusItem_->hasMenu()) {
    statusItem_->performClick();
  }
}

void StatusBarController::toggleShowSongInfo() {
  auto& setting = services_.settings->showSongInfo;
  // The check mark is taken from the setting after the write, so the menu shows what the setting
  // holds.
  setting.set(!setting.value());
  showSongInfoItem_->setChecked(setting.value());
  updateDisplay();
}

void StatusBarController::toggleShowAudioFormat() {
  auto& setting = services_.settings->showAudioFormat;
  setting.set(!setting.value());
  showAudioFormatItem_->setChecked(setting.value());
  updateDisplay();
}

void StatusBarController::toggleShowPlaybackControls() {
  auto& setting = services_.settings->showPlaybackControls;
  setting.set(!setting.value());
  showPlaybackControlsItem_->setChecked(setting.value());
  // Layout alone is enough, because the title's text does not depend on the playback controls.
  updateLayout();
}

void StatusBarController::runMusicCommand(PlayerCommand command) {
  // The answer and any error are of no use here: a refused permission was told at launch.
  services_.musicApp->send(command, nullptr);
}

void StatusBarController::previousTrack() {
  runMusicCommand(PlayerCommand::previousTrack);
}

void StatusBarController::togglePlayPause() {
  runMusicCommand(PlayerCommand::playPause);
}

void StatusBarController::nextTrack() {
  runMusicCommand(PlayerCommand::nextTrack);
}

void StatusBarController::selectSampleRate(int tag) {
  // Marks the clicked button at once, before the device has answered; the rate binding corrects it
  // later if need be.
  currentSampleRate_ = tag;
  refreshChoiceButtons();
  spawn(services_.scheduler.main(),
        requestFormatTask(
            weak_from_this(), sampleRateController_,
            [tag](const StatusBarController&) { return static_cast<double>(tag); },
            [](const StatusBarController& self) -> std::optional<std::uint32_t> {
              // Read when the task starts, not at the click. If 24 and then 96 are clicked before
              // either task has started, both requests ask for 96000 with 24. An unknown depth of
              // 0 is passed as no depth.
              if (self.currentBitDepth_ > 0) {
                return static_cast<std::uint32_t>(self.currentBitDepth_);
              }
              return std::nullopt;
            }));
}

void StatusBarController::selectBitDepth(int tag) {
  currentBitDepth_ = tag;
  refreshChoiceButtons();
  // A depth cannot be requested without a known rate, so only the button is marked. A later rate
  // choice carries this depth along, unless the view model reports another one first.
  if (currentSampleRate_ < 1) {
    return;
  }
  spawn(services_.scheduler.main(),
        requestFormatTask(
            weak_from_this(), sampleRateController_,
            [](const StatusBarController& self) {
              return static_cast<double>(self.currentSampleRate_);
            },
            [tag](const StatusBarController&) -> std::optional<std::uint32_t> {
              return static_cast<std::uint32_t>(tag);
            }));
}

void StatusBarController::openSettings() {
  // A visible window is brought forward instead of opening a second one; one that is no longer
  // visible is replaced by a new one.
  if (settingsWindow_ && settingsWindow_->isVisible()) {
    settingsWindow_->bringToFront();
    return;
  }
  // If the toolkit makes no window, the previous pointer is kept.
  if (auto window = services_.toolkit->makeSettingsWindow(
          std::make_shared<AppSettingsModel>(services_.settings))) {
    settingsWindow_ = std::move(window);
  }
}

void StatusBarController::openSwitchHistory() {
  if (switchHistoryWindow_ && switchHistoryWindow_->isVisible()) {
    switchHistoryWindow_->bringToFront();
    return;
  }
  if (auto window = services_.toolkit->makeSwitchHistoryWindow(services_.switchHistory)) {
    switchHistoryWindow_ = std::move(window);
  }
}

void StatusBarController::openDoctorReport() {
  // The report reads the graph and files: off the main executor, then shown on it. The
  // track's format is the follower's, as known here now.
  const KnownTrackFormat track =
      services_.playbackVerdict ? services_.playbackVerdict->trackFormat() : KnownTrackFormat{};
  // The job owns a share of the doctor and holds the controller only weakly, so the report can
  // finish after the controller is gone and is then dropped. The doctor must be set; the menu
  // offers this action only when it is.
  services_.scheduler.pool().post([doctor = services_.doctor, track, weakSelf = weak_from_this(),
                                   &main = services_.scheduler.main()] {
    // The examination runs while this closure's capture is being built, that is on the pool; only
    // the finished lines travel to the main executor.
    postWeakly(main, weakSelf,
               [lines = doctorReportLines(doctor->examine(track))](StatusBarController& self) {
                 // Each request makes a new window that replaces the held one, without the
                 // visibility check the other windows have.
                 self.doctorReportWindow_ = self.services_.toolkit->makeDoctorReportWindow(lines);
               });
  });
}

void StatusBarController::chooseFilesToPlay() {
  auto chosen = services_.toolkit->chooseFilesToPlay();
  // An empty selection starts nothing, and the callback is checked again because this method is
  // public and can be called without the menu item.
  if (!chosen.empty() && services_.playFiles) {
    services_.playFiles(std::move(chosen));
  }
}

void StatusBarController::checkForUpdates() {
  if (services_.checkForUpdates) {
    services_.checkForUpdates();
  }
}

void StatusBarController::quitApp() {
  services_.toolkit->terminate();
}

}  // namespace quorvane
