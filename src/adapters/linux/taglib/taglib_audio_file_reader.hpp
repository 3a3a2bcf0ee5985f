#pragma once

#include "ports/audio_file_reader.hpp"

namespace quorvane {

/// Audio files read with TagLib: FLAC, Ogg (FLAC, Vorbis, Opus), WAV, AIFF, MP4 (ALAC,
/// AAC), MP3, WavPack, APE and others it knows.
class TagLibAudioFileReader final : public AudioFileReader {
 public:
  [[nodiscard]] std::optional<AudioFileInfo> read(const std::filesystem::path& path) const override;
};

}  // namespace quorvane
