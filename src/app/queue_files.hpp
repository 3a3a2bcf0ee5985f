#pragma once

#include <filesystem>
#include <string>
#include <vector>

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

}  // namespace quorvane
