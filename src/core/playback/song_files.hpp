#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ports/audio_file_reader.hpp"
#include "ports/music_player.hpp"
#include "ports/song_file_lookup.hpp"

namespace quorvane {

/// The user's audio files as the in-app player's songs. A song's id is its file's identity
/// (the same key a player following the same file learns it under); its title and artist
/// come from the tags, else the file's name; its audio variants and its format from the file
/// itself.
/// Thread-safe: the player asks for its songs' files from its own tasks.
class SongFiles final : public SongFileLookup {
 public:
  explicit SongFiles(std::shared_ptr<AudioFileReader> reader);

  /// The song of the audio file at `path`; none when it cannot be read as audio.
  std::optional<Song> add(const std::filesystem::path& path);
  /// The file of the song `id`; none for a song not added here.
  [[nodiscard]] std::optional<std::filesystem::path> fileOf(const std::string& id) const override;
  /// The variants of the song `id`, read from its file; none when it cannot be read.
  [[nodiscard]] std::optional<std::vector<AudioVariant>> variantsOf(
      const std::string& id) const override;

  /// A lossless codec above 48 kHz or 16 bits: high-resolution lossless (and lossless);
  /// another lossless codec: lossless; anything else: lossy stereo.
  static std::vector<AudioVariant> variantsOf(const AudioFileInfo& info);

 private:
  std::shared_ptr<AudioFileReader> reader_;
  mutable std::mutex mutex_;
  std::map<std::string, std::filesystem::path> files_;
};

}  // namespace quorvane
