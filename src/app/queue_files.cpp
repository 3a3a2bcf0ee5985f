/*
 * Turns the paths of a play command into a flat list of files in playing order, and those into
 * songs. `Expansion::add` sorts each path into folder, playlist or file; folders walk down their
 * sub-folders, and playlist entries come back through `add` one level deeper. A path that fails
 * adds a line to the problems and the walk goes on, so one bad entry does not stop the rest.
 */
#include "app/queue_files.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <iterator>

#include "support/m3u_playlist.hpp"

namespace quorvane {
namespace {

/// How deep playlists may name playlists (a playlist naming itself ends here).
constexpr int kDeepestPlaylist = 8;

// Compared with a lowercased extension, dot included, so new entries must be written that way.
constexpr std::array kAudioExtensions{".flac", ".wav", ".wave", ".aif", ".aiff", ".mp3",
                                      ".ogg",  ".oga", ".opus", ".m4a", ".alac", ".wv",
                                      ".ape",  ".aac", ".mka",  ".dsf", ".dff"};

std::string lowercase(std::string text) {
  // The `unsigned char` parameter matters: `tolower` is undefined for the negative values a plain
  // `char` can have in non-ASCII names.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool isPlaylist(const std::filesystem::path& path) {
  const std::string extension = lowercase(path.extension().string());
  return extension == ".m3u" || extension == ".m3u8";
}

bool isAudio(const std::filesystem::path& path) {
  const std::string extension = lowercase(path.extension().string());
  return std::find(kAudioExtensions.begin(), kAudioExtensions.end(), extension) !=
         kAudioExtensions.end();
}

// Holds the state of one expansion: what was gathered so far and the folders now open.
class Expansion {
 public:
  QueueFiles result;

  // `path` is what gets opened, `name` what the problems call it, and `depth` how many playlists
  // led here (0 for an argument).
  void add(const std::filesystem::path& path, const std::string& name, int depth) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status)) {
      result.problems.push_back(name + ": no such file or folder");
    } else if (std::filesystem::is_directory(status)) {
      addFolder(path, name, depth);
    } else if (isPlaylist(path)) {
      addPlaylist(path, name, depth);
    } else {
      // A file named outright is taken whatever its extension; only the files found in folders are
      // filtered.
      result.files.push_back(path);
    }
  }

 private:
  void addFolder(const std::filesystem::path& folder, const std::string& name, int depth) {
    std::error_code error;
    // A link back to a folder being expanded (a link to a parent) would loop for ever.
    const auto real = std::filesystem::canonical(folder, error);
    if (error) {
      addFolderEntries(folder, name, depth);  // not resolvable, so no link of its own to follow
      return;
    }
    // Only folders still open count, not those already finished, so a folder named twice plays
    // twice. With /m/a linking to /m, the link resolves to /m, which is open, and is skipped.
    if (std::find(foldersOpen_.begin(), foldersOpen_.end(), real) != foldersOpen_.end()) {
      result.problems.push_back(name + ": links back to a folder it is in, skipped");
      return;
    }
    foldersOpen_.push_back(real);
    addFolderEntries(folder, name, depth);
    foldersOpen_.pop_back();
  }

  void addFolderEntries(const std::filesystem::path& folder, const std::string& name, int depth) {
    std::error_code error;
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      entries.push_back(entry.path());
    }
    if (error) {
      result.problems.push_back(name + ": cannot be read (" + error.message() + ")");
      return;
    }
    // The system lists a folder in no particular order. The sort compares characters, so "10.flac"
    // comes before "2.flac".
    std::sort(entries.begin(), entries.end());
    const std::size_t before = result.files.size();
    for (const auto& entry : entries) {
      if (std::filesystem::is_directory(entry, error)) {
        addFolder(entry, entry.string(), depth);
      } else if (isAudio(entry)) {
        // Playlists lying in a folder are passed over, as their extensions are not among the audio
        // ones.
        result.files.push_back(entry);
      }
    }
    // The count includes what sub-folders gave. They keep the same `depth`, so one without audio
    // is reported too, while folders reached through a playlist stay silent.
    if (result.files.size() == before && depth == 0) {
      result.problems.push_back(name + ": no audio files in this folder");
    }
  }

  void addPlaylist(const std::filesystem::path& playlist, const std::string& name, int depth) {
    // Playlists open at depths 0 to 7, so one that names itself is read eight times before this
    // stops it, and a song listed beside that entry is queued eight times.
    if (depth >= kDeepestPlaylist) {
      result.problems.push_back(name + ": playlists nested too deep");
      return;
    }
    std::ifstream in(playlist, std::ios::binary);
    if (!in) {
      result.problems.push_back(name + ": cannot be read");
      return;
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    for (const auto& entry : M3uPlaylist::entries(text)) {
      if (!entry.path) {
        result.problems.push_back(entry.text + ": not a local file");
        continue;
      }
      std::filesystem::path path(*entry.path);
      if (path.is_relative()) {
        // An entry "../x.flac" in /m/lists/a.m3u becomes /m/lists/../x.flac, then /m/x.flac once
        // normalised.
        path = playlist.parent_path() / path;
      }
      add(path.lexically_normal(), *entry.path, depth + 1);
    }
  }

  /// The folders being expanded, outermost first, as the system resolves them.
  std::vector<std::filesystem::path> foldersOpen_;
};

}  // namespace

QueueFiles expandQueuePaths(const std::vector<std::string>& arguments) {
  Expansion expansion;
  for (const auto& argument : arguments) {
    expansion.add(argument, argument, 0);
  }
  // A member of a local object is not moved on return by itself; without the `move` both lists
  // would be copied.
  return std::move(expansion.result);
}

std::vector<Song> songsToPlay(const std::vector<std::string>& paths, SongFiles& songFiles,
                              const std::function<void(const std::string&)>& skipped) {
  const QueueFiles queue = expandQueuePaths(paths);
  // Expansion problems are all told before the first file is read, so the messages do not follow
  // playing order. `skipped` must hold a function, as calling an empty one throws.
  for (const auto& problem : queue.problems) {
    skipped(problem);
  }
  std::vector<Song> songs;
  for (const auto& file : queue.files) {
    if (auto song = songFiles.add(file)) {
      songs.push_back(*std::move(song));
    } else {
      skipped(file.string() + ": not an audio file that can be read");
    }
  }
  return songs;
}

}  // namespace quorvane
