#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "ports/playback_verdict.hpp"

namespace quorvane {

/// One thing `quorvane doctor` checked on the way from the followed player to the device.
struct DoctorFinding {
  enum class Level {
    /// Nothing to change.
    ok,
    /// Worth knowing, or a cost, but the music reaches the device untouched.
    warning,
    /// It stands between the track and the device: the music is changed on the way.
    problem,
  };

  /// Where on the way: "sound server", "output", "device", "clock", "mixing", "player"; or
  /// "quorvane", its own settings and record.
  std::string area;
  Level level = Level::ok;
  /// What holds, in one line ("PipeWire resamples mpv's stream from 44.1 to 48 kHz").
  std::string title;
  /// What was read to say so, a line each ("clock.allowed-rates: [ 48000 ]").
  std::vector<std::string> evidence;
  /// Exactly what to change: a command, or a snippet and the file it goes in; empty where
  /// there is nothing to do.
  std::string remedy;

  bool operator==(const DoctorFinding&) const = default;
};

/// What `quorvane doctor` found, in the order of the way from the player to the device.
struct DoctorReport {
  std::vector<DoctorFinding> findings;

  /// Whether anything stands between the track and the device (a problem found).
  [[nodiscard]] bool standsInTheWay() const {
    return std::any_of(findings.begin(), findings.end(), [](const DoctorFinding& finding) {
      return finding.level == DoctorFinding::Level::problem;
    });
  }
  bool operator==(const DoctorReport&) const = default;
};

/// Where the running program asks what stands between the followed player and the device.
class DoctorReportSource {
 public:
  DoctorReportSource() = default;
  DoctorReportSource(const DoctorReportSource&) = delete;
  DoctorReportSource& operator=(const DoctorReportSource&) = delete;
  virtual ~DoctorReportSource() = default;

  /// Reads the desktop (files, the graph): it blocks, so never on the main executor. `track`:
  /// the playing track's format as the running program knows it.
  virtual DoctorReport examine(const KnownTrackFormat& track) = 0;
};

}  // namespace quorvane
