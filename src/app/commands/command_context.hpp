#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ports/audio_hardware.hpp"
#include "ports/console.hpp"
#include "ports/defaults_store.hpp"
#include "ports/doctor_report.hpp"
#include "ports/playback_verdict.hpp"
#include "ports/switch_log.hpp"
#include "ports/system_log.hpp"
#include "runtime/manual_scheduler.hpp"

// What the terminal commands work on: the user's settings, the real output devices, the
// switch history; the composition root's wiring opens them (app/wiring/command_sessions).

namespace quorvane {

/// How a command opens the user's settings.
enum class SettingsAccess {
  /// For commands that only read: nothing is written, renamed or created.
  readOnly,
  readWrite,
};

/// The real output devices, opened for one command, with the scheduler their changes run on.
class OutputDeviceSession {
 public:
  OutputDeviceSession() = default;
  OutputDeviceSession(const OutputDeviceSession&) = delete;
  OutputDeviceSession& operator=(const OutputDeviceSession&) = delete;
  virtual ~OutputDeviceSession() = default;

  [[nodiscard]] virtual std::shared_ptr<AudioHardware> hardware() const = 0;
  [[nodiscard]] virtual Scheduler& scheduler() = 0;
  /// Runs the scheduler's work on this thread until `stopServing()` is called (from its
  /// work) or `limit` has passed.
  virtual void serve(std::chrono::milliseconds limit) = 0;
  virtual void stopServing() = 0;
  /// Hands the default device's rate back to the system's own choice and puts back the
  /// sample formats changed (by a running Quorvane, an earlier run or `set`); false when it
  /// could not.
  virtual bool releaseRate() = 0;
  /// Why this session may change nothing on the devices (no private place to record what it
  /// changes, so that it can be put back); none where it may.
  [[nodiscard]] virtual std::optional<std::string> changesRefused() const { return std::nullopt; }

  /// How the music of the player followed reaches the device.
  struct PlayerVerdict {
    /// The player's bus name; none where no player is followed (the verdict is then empty).
    std::optional<std::string> player;
    PlaybackVerdict verdict;
  };
  /// The verdict on the MPRIS player a run would follow (the setting's, else the one that
  /// plays); none where the devices have no players to weigh.
  virtual std::optional<PlayerVerdict> followedPlayerVerdict() { return std::nullopt; }
  /// What stands between the followed player and the device, read from the devices; none
  /// where they cannot tell (they are not an audio graph).
  virtual std::optional<DoctorReport> doctorReport() { return std::nullopt; }
};

/// What the terminal commands work on.
struct SubcommandContext {
  /// Opens the user's defaults store with the access a command needs.
  std::function<std::shared_ptr<DefaultsStore>(SettingsAccess)> openDefaults;
  /// Opens the real output devices; none where there are none, with the reason in words in
  /// `whyNot`, and "status" and "set" then say so.
  std::function<std::unique_ptr<OutputDeviceSession>(std::string& whyNot)> openOutput;
  /// What the settings and cache commands run on.
  ManualScheduler& scheduler;
  /// Where the device manager's console lines and the controller's log go.
  std::shared_ptr<Console> console;
  std::shared_ptr<SystemLog> systemLog;
  /// Opens the switch history for reading; none where there is none to read.
  std::function<std::shared_ptr<SwitchLog>()> openSwitchLog;
  /// The time now, for "history --since".
  std::function<std::chrono::system_clock::time_point()> now;
  /// The shared database and the listener it is shared as, a line each; none where not told.
  std::function<std::vector<std::string>(const DefaultsStore&)> describeSharing;
};

}  // namespace quorvane
