// Files made by sox, read back with TagLib.
#include "adapters/linux/taglib/taglib_audio_file_reader.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "fixtures/temporary_directory.hpp"
#include "support/shared_track_key.hpp"

namespace quorvane {
namespace {

// GoogleTest builds a new fixture for each test, so a test has to make the files it reads itself.
class TagLibAudioFileReaderTest : public ::testing::Test {
 protected:
  /// A second of a tone made by sox with `options`, tagged (`tags` after the title and
  /// album), as `name`.
  std::filesystem::path make(const std::string& name, const std::string& options,
                             const std::string& tags = "--add-comment 'ARTIST=Sox'") {
    auto path = directory.path() / name;
    // The shell parses this line, so `options` and `tags` bring their own quotes and the path may
    // hold no single quote. `--comment` sets the title and each `--add-comment` appends one more,
    // which is how a file gets two ARTIST entries.
    const std::string command = "sox -n " + options +
                                " --comment 'TITLE=Tone' --add-comment 'ALBUM=Tests' " + tags +
                                " '" + path.string() + "' synth 1 sine 440 vol 0.1 2>/dev/null";
    // sox's own message is thrown away, so a failure prints the command instead. The check doesn't
    // stop the test; the caller's check of the read result does.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  testing::TemporaryDirectory directory;
  TagLibAudioFileReader reader;
};

TEST_F(TagLibAudioFileReaderTest, ReadsTheFormatOfEachKindOfFile) {
  const struct {
    const char* name;
    std::string options;
    double rate;
    // 0 is expected for a lossy codec, which has no bit depth.
    std::uint32_t bits;
    const char* codec;
    bool lossless;
  } cases[] = {
      {"cd.flac", "-r 44100 -b 16 -c 2", 44100, 16, "FLAC", true},
      {"hires.flac", "-r 96000 -b 24 -c 2", 96000, 24, "FLAC", true},
      {"plain.wav", "-r 48000 -b 16 -c 2", 48000, 16, "PCM", true},
      {"deep.wav", "-r 192000 -b 24 -c 2", 192000, 24, "PCM", true},
      {"lossy.ogg", "-r 44100 -c 2 -C 3", 44100, 0, "Vorbis", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = reader.read(make(c.name, c.options));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->sampleRate, c.rate);
    EXPECT_EQ(info->bitDepth, c.bits);
    EXPECT_EQ(info->codec, c.codec);
    EXPECT_EQ(info->lossless, c.lossless);
    EXPECT_NEAR(static_cast<double>(info->duration.count()), 1000, 50);
  }
  // The loop's first case left this file behind with the default artist tag, and had it not been
  // readable the loop would have ended the test.
  const auto tagged = reader.read(directory.path() / "cd.flac");
  EXPECT_EQ(tagged->title, "Tone");
  EXPECT_EQ(tagged->album, "Tests");
  EXPECT_EQ(tagged->artist, "Sox");
}

// The key a file is shared under: its edition's MusicBrainz track, else its recording, else
// its tags with every artist, the same key as mpv's joined artist of the file gives.
TEST_F(TagLibAudioFileReaderTest, TheSharedKeyIsOfTheEditionElseOfAllTheTags) {
  const std::string twoArtists = "--add-comment 'ARTIST=Éva Kő' --add-comment 'ARTIST=Ana Voss'";
  const std::string recording =
      " --add-comment 'MUSICBRAINZ_TRACKID=4d6f2b1a-0c3e-4c9b-9e0a-3e5d8c7b6a51'";
  const std::string edition =
      " --add-comment 'MUSICBRAINZ_RELEASETRACKID=0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d'";
  const auto byTags =
      SharedTrackKey::ofTags({"Éva Kő;Ana Voss"}, "Tests", "Tone", std::chrono::milliseconds(1000));
  const struct {
    const char* name;
    // The rows build on each other: the recording id must win over the tags, and the edition id
    // over both. An empty string replaces the default artist, but `make` still writes title and
    // album, so the last row shows that these two alone give no key.
    std::string tags;
    std::optional<std::string> key;
  } cases[] = {
      {"tags.flac", twoArtists, byTags},
      {"recording.flac", twoArtists + recording, "mb-4d6f2b1a-0c3e-4c9b-9e0a-3e5d8c7b6a51"},
      {"edition.flac", twoArtists + recording + edition, "mt-0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"},
      {"untagged.flac", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = reader.read(make(c.name, "-r 44100 -b 16 -c 2", c.tags));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->sharedKey, c.key.value_or(""));
  }
}

TEST_F(TagLibAudioFileReaderTest, WhatIsNotAnAudioFileReadsAsNothing) {
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // read. The names have audio extensions, so the extension can't settle the answer.
  std::ofstream(directory.path() / "notes.flac") << "not audio at all";
  std::ofstream(directory.path() / "empty.wav") << "";
  std::filesystem::create_directory(directory.path() / "folder.flac");
  for (const char* name : {"notes.flac", "empty.wav", "folder.flac", "missing.flac"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(reader.read(directory.path() / name), std::nullopt);
  }
}

}  // namespace
}  // namespace quorvane
