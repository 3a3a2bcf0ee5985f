#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/formats/detected_format.hpp"
#include "ports/console.hpp"
#include "ports/log_store.hpp"
#include "ports/playback_reading_source.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// Finds the format the music player really plays from the diagnostics its decoders wrote
/// to the system log since a track change, and from the other sources of readings (the
/// track's file, the player's decoder and its own stream): every reading since the change
/// goes on one timeline, each naming its source. The track's own truth (its file's header)
/// decides; else a small vote picks one format among what the decoder put out, else among the
/// player's stream's changes. Only a change teaches: a format the stream merely stood at may
/// be the previous track's, and where nothing else was read the result is none. A sample
/// format that is the decoder's or the stream's own choice teaches the rate alone. Keeps no
/// state between calls, so calls may overlap; slow (three log queries), so it runs on a
/// background queue.
class MusicLogDetector {
 public:
  MusicLogDetector(std::shared_ptr<LogStore> logStore, const Scheduler& scheduler,
                   std::shared_ptr<Console> console,
                   std::vector<std::shared_ptr<PlaybackReadingSource>> sources = {});

  /// The voted format of the readings dated from `changeTime` up to now, or nothing;
  /// `location` is the track's local file where it is one, and `known` what the caller saw
  /// of the track already (its file's header, read once at the change; its stream's change,
  /// which may come a moment before the change is heard), counted whatever its date.
  [[nodiscard]] std::optional<DetectedFormat> detectFormatFromLogs(
      std::chrono::system_clock::time_point changeTime,
      const std::optional<std::string>& location = std::nullopt,
      const std::vector<PlaybackReading>& known = {}) const;

 private:
  std::shared_ptr<LogStore> logStore_;
  const Scheduler& scheduler_;
  std::shared_ptr<Console> console_;
  std::vector<std::shared_ptr<PlaybackReadingSource>> sources_;
};

}  // namespace quorvane
