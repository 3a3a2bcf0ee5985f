#pragma once

#include <memory>

#include "ports/audio_file_reader.hpp"
#include "ports/playback_reading_source.hpp"

namespace quorvane {

/// The track's local file as a source of readings: its own header, dated at the change and
/// authoritative (decoders may widen 24 bits to 32). Lossless files only: a lossy one has no
/// bit depth to tell.
class FileHeaderReadings final : public PlaybackReadingSource {
 public:
  explicit FileHeaderReadings(std::shared_ptr<AudioFileReader> reader);

  [[nodiscard]] std::vector<PlaybackReading> readings(
      const std::optional<std::string>& location, std::chrono::system_clock::time_point since,
      std::chrono::system_clock::time_point until) override;

 private:
  std::shared_ptr<AudioFileReader> reader_;
};

}  // namespace quorvane
