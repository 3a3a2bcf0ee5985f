#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ports/music_player.hpp"

namespace quorvane {

/// The files behind the in-app player's songs: which file a song plays, and its audio
/// variants as its file tells them. Safe to use from any thread: a player asks from its own.
class SongFileLookup {
 public:
  SongFileLookup() = default;
  SongFileLookup(const SongFileLookup&) = delete;
  SongFileLookup& operator=(const SongFileLookup&) = delete;
  virtual ~SongFileLookup() = default;

  /// The file of the song `id`; none for a song it does not know.
  [[nodiscard]] virtual std::optional<std::filesystem::path> fileOf(
      const std::string& id) const = 0;
  /// The variants of the song `id`, read from its file; none when it cannot be read.
  [[nodiscard]] virtual std::optional<std::vector<AudioVariant>> variantsOf(
      const std::string& id) const = 0;
};

}  // namespace quorvane
