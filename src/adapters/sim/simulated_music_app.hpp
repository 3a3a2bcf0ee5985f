#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/sim/in_memory_log_store.hpp"
#include "ports/music_app.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscriber_list.hpp"

namespace quorvane {

/// A track of the simulated playlist, with the format its file really has.
struct SimulatedTrack {
  std::uint64_t persistentId = 0;
  std::string name;
  std::string album;
  std::string artist;
  Duration duration = std::chrono::minutes(3);
  double sampleRate = 44100;
  std::int64_t bitDepth = 16;
  /// Lossless tracks also get the lossless decoder's "Input format" line.
  bool lossless = true;
  /// The catalogue id some tracks carry besides their own ("Store Persistent ID").
  std::optional<std::int64_t> storePersistentId;
  /// When set, every change to this track is first announced under this name
  /// ("Loading…"), whatever the placeholder chance.
  std::optional<std::string> placeholderName;
};

/// Delays drawn uniformly, in whole milliseconds, from `min` to `max` (`min` when equal).
struct DelayRange {
  Duration min{0};
  Duration max{0};
};

/// How the simulated application behaves. Chances are from 0 (never) to 1 (always); the
/// draws come from one generator seeded with `seed`, so a run repeats exactly. The defaults
/// give one notification per change plus the state announcements, and the decoder lines
/// without strays or noise: what exact assertions need.
struct SimulatedMusicAppOptions {
  std::uint32_t seed = 1;
  /// How many times the playlist plays through before the player stops; 0: without end.
  std::size_t passes = 1;

  /// Pausing, resuming and stopping post a notification with the new "Player State"
  /// (pause and resume: the current track's full notification again).
  bool announcesStateChanges = true;
  /// A change is first announced as "Loading…" or "Connecting…", the track itself after a
  /// delay drawn from `placeholderLead` (dropped if the track changed meanwhile).
  double placeholderChance = 0;
  DelayRange placeholderLead{std::chrono::milliseconds(50), std::chrono::milliseconds(300)};
  /// The track's notification is sent once more, after `repeatDelay`.
  double repeatChance = 0;
  DelayRange repeatDelay{std::chrono::milliseconds(10), std::chrono::milliseconds(500)};
  /// A notification holding only "Player State" follows the change after `stateOnlyDelay`.
  double stateOnlyChance = 0;
  DelayRange stateOnlyDelay{std::chrono::milliseconds(0), std::chrono::milliseconds(1000)};

  /// Decoder lines in the log store, each after `diagnosticsDelay` of playing time from
  /// the start of the track.
  bool writesDiagnostics = true;
  DelayRange diagnosticsDelay{std::chrono::milliseconds(100), std::chrono::milliseconds(2500)};
  /// A line with the previous track's format, within `strayLineWithin` after a change
  /// from a playing track.
  double strayLineChance = 0;
  Duration strayLineWithin = std::chrono::milliseconds(50);
  /// Unrelated lines in the decoders' subsystems, per start of a track.
  double noiseChance = 0;
  /// An entry that is not a log message (an activity) carrying another format, per start.
  double nonMessageChance = 0;

  /// Every irregularity turned on at a realistic rate: for the demo and soak runs.
  static SimulatedMusicAppOptions lively(std::uint32_t seed);
};

/// What the permission probe answers.
enum class PermissionProbeOutcome {
  allowed,
  /// Fails with -1743: the user did not allow the control of the player.
  notAllowed,
  /// Fails with the number given with the outcome (-600: the application is not running).
  otherError,
};

/// How many times each script was run, failed runs included, and how many failed.
struct SimulatedScriptCounts {
  std::size_t permissionProbe = 0;
  std::size_t previousTrack = 0;
  std::size_t playPause = 0;
  std::size_t nextTrack = 0;
  std::size_t pauseAndRewind = 0;
  std::size_t resume = 0;
  std::size_t nextTrackIdAndName = 0;
  std::size_t nextTrackIdAlbumAndArtist = 0;
  std::size_t restartTrack = 0;
  std::size_t unknown = 0;
  std::size_t failed = 0;

  bool operator==(const SimulatedScriptCounts&) const = default;
};

/// A change of the simulated player's timeline.
struct SimulatedMusicEvent {
  enum class Kind { trackChanged, paused, resumed, rewound, stopped };
  Kind kind = Kind::trackChanged;
  std::chrono::system_clock::time_point date;
  /// The current track after the change; none once stopped.
  std::optional<std::size_t> trackIndex;

