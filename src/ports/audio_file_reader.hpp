#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane {

/// What an audio file's own header and tags say of it.
struct AudioFileInfo {
  double sampleRate = 0;
  /// Bits per sample of the stored audio; 0 for a lossy codec, which has none.
  std::uint32_t bitDepth = 0;
  /// "FLAC", "ALAC", "PCM", "WavPack", "MP3", "Vorbis", "Opus", "AAC", …
  std::string codec;
  bool lossless = false;
  std::chrono::milliseconds duration{0};
  /// The tags; empty where the file has none.
  std::string title;
  std::string album;
  std::string artist;
  /// The key its tags name it by for every listener (SharedTrackKey); empty where they
  /// name it by none.
  std::string sharedKey{};

  bool operator==(const AudioFileInfo&) const = default;
};

/// Reads audio files' headers and tags (a millisecond or so for a local file).
class AudioFileReader {
 public:
  AudioFileReader() = default;
  AudioFileReader(const AudioFileReader&) = delete;
  AudioFileReader& operator=(const AudioFileReader&) = delete;
  virtual ~AudioFileReader() = default;

  /// What `path` says of itself; none when it cannot be read or is not audio.
  [[nodiscard]] virtual std::optional<AudioFileInfo> read(
      const std::filesystem::path& path) const = 0;
};

}  // namespace quorvane
