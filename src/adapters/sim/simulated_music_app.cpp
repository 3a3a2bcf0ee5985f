/*
 * Plays a playlist against the scheduler's clock and answers player scripts, while sending
 * notifications to observers and diagnostic lines to a log store. Calls that change playback take
 * the mutex, let the Locked methods change the state and collect work in an Effects list, then
 * release the mutex and post that work. Position is computed from an anchor time rather than
 * ticked; track ends and log lines are delayed tasks. Tasks that must not outlive their moment
 * carry a generation number and do nothing once it is outdated. One seeded generator makes all
 * random choices, so the same calls in the same order draw the same values.
 */
#include "adapters/sim/simulated_music_app.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "ports/music_scripts.hpp"
#include "runtime/weak.hpp"
#include "support/kilohertz_text.hpp"

namespace quorvane {
namespace {

using std::chrono::milliseconds;

/// The player refuses to be controlled by this program.
constexpr std::int64_t kNotAllowedError = -1743;
/// The object a script names does not exist (no current track, no next track).
constexpr std::int64_t kNoSuchObjectError = -1728;
/// The text is not a script the player understands.
constexpr std::int64_t kSyntaxError = -2740;

/// "previous track" this far into a track starts it again instead.
constexpr Duration kRestartThreshold = std::chrono::seconds(3);

constexpr std::string_view kCoreAudio = "com.apple.coreaudio";
constexpr std::string_view kCoreMedia = "com.apple.coremedia";
constexpr std::string_view kMusicSubsystem = "com.apple.Music";

// One of these is drawn when a track has no placeholder name of its own but chance calls for one.
constexpr std::string_view kPlaceholderNames[] = {"Loading\u2026", "Connecting\u2026"};

struct NoiseLine {
  std::string_view subsystem;
  std::string_view message;
};

/// Lines the decoders write that carry no format (one of them names a decoder).
constexpr NoiseLine kNoiseLines[] = {
    {kCoreAudio, "ACAppleLosslessDecoder.cpp:187 Decoder reset after seek"},
    {kCoreAudio, "AudioConverter.cpp:1054 Converter prepared for 2 channels"},
    {kCoreMedia, "fpfs_ReportPlaybackStall: stalled for 0 ms"},
    {kCoreMedia, "FigStreamPlayer: prerolled 4 buffers"},
    {kMusicSubsystem, "audioCapabilities: route changed, spatial audio = NO"},
    {kMusicSubsystem, "PlaybackQueue: prepared the next item"},
};

// Returns a reference into the given counts so that the caller can increment it. The switch has no
// default label, which lets compilers warn when a new command has no counter.
std::size_t& counterOf(SimulatedScriptCounts& counts, std::optional<PlayerCommand> command) {
  if (!command) {
    return counts.unknown;
  }
  switch (*command) {
    case PlayerCommand::permissionProbe:
      return counts.permissionProbe;
    case PlayerCommand::previousTrack:
      return counts.previousTrack;
    case PlayerCommand::playPause:
      return counts.playPause;
    case PlayerCommand::nextTrack:
      return counts.nextTrack;
    case PlayerCommand::pauseAndRewind:
      return counts.pauseAndRewind;
    case PlayerCommand::resume:
      return counts.resume;
    case PlayerCommand::nextTrackIdAndName:
      return counts.nextTrackIdAndName;
    case PlayerCommand::nextTrackIdAlbumAndArtist:
      return counts.nextTrackIdAlbumAndArtist;
    case PlayerCommand::restartTrack:
      return counts.restartTrack;
  }
  return counts.unknown;
}

// This and the next two helpers build the answers of runLocked: text, nothing, or an error. Only
// an answer with an error set counts as failed.
ScriptResult textResult(std::string text) {
  return ScriptResult{true, std::move(text), {}};
}
ScriptResult noResult() {
  return ScriptResult{};
}
ScriptResult errorResult(std::int64_t number, std::string message) {
  return ScriptResult{true, std::nullopt, ScriptResult::Error{number, std::move(message)}};
}

/// The persistent id as the player writes it: 16 upper-case hexadecimal digits.
std::string hexId(std::uint64_t id) {
  static constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text(16, '0');
  // Fills from the last character back, lowest four bits first. Untouched places keep their zero,
  // so 0x1F becomes 000000000000001F.
  for (auto digit = text.rbegin(); digit != text.rend(); ++digit) {
    *digit = kDigits[id & 0xFU];
    id >>= 4U;
  }
  return text;
}

std::string wholeHertz(double rate) {
  // Rounding to an integer first gives 44100, where std::to_string on the double would give
  // 44100.000000.
  return std::to_string(std::llround(rate));
}

std::string losslessLine(double rate, std::int64_t depth) {
  return "ACAppleLosslessDecoder.cpp:345 Input format: 2 ch, " + wholeHertz(rate) +
         " Hz, 'alac' from " + std::to_string(depth) + "-bit source";
}

std::string playbackLine(double rate, std::int64_t depth) {
  return "fpfs_ReportAudioPlaybackThroughFigLog: [SampleRate " + wholeHertz(rate) + "] [BitDepth " +
         std::to_string(depth) + "] [Channels 2]";
}

std::string capabilitiesLine(double rate, std::int64_t depth) {
  // The rate is written in kilohertz here, while the two lines above use whole hertz.
  return "audioCapabilities: asbdSampleRate = " + shortestKilohertz(rate) +
         " kHz, sdBitDepth = " + std::to_string(depth) + " bit";
}

}  // namespace

SimulatedMusicAppOptions SimulatedMusicAppOptions::lively(std::uint32_t seed) {
  // Delays and other options keep their defaults. All the chances set here lie between 0 and 1, so
  // what happens depends on the seed.
  SimulatedMusicAppOptions options;
  options.seed = seed;
  options.placeholderChance = 0.15;
  options.repeatChance = 0.3;
  options.stateOnlyChance = 0.2;
  options.strayLineChance = 0.3;
  options.noiseChance = 0.5;
  options.nonMessageChance = 0.2;
  return options;
}

// Delayed work holds the app through weak_from_this(), so it must be owned by a shared_ptr before
// any work is queued.
SimulatedMusicApp::SimulatedMusicApp(Scheduler& scheduler,
                                     std::shared_ptr<InMemoryLogStore> logStore,
                                     SimulatedMusicAppOptions options)
    : scheduler_(scheduler),
      logStore_(std::move(logStore)),
      options_(options),
      random_(options.seed),
      anchor_(scheduler.now()) {}

Subscription SimulatedMusicApp::observePlayerInfo(NotificationHandler handler) {
  return observers_->add(std::move(handler));
}

void SimulatedMusicApp::send(PlayerCommand command, CommandAnswer answer) {
  // The script runs within this call, and the answer is given on the calling thread before send
  // returns, with the mutex released. An empty answer is allowed.
  ScriptResult result = runScript(MusicScripts::textOf(command));
  if (answer) {
    answer(std::move(result));
  }
}

ScriptResult SimulatedMusicApp::runScript(std::string_view source) {
  Effects effects;
  ScriptResult result;
  {
    std::lock_guard lock(mutex_);
    result = runLocked(source, effects);
    if (result.error) {
      // Comes on top of the command's own counter, which runLocked has already raised.
      ++counts_.failed;
    }
  }
  // Posting waits until the mutex is free, so work that ran at once on its executor could still
  // lock it.
  perform(std::move(effects));
  return result;
}

void SimulatedMusicApp::setPlaylist(std::vector<SimulatedTrack> tracks) {
  Effects effects;
  {
    std::lock_guard lock(mutex_);
    // The stop happens while the old playlist is still in place. A player that is already stopped
    // announces nothing.
    if (state_ != State::stopped) {
      stopLocked(effects);
    }
    playlist_ = std::move(tracks);
    index_ = 0;
    passesDone_ = 0;
  }
  perform(std::move(effects));
}

void SimulatedMusicApp::play(std::size_t fromIndex) {
  Effects effects;
  {
    std::lock_guard lock(mutex_);
    // The check comes before any change, so a throw leaves playback as it was. With an empty
    // playlist every index throws.
    if (fromIndex >= playlist_.size()) {
      throw std::out_of_range("no track " + std::to_string(fromIndex) + " in a playlist of " +
                              std::to_string(playlist_.size()));
    }
    // Starting this way grants the full number of passes again.
    passesDone_ = 0;
    startTrackLocked(fromIndex, State::playing, effects);
  }
  perform(std::move(effects));
}

void SimulatedMusicApp::stop() {
  Effects effects;
  {
    std::lock_guard lock(mutex_);
    // The index survives a stop, so a later play/pause or resume starts the same track from its
    // beginning.
    if (state_ != State::stopped) {
      stopLocked(effects);
    }
  }
  perform(std::move(effects));
}

void SimulatedMusicApp::setPermissionProbeOutcome(PermissionProbeOutcome outcome,
                                                  std::int64_t otherErrorNumber) {
  std::lock_guard lock(mutex_);
  probeOutcome_ = outcome;
  probeErrorNumber_ = otherErrorNumber;
}

void SimulatedMusicApp::failScripts(std::int64_t number, std::optional<std::string_view> script,
                                    double chance) {
  std::lock_guard lock(mutex_);
  // The script text is copied because the caller's view may not last. Without a script the failure
  // applies to any text. Entries add up until cleared.
  failures_.push_back(ScriptFailure{
      script ? std::optional<std::string>(std::string(*script)) : std::nullopt, number, chance});
}

void SimulatedMusicApp::clearScriptFailures() {
  std::lock_guard lock(mutex_);
  failures_.clear();
}

bool SimulatedMusicApp::isPlaying() const {
  std::lock_guard lock(mutex_);
  return state_ == State::playing;
}

bool SimulatedMusicApp::isPaused() const {
  std::lock_guard lock(mutex_);
  return state_ == State::paused;
}

std::optional<std::size_t> SimulatedMusicApp::currentIndex() const {
  std::lock_guard lock(mutex_);
  // An index is still stored while stopped, but it only says where playback would start, so none
  // is reported.
  if (state_ == State::stopped) {
    return std::nullopt;
  }
  return index_;
}

bool SimulatedMusicApp::askPosition(PositionAnswer answer) {
  // Answers before returning, on the calling thread and with the mutex free. The cast drops any
  // fraction of a microsecond.
  answer(std::chrono::duration_cast<std::chrono::microseconds>(position()));
  return true;
}

Duration SimulatedMusicApp::position() const {
  std::lock_guard lock(mutex_);
  return positionLocked();
}

SimulatedScriptCounts SimulatedMusicApp::scriptCounts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

std::vector<SimulatedMusicEvent> SimulatedMusicApp::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::size_t SimulatedMusicApp::observerCount() const {
  return observers_->size();
}

ScriptResult SimulatedMusicApp::runLocked(std::string_view source, Effects& effects) {
  const std::optional<PlayerCommand> command = MusicScripts::commandOf(source);
  // Counted before anything can fail, so the counters show attempts, not successes.
  ++counterOf(counts_, command);
  // Tested before the command is acted on, so an injected failure changes no playback state. It
  // can also hit a text that is no known script.
  if (auto failure = injectedFailureLocked(source)) {
    return *failure;
  }
  if (!command) {
    return errorResult(kSyntaxError, "A syntax error occurred.");  // no script it knows
  }
  const bool stopped = state_ == State::stopped;
  // Adding one to the index, rather than taking one from the size, keeps an empty playlist from
  // wrapping around. The last track has no next one even if another pass would follow.
  const bool hasNext = !stopped && index_ + 1 < playlist_.size();
  switch (*command) {
    case PlayerCommand::permissionProbe:
      switch (probeOutcome_) {
        case PermissionProbeOutcome::notAllowed:
          return errorResult(kNotAllowedError, "Not authorized to send Apple events to Music.");
        case PermissionProbeOutcome::otherError:
          return errorResult(probeErrorNumber_, "Music got an error.");
        case PermissionProbeOutcome::allowed:
          break;
      }
      // A permitted probe asks for the current track's name, so it still fails when the player is
      // stopped.
      if (stopped) {
        return errorResult(kNoSuchObjectError, "Can\u2019t get name of current track.");
      }
      return textResult(playlist_[index_].name);
    case PlayerCommand::previousTrack:
      if (!stopped) {
        // At 2.9 s into the track at index 2 this goes to index 1; at 3 s or later it rewinds
        // index 2. The first track can only be rewound. A paused player stays paused either way.
        if (index_ == 0 || positionLocked() >= kRestartThreshold) {
          rewindLocked(effects);
        } else {
          startTrackLocked(index_ - 1, state_, effects);
        }
      }
      return noResult();
    case PlayerCommand::playPause:
      if (state_ == State::playing) {
        pauseLocked(effects);
      } else if (state_ == State::paused) {
        resumeLocked(effects);
      } else if (!playlist_.empty()) {
        startTrackLocked(index_, State::playing, effects);
      }
      return noResult();
    case PlayerCommand::nextTrack:
      // Ignored when stopped. On the last track this begins another pass or stops the player.
      if (!stopped) {
        advanceLocked(effects);
      }
      return noResult();
    case PlayerCommand::pauseAndRewind:
      if (state_ == State::playing) {
        pauseLocked(effects);
      }
      // Pausing has just stored the position, so this test serves both a player that was playing
      // and one already paused. At position zero no rewind is recorded.
      if (state_ == State::paused && positionAtAnchor_ != Duration::zero()) {
        positionAtAnchor_ = Duration::zero();
        recordLocked(SimulatedMusicEvent::Kind::rewound);
      }
      return noResult();
    case PlayerCommand::resume:
      if (state_ == State::paused) {
        resumeLocked(effects);
      } else if (stopped && !playlist_.empty()) {
        startTrackLocked(index_, State::playing, effects);
      }
      return noResult();
    case PlayerCommand::restartTrack:
      // Starts playing from any state. Unlike a rewind, this counts as a track change and is
      // announced as one.
      if (!playlist_.empty()) {
        startTrackLocked(index_, State::playing, effects);
      }
      return noResult();
    case PlayerCommand::nextTrackIdAndName:
      // With no next track this query gives an empty text, while the one below gives an error, so
      // callers must handle both.
      if (!hasNext) {
        return textResult("");
      }
      return textResult(hexId(playlist_[index_ + 1].persistentId) + "|" +
                        playlist_[index_ + 1].name);
    case PlayerCommand::nextTrackIdAlbumAndArtist:
      if (!hasNext) {
        return errorResult(
            kNoSuchObjectError,
            "Can\u2019t get track " + std::to_string(index_ + 2) + " of current playlist.");
      }
      return textResult(hexId(playlist_[index_ + 1].persistentId) + "|" +
                        playlist_[index_ + 1].album + "|" + playlist_[index_ + 1].artist);
  }
  return errorResult(kSyntaxError, "A syntax error occurred.");
}

std::optional<ScriptResult> SimulatedMusicApp::injectedFailureLocked(std::string_view source) {
  for (const ScriptFailure& failure : failures_) {
    // Entries are tried in the order they were added, and a random number is drawn only for a
    // matching one. Two matching entries with chance 0.5 make a script fail 75% of the time.
    if ((!failure.script || *failure.script == source) && chanceLocked(failure.chance)) {
      return errorResult(failure.number, "Injected failure.");
    }
  }
  return std::nullopt;
}

// The index must lie within the playlist. The given state is playing or paused, so a skip can keep
// the player paused.
void SimulatedMusicApp::startTrackLocked(std::size_t index, State state, Effects& effects) {
  const bool wasPlaying = state_ == State::playing;
  const std::size_t previous = index_;
  index_ = index;
  state_ = state;
  positionAtAnchor_ = Duration::zero();
  anchor_ = scheduler_.now();
  // Makes delayed announcements of the earlier track outdated; clearing the lines below drops what
  // it had not yet logged.
  ++trackGeneration_;
  pendingLines_.clear();
  recordLocked(SimulatedMusicEvent::Kind::trackChanged);
  announceTrackLocked(effects);
  // Only a track that was really playing can leave a late log line behind.
  if (wasPlaying && previous < playlist_.size()) {
    strayLineLocked(playlist_[previous], effects);
  }
  // A track started while paused gets its lines when it is resumed at position zero.
  if (state == State::playing) {
    beginDecodingLocked();
  }
  // Has to come after decoding has begun, because it schedules the lines found in the pending
  // list.
  armLocked(effects);
}

void SimulatedMusicApp::advanceLocked(Effects& effects) {
  if (index_ + 1 < playlist_.size()) {
    startTrackLocked(index_ + 1, state_, effects);
    return;
  }
  ++passesDone_;
  // Zero passes means endless. With two, the first end raises the count to 1 and starts over, the
  // second raises it to 2 and stops. Skipping past the last track counts as an end too.
  if (options_.passes == 0 || passesDone_ < options_.passes) {
    startTrackLocked(0, state_, effects);
    return;
  }
  // The next start then begins with the first track.
  index_ = 0;
  stopLocked(effects);
}

void SimulatedMusicApp::stopLocked(Effects& effects) {
  state_ = State::stopped;
  positionAtAnchor_ = Duration::zero();
  // Drops delayed track announcements, while arming below outdates the end timer. Delayed
  // state-only messages still go out and then say Stopped.
  ++trackGeneration_;
  pendingLines_.clear();
  armLocked(effects);
  recordLocked(SimulatedMusicEvent::Kind::stopped);
  if (options_.announcesStateChanges) {
    sendNowLocked(stateOnlyInfoLocked(), effects);
  }
}

void SimulatedMusicApp::pauseLocked(Effects& effects) {
  // The position must be read before the state changes, since a paused player reports the stored
  // value. Pending lines stay in the list for the resume.
  positionAtAnchor_ = positionLocked();
  state_ = State::paused;
  armLocked(effects);
  recordLocked(SimulatedMusicEvent::Kind::paused);
  if (options_.announcesStateChanges) {
    sendNowLocked(trackInfoLocked(), effects);
  }
}

void SimulatedMusicApp::resumeLocked(Effects& effects) {
  // Moving the anchor to now leaves the pause out of the count: paused at 40 s for 10 s, the track
  // goes on from 40 s.
  anchor_ = scheduler_.now();
  state_ = State::playing;
  // At the very start the decoder lines are made afresh; further in, the ones still pending are
  // kept.
  if (positionAtAnchor_ == Duration::zero()) {
    beginDecodingLocked();
  }
  armLocked(effects);
  recordLocked(SimulatedMusicEvent::Kind::resumed);
  if (options_.announcesStateChanges) {
    sendNowLocked(trackInfoLocked(), effects);
  }
}

// Keeps the track generation, so announcements still under way remain valid, and sends no
// notification of its own.
void SimulatedMusicApp::rewindLocked(Effects& effects) {
  positionAtAnchor_ = Duration::zero();
  anchor_ = scheduler_.now();
  if (state_ == State::playing) {
    beginDecodingLocked();
  }
  armLocked(effects);
  recordLocked(SimulatedMusicEvent::Kind::rewound);
}

void SimulatedMusicApp::armLocked(Effects& effects) {
  // Outdates the end timer and line tasks of the previous arming. It must therefore be called
  // after each change of state, position or pending lines, or playback would run on old times.
  const std::uint64_t generation = ++playGeneration_;
  if (state_ != State::playing) {
    return;
  }
  const Duration position = positionLocked();
  // Waits for what is left: a 180 s track at 60 s ends in 120 s.
  effects.push_back(DelayedWork{&scheduler_.main(), playlist_[index_].duration - position,
                                weakly(weak_from_this(), [generation](SimulatedMusicApp& app) {
                                  app.trackEnded(generation);
                                })});
  // A line's time is a position in the track. One due at 500 ms, armed again at 200 ms, is written
  // 300 ms later; an overdue one goes out at once.
  for (const PendingLine& line : pendingLines_) {
    effects.push_back(
        DelayedWork{&scheduler_.utility(), std::max(line.at - position, Duration::zero()),
                    weakly(weak_from_this(), [generation, id = line.id](SimulatedMusicApp& app) {
                      app.writeLine(generation, id);
                    })});
  }
}

void SimulatedMusicApp::beginDecodingLocked() {
  pendingLines_.clear();
  if (!options_.writesDiagnostics) {
    return;
  }
  const SimulatedTrack& track = playlist_[index_];
  auto add = [this](std::string_view subsystem, bool isLogMessage, std::string message) {
    // Ids keep rising across tracks, so an old id cannot match a new line. Each line draws its own
    // delay, so their order varies.
    pendingLines_.push_back(PendingLine{nextLineId_++, drawLocked(options_.diagnosticsDelay),
                                        std::string(subsystem), isLogMessage, std::move(message)});
  };
  // Other tracks log no decoder line and are described by the two lines below alone.
  if (track.lossless) {
    add(kCoreAudio, true, losslessLine(track.sampleRate, track.bitDepth));
  }
  add(kCoreMedia, true, playbackLine(track.sampleRate, track.bitDepth));
  add(kMusicSubsystem, true, capabilitiesLine(track.sampleRate, track.bitDepth));
  if (chanceLocked(options_.noiseChance)) {
    const NoiseLine& noise = kNoiseLines[random_() % std::size(kNoiseLines)];
    add(noise.subsystem, true, std::string(noise.message));
  }
  if (chanceLocked(options_.nonMessageChance)) {
    // An activity that names another format: only log messages are readings.
    const double otherRate = track.sampleRate == 192000 ? 44100 : 192000;
    // Rate and depth both differ from the track's: 96000 Hz at 24 bits becomes 192000 Hz at 32,
    // and 192000 Hz at 32 bits becomes 44100 Hz at 16.
    add(kCoreMedia, false, playbackLine(otherRate, track.bitDepth == 32 ? 16 : 32));
  }
  // A stable sort keeps lines with equal times in the order they were added, and arming queues
  // them in that order.
  std::stable_sort(pendingLines_.begin(), pendingLines_.end(),
                   [](const PendingLine& a, const PendingLine& b) { return a.at < b.at; });
}

void SimulatedMusicApp::strayLineLocked(const SimulatedTrack& previous, Effects& effects) {
  if (!options_.writesDiagnostics || !chanceLocked(options_.strayLineChance)) {
    return;
  }
  const bool playback = random_() % 2 == 0;
  std::string subsystem(playback ? kCoreMedia : kMusicSubsystem);
  std::string message = playback ? playbackLine(previous.sampleRate, previous.bitDepth)
                                 : capabilitiesLine(previous.sampleRate, previous.bitDepth);
  // The task carries its text and no generation, so it is written during the new track even if
  // that is paused or skipped.
  effects.push_back(
      DelayedWork{&scheduler_.utility(), drawLocked({Duration::zero(), options_.strayLineWithin}),
                  weakly(weak_from_this(), [subsystem = std::move(subsystem),
                                            message = std::move(message)](SimulatedMusicApp& app) {
                    app.writeEntry(subsystem, true, message);
                  })});
}

void SimulatedMusicApp::recordLocked(SimulatedMusicEvent::Kind kind) {
  events_.push_back(SimulatedMusicEvent{
      kind, scheduler_.now(),
      state_ == State::stopped ? std::nullopt : std::optional<std::size_t>(index_)});
}

void SimulatedMusicApp::announceTrackLocked(Effects& effects) {
  std::optional<std::string> placeholder = playlist_[index_].placeholderName;
  // A track's own placeholder wins, and no random number is drawn for it.
  if (!placeholder && chanceLocked(options_.placeholderChance)) {
    placeholder = std::string(kPlaceholderNames[random_() % std::size(kPlaceholderNames)]);
  }
  Duration trackDelay{0};
  if (placeholder) {
    // Carries no id, album or artist; the full details follow after the drawn lead time.
    sendNowLocked(UserInfo{{"Name", *placeholder}, {"Player State", stateTextLocked()}}, effects);
    trackDelay = drawLocked(options_.placeholderLead);
    sendLaterLocked(trackDelay, true, effects);
  } else {
    sendNowLocked(trackInfoLocked(), effects);
  }
  if (chanceLocked(options_.repeatChance)) {
    // The repeat is timed from the full details: with a lead of 400 ms and a repeat delay of 100
    // ms it is due after 500 ms.
    sendLaterLocked(trackDelay + drawLocked(options_.repeatDelay), true, effects);
  }
  if (chanceLocked(options_.stateOnlyChance)) {
    // Timed from the track change itself, so it may arrive before the full details.
    sendLaterLocked(drawLocked(options_.stateOnlyDelay), false, effects);
  }
}

void SimulatedMusicApp::sendNowLocked(UserInfo userInfo, Effects& effects) {
  // The content is fixed now and shows the state at this moment, whereas delayed messages are
  // filled in when they are sent.
  effects.push_back(DelayedWork{
      &scheduler_.main(), Duration::zero(),
      weakly(weak_from_this(),
             [userInfo = std::move(userInfo)](SimulatedMusicApp& app) { app.deliver(userInfo); })});
}

void SimulatedMusicApp::sendLaterLocked(Duration delay, bool trackOnly, Effects& effects) {
  effects.push_back(DelayedWork{
      &scheduler_.main(), delay,
      weakly(weak_from_this(), [generation = trackGeneration_, trackOnly](SimulatedMusicApp& app) {
        app.sendDelayed(generation, trackOnly);
      })});
}

void SimulatedMusicApp::sendDelayed(std::uint64_t trackGeneration, bool trackOnly) {
  UserInfo userInfo;
  {
    std::lock_guard lock(mutex_);
    // State-only messages go out whatever has happened since, with the state as it is now.
    if (!trackOnly) {
      userInfo = stateOnlyInfoLocked();
    } else if (trackGeneration == trackGeneration_ && state_ != State::stopped) {
      userInfo = trackInfoLocked();
    } else {
      return;
    }
  }
  // The mutex is free here, so an observer may call back into the app.
  deliver(std::move(userInfo));
}

void SimulatedMusicApp::deliver(UserInfo userInfo) {
  observers_->deliver(PlayerInfoNotification{std::move(userInfo)});
}

UserInfo SimulatedMusicApp::trackInfoLocked() const {
  const SimulatedTrack& track = playlist_[index_];
  UserInfo userInfo{
      {"PersistentID", static_cast<std::int64_t>(track.persistentId)},
      {"Name", track.name},
      {"Album", track.album},
      {"Artist", track.artist},
      {"Player State", stateTextLocked()},
      {"Total Time",
       static_cast<std::int64_t>(std::chrono::duration_cast<milliseconds>(track.duration).count())},
      {"Play Date", OtherUserInfoValue{"date"}},
  };
  // Without a store id the key is left out rather than sent empty.
  if (track.storePersistentId) {
    userInfo.emplace("Store Persistent ID", *track.storePersistentId);
  }
  return userInfo;
}

UserInfo SimulatedMusicApp::stateOnlyInfoLocked() const {
  return UserInfo{{"Player State", stateTextLocked()}};
}

std::string SimulatedMusicApp::stateTextLocked() const {
  switch (state_) {
    case State::playing:
      return "Playing";
    case State::paused:
      return "Paused";
    case State::stopped:
      break;
  }
  return "Stopped";
}

void SimulatedMusicApp::trackEnded(std::uint64_t playGeneration) {
  Effects effects;
  {
    std::lock_guard lock(mutex_);
    // A timer from before a pause, rewind or track change fails the generation test and must not
    // advance the playlist.
    if (playGeneration != playGeneration_ || state_ != State::playing) {
      return;
    }
    advanceLocked(effects);
  }
  perform(std::move(effects));
}

void SimulatedMusicApp::writeLine(std::uint64_t playGeneration, std::uint64_t lineId) {
  PendingLine line;
  {
    std::lock_guard lock(mutex_);
    if (playGeneration != playGeneration_) {
      return;
    }
    auto found = std::find_if(pendingLines_.begin(), pendingLines_.end(),
                              [lineId](const PendingLine& l) { return l.id == lineId; });
    if (found == pendingLines_.end()) {
      return;
    }
    // Taking the line out before writing it means a later resume cannot schedule it again.
    line = std::move(*found);
    pendingLines_.erase(found);
  }
  writeEntry(line.subsystem, line.isLogMessage, line.message);
}

void SimulatedMusicApp::writeEntry(const std::string& subsystem, bool isLogMessage,
                                   const std::string& message) {
  // The entry is stamped with the time of writing, not the time the line was planned.
  logStore_->append(subsystem, std::string(kProcess),
                    StoredLogEntry{isLogMessage, scheduler_.now(), message});
}

// Must be called without the mutex. Items are posted in the order they were collected, so messages
// without delay keep that order on a queue that runs in sequence.
void SimulatedMusicApp::perform(Effects effects) {
  for (DelayedWork& item : effects) {
    if (item.delay <= Duration::zero()) {
      item.executor->post(std::move(item.work));
    } else {
      item.executor->postAfter(item.delay, std::move(item.work));
    }
  }
}

Duration SimulatedMusicApp::positionLocked() const {
  switch (state_) {
    case State::playing: {
      const Duration played =
          positionAtAnchor_ + std::chrono::duration_cast<Duration>(scheduler_.now() - anchor_);
      // The clock can pass the end before the end task runs, so the result is capped at the
      // track's length.
      return std::min(played, playlist_[index_].duration);
    }
    case State::paused:
      return positionAtAnchor_;
    case State::stopped:
      break;
  }
  return Duration::zero();
}

bool SimulatedMusicApp::chanceLocked(double chance) {
  // Certain outcomes draw no random number, so switching an option fully on or off changes which
  // numbers later choices get.
  if (chance <= 0) {
    return false;
  }
  if (chance >= 1) {
    return true;
  }
  constexpr double kRange = 4294967296.0;  // the generator's 2^32 values
  // A chance of 0.25 is met by the values below 1073741824, a quarter of the range.
  return static_cast<double>(random_()) < chance * kRange;
}

Duration SimulatedMusicApp::drawLocked(DelayRange range) {
  const auto span = std::chrono::duration_cast<milliseconds>(range.max - range.min).count();
  // An empty or reversed range, or one under a millisecond wide, gives the minimum without a draw.
  if (span <= 0) {
    return range.min;
  }
  const auto drawn =
      static_cast<milliseconds::rep>(random_() % (static_cast<std::uint64_t>(span) + 1));
  return range.min + milliseconds(drawn);
}

}  // namespace quorvane
