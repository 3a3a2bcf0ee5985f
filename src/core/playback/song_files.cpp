/*
 * Turns audio files into songs and remembers which file an id stands for. add() reads a file and
 * stores its path under the song's id; fileOf() looks that path up, and variantsOf() reads the
 * file again on each call. The mutex guards the map alone, so no file is read while it is held.
 */
#include "core/playback/song_files.hpp"

#include <utility>

#include "support/track_identity.hpp"

namespace quorvane {
namespace {

constexpr double kHighestStandardRate = 48000;
constexpr std::uint32_t kStandardBits = 16;

}  // namespace

SongFiles::SongFiles(std::shared_ptr<AudioFileReader> reader) : reader_(std::move(reader)) {}

std::optional<Song> SongFiles::add(const std::filesystem::path& path) {
  std::error_code error;
  // Normalised before the key is taken, so x/../a.flac and a.flac give one id. This works on the
  // text of the path; symbolic links are not resolved.
  const std::filesystem::path absolute = std::filesystem::absolute(path, error).lexically_normal();
  const auto info = error ? std::nullopt : reader_->read(absolute);
  if (!info) {
    return std::nullopt;
  }
  Song song;
  song.id = fileTrackKey(absolute.string());
  song.title = info->title.empty() ? absolute.filename().string() : info->title;
  song.artistName = info->artist;
  song.duration = std::chrono::duration<double>(info->duration).count();
  song.fileFormat = SongFileFormat{info->sampleRate, info->lossless ? info->bitDepth : 0};
  {
    std::lock_guard lock(mutex_);
    files_[song.id] = absolute;
  }
  return song;
}

std::optional<std::filesystem::path> SongFiles::fileOf(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(id);
  return found == files_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::vector<AudioVariant>> SongFiles::variantsOf(const std::string& id) const {
  const auto file = fileOf(id);
  const auto info = file ? reader_->read(*file) : std::nullopt;
  if (!info) {
    return std::nullopt;
  }
  return variantsOf(*info);
}

std::vector<AudioVariant> SongFiles::variantsOf(const AudioFileInfo& info) {
  if (!info.lossless) {
    return {AudioVariant::lossyStereo};
  }
  // Exceeding either limit is enough: 44100 Hz at 24 bits gives both variants, 48000 Hz at 16 bits
  // only lossless.
  if (info.sampleRate > kHighestStandardRate || info.bitDepth > kStandardBits) {
    return {AudioVariant::lossless, AudioVariant::highResolutionLossless};
  }
  return {AudioVariant::lossless};
}

}  // namespace quorvane
