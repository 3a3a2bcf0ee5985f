#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "formats/detected_format.hpp"
#include "platform/console.hpp"
#include "platform/log_store.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// Finds the format the music player really plays from the diagnostics its decoders wrote
/// to the system log since a track change: every reading since the change goes on a
/// timeline, and a small vote picks one format. Keeps no state between calls, so calls may
/// overlap; slow (three log queries), so it runs on a background queue.
class MusicLogDetector {
 public:
  MusicLogDetector(std::shared_ptr<LogStore> logStore, const Scheduler& scheduler,
                   std::shared_ptr<Console> console);

  /// The voted format of the readings dated from `changeTime` up to now, or nothing.
  [[nodiscard]] std::optional<DetectedFormat> detectFormatFromLogs(
      std::chrono::system_clock::time_point changeTime) const;

 private:
  std::shared_ptr<LogStore> logStore_;
  const Scheduler& scheduler_;
  std::shared_ptr<Console> console_;
};

}  // namespace quorvane