  bool operator==(const SimulatedMusicEvent&) const = default;
};

/// A music application in memory that plays a playlist on the scheduler's clock. At each
/// track change it posts "playerInfo" notifications as the real application does
/// (placeholders, repeats and state-only ones included when the options ask for them),
/// answers the follower's scripts in their documented forms, and writes the decoder lines
/// a real player writes into the log store while a track plays.
///
/// Time only moves the track while it plays: paused, its position, its end and its
/// pending decoder lines wait. A track that starts playing from its beginning (a change,
/// a restart, or a resume after a rewind to 0) gets a fresh set of decoder lines, as the
/// decoders start again; a resume from elsewhere only writes the lines still due.
///
/// Thread-safe: scripts may run on any thread. Create it with make_shared: timers and
/// delayed work hold it weakly.
class SimulatedMusicApp final : public MusicApp,
                                public std::enable_shared_from_this<SimulatedMusicApp> {
 public:
  /// The process the decoder lines are written for.
  static constexpr std::string_view kProcess = "Music";

  SimulatedMusicApp(Scheduler& scheduler, std::shared_ptr<InMemoryLogStore> logStore,
                    SimulatedMusicAppOptions options = {});

  // MusicApp
  Subscription observePlayerInfo(NotificationHandler handler) override;
  /// Answers at once, on the caller's thread, as its script (MusicScripts::textOf).
  void send(PlayerCommand command, CommandAnswer answer) override;
  /// Its position in virtual time, at once.
  bool askPosition(PositionAnswer answer) override;

  /// Runs `source` as the scripted application would, on the calling thread.
  ScriptResult runScript(std::string_view source);

  // The listener's own controls
  /// Replaces the playlist; the player stops.
  void setPlaylist(std::vector<SimulatedTrack> tracks);
  /// Starts playing the track at `fromIndex` (std::out_of_range past the playlist).
  void play(std::size_t fromIndex = 0);
  void stop();

  // Script answers and failures
  /// `otherErrorNumber` is the error of PermissionProbeOutcome::otherError.
  void setPermissionProbeOutcome(PermissionProbeOutcome outcome,
                                 std::int64_t otherErrorNumber = -600);
  /// Makes `script` (every script when none) fail with `number`, at `chance` per run.
  /// A failed script leaves the player as it was. Later calls add to earlier ones, tried
  /// in order: the first that fires gives the error.
  void failScripts(std::int64_t number, std::optional<std::string_view> script = std::nullopt,
                   double chance = 1);
  void clearScriptFailures();

  // Inspection
  [[nodiscard]] bool isPlaying() const;
  [[nodiscard]] bool isPaused() const;
  /// The current track; none while stopped.
  [[nodiscard]] std::optional<std::size_t> currentIndex() const;
  /// Where playback is in the current track; zero while stopped.
  [[nodiscard]] Duration position() const;
  [[nodiscard]] SimulatedScriptCounts scriptCounts() const;
  [[nodiscard]] std::vector<SimulatedMusicEvent> events() const;
  [[nodiscard]] std::size_t observerCount() const;

 private:
  enum class State { stopped, playing, paused };
  struct PendingLine {
    std::uint64_t id = 0;
    /// Playing time from the start of the track.
    Duration at{0};
    std::string subsystem;
    bool isLogMessage = true;
    std::string message;
  };
  struct ScriptFailure {
    std::optional<std::string> script;
    std::int64_t number = 0;
    double chance = 1;
  };
  struct DelayedWork {
    Executor* executor = nullptr;
    Duration delay{0};
    Work work;
  };
  using Effects = std::vector<DelayedWork>;

  ScriptResult runLocked(std::string_view source, Effects& effects);
  std::optional<ScriptResult> injectedFailureLocked(std::string_view source);

  void startTrackLocked(std::size_t index, State state, Effects& effects);
  void advanceLocked(Effects& effects);
  void stopLocked(Effects& effects);
  void pauseLocked(Effects& effects);
  void resumeLocked(Effects& effects);
  void rewindLocked(Effects& effects);
  /// Re-arms the track end and the decoder lines from the current position.
  void armLocked(Effects& effects);
  void beginDecodingLocked();
  void strayLineLocked(const SimulatedTrack& previous, Effects& effects);
  void recordLocked(SimulatedMusicEvent::Kind kind);

  void announceTrackLocked(Effects& effects);
  void sendNowLocked(UserInfo userInfo, Effects& effects);
  void sendLaterLocked(Duration delay, bool trackOnly, Effects& effects);
  void sendDelayed(std::uint64_t trackGeneration, bool trackOnly);
  void deliver(UserInfo userInfo);
  [[nodiscard]] UserInfo trackInfoLocked() const;
  [[nodiscard]] UserInfo stateOnlyInfoLocked() const;
  [[nodiscard]] std::string stateTextLocked() const;

  void trackEnded(std::uint64_t playGeneration);
  void writeLine(std::uint64_t playGeneration, std::uint64_t lineId);
  void writeEntry(const std::string& subsystem, bool isLogMessage, const std::string& message);
  void perform(Effects effects);

  [[nodiscard]] Duration positionLocked() const;
  [[nodiscard]] bool chanceLocked(double chance);
  [[nodiscard]] Duration drawLocked(DelayRange range);

  Scheduler& scheduler_;
  std::shared_ptr<InMemoryLogStore> logStore_;
  const SimulatedMusicAppOptions options_;
  std::shared_ptr<SubscriberList<PlayerInfoNotification>> observers_ =
      std::make_shared<SubscriberList<PlayerInfoNotification>>();

  mutable std::mutex mutex_;
  std::mt19937 random_;
  std::vector<SimulatedTrack> playlist_;
  State state_ = State::stopped;
  std::size_t index_ = 0;
  std::size_t passesDone_ = 0;
  /// Position at `anchor_`; while playing, time since the anchor adds to it.
  Duration positionAtAnchor_{0};
  std::chrono::system_clock::time_point anchor_;
  /// Changes with every track change and stop: delayed notifications of a track check it.
  std::uint64_t trackGeneration_ = 0;
  /// Changes whenever the timers are re-armed: a stale timer does nothing.
  std::uint64_t playGeneration_ = 0;
  std::uint64_t nextLineId_ = 0;
  std::vector<PendingLine> pendingLines_;
  PermissionProbeOutcome probeOutcome_ = PermissionProbeOutcome::allowed;
  std::int64_t probeErrorNumber_ = -600;
  std::vector<ScriptFailure> failures_;
  SimulatedScriptCounts counts_;
  std::vector<SimulatedMusicEvent> events_;
};

}  // namespace quorvane
