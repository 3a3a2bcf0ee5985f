/*
 * Turns a track's own file header into at most one playback reading, dated at the start of the
 * period asked about.
 */
#include "core/formats/file_header_readings.hpp"

namespace quorvane {

FileHeaderReadings::FileHeaderReadings(std::shared_ptr<AudioFileReader> reader)
    : reader_(std::move(reader)) {}

std::vector<PlaybackReading> FileHeaderReadings::readings(
    const std::optional<std::string>& location, std::chrono::system_clock::time_point since,
    std::chrono::system_clock::time_point /*until*/) {
  if (!location || location->empty()) {
    return {};
  }
  const auto info = reader_->read(*location);
  // No header information, a lossy file and a depth of 0 all give the same empty answer.
  if (!info || !info->lossless || info->bitDepth == 0) {
    return {};
  }
  return {PlaybackReading{since, info->sampleRate, info->bitDepth, "FILE", true}};
}

}  // namespace quorvane
