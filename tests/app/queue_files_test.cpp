#include "app/queue_files.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/temporary_directory.hpp"

namespace quorvane {
namespace {

class QueueFilesTest : public ::testing::Test {
 protected:
  std::filesystem::path file(const std::string& name, const std::string& contents = "") {
    auto path = directory.path() / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    return path;
  }
  std::filesystem::path at(const std::string& name) const { return directory.path() / name; }

  testing::TemporaryDirectory directory;
};

// A folder plays its audio files in name order, its sub-folders in their place, and leaves
// the rest (covers, notes) out.
TEST_F(QueueFilesTest, FoldersPlayTheirAudioFilesInNameOrder) {
  file("album/02 Second.flac");
  file("album/01 First.FLAC");
  file("album/cover.jpg");
  file("album/b-side/01 Extra.mp3");
  file("album/10 Tenth.wav");
  const QueueFiles queue = expandQueuePaths({at("album").string()});
  EXPECT_EQ(queue.files, (std::vector{at("album/01 First.FLAC"), at("album/02 Second.flac"),
                                      at("album/10 Tenth.wav"), at("album/b-side/01 Extra.mp3")}));
  EXPECT_TRUE(queue.problems.empty());
}

// A link to a parent folder (or to the folder itself) is no way into an endless queue: it is
// skipped and said; a link to a folder elsewhere plays like a folder.
TEST_F(QueueFilesTest, ALinkBackToAnOpenFolderIsSkipped) {
  file("album/01 First.flac");
  file("album/disc/02 Second.flac");
  file("elsewhere/03 Other.flac");
  std::filesystem::create_directory_symlink(at("album"), at("album/again"));
  std::filesystem::create_directory_symlink("..", at("album/disc/up"));
  std::filesystem::create_directory_symlink(at("elsewhere"), at("album/more"));
  const QueueFiles queue = expandQueuePaths({at("album").string()});
  EXPECT_EQ(queue.files, (std::vector{at("album/01 First.flac"), at("album/disc/02 Second.flac"),
                                      at("album/more/03 Other.flac")}));
  const std::string skipped = ": links back to a folder it is in, skipped";
  EXPECT_EQ(queue.problems, (std::vector<std::string>{at("album/again").string() + skipped,
                                                      at("album/disc/up").string() + skipped}));
}

// A playlist's entries play in its order: relative ones against its folder, absolute ones and
// file urls as they are; comments are skipped, and what is not there is reported by name.
TEST_F(QueueFilesTest, PlaylistsNameTheirEntriesRelativeToThemselves) {
  file("music/a.flac");
  file("music/b c.flac");
  file("elsewhere/d.flac");
  file("lists/more.m3u8", "../music/a.flac\n");
  file("lists/mix.m3u", "#EXTM3U\r\n#EXTINF:123,Artist - A\r\n../music/b c.flac\r\n\r\n" +
                            at("elsewhere/d.flac").string() + "\r\n" + "file://" +
                            at("music").string() +
                            "/b%20c.flac\r\n"
                            "http://radio.example/stream\r\n"
                            "missing.flac\r\n"
                            "more.m3u8\r\n");
  const QueueFiles queue = expandQueuePaths({at("lists/mix.m3u").string()});
  EXPECT_EQ(queue.files, (std::vector{at("music/b c.flac"), at("elsewhere/d.flac"),
                                      at("music/b c.flac"), at("music/a.flac")}));
  EXPECT_EQ(queue.problems,
            (std::vector<std::string>{"http://radio.example/stream: not a local file",
                                      "missing.flac: no such file or folder"}));
}

// The system reads a name up to a NUL: a line holding one would play the file named before
// it, so it names no file at all.
TEST_F(QueueFilesTest, APlaylistLineWithANulNamesNoFile) {
  using namespace std::string_literals;
  file("music/a.flac");
  file("list.m3u", "music/a.flac\0.mp3\nmusic/a.flac\n"s);
  const QueueFiles queue = expandQueuePaths({at("list.m3u").string()});
  EXPECT_EQ(queue.files, std::vector{at("music/a.flac")});
  EXPECT_EQ(queue.problems, std::vector{"music/a.flac\0.mp3: not a local file"s});
}

TEST_F(QueueFilesTest, WhatGivesNothingIsReportedByName) {
  file("empty/notes.txt");
  file("loop.m3u", "loop.m3u\n");
  const QueueFiles queue = expandQueuePaths(
      {at("nowhere.flac").string(), at("empty").string(), at("loop.m3u").string()});
  EXPECT_TRUE(queue.files.empty());
  EXPECT_EQ(queue.problems,
            (std::vector<std::string>{at("nowhere.flac").string() + ": no such file or folder",
                                      at("empty").string() + ": no audio files in this folder",
                                      "loop.m3u: playlists nested too deep"}));
}

// A file named on the command line is taken whatever its name: the player says whether it
// is audio.
TEST_F(QueueFilesTest, NamedFilesAreTakenAsGiven) {
  const auto odd = file("recording.raw");
  EXPECT_EQ(expandQueuePaths({odd.string()}).files, std::vector{odd});
}

}  // namespace
}  // namespace quorvane
