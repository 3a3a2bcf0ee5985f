#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/playback/song_files.hpp"

namespace quorvane {

/// The files a `play` command names, in the order they play, and what could not be taken.
struct QueueFiles {
  std::vector<std::filesystem::path> files;
  /// "NAME: why", one per path that gave nothing.
  std::vector<std::string> problems;
};

/// Files as given; a folder's audio files (by their extension) and sub-folders in name
/// order; an M3U playlist's entries (`.m3u`, `.m3u8`; comments skipped, relative paths against
/// the playlist's folder, `file://` urls decoded; other urls are not local files).
QueueFiles expandQueuePaths(const std::vector<std::string>& arguments);

/// The songs of the files, folders and playlists `paths` name, in order; what gives none is
/// told to `skipped` ("NAME: why") and left out.
std::vector<Song> songsToPlay(const std::vector<std::string>& paths, SongFiles& songFiles,
                              const std::function<void(const std::string&)>& skipped);

}  // namespace quorvane
