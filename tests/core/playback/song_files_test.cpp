/*
 * Checks how audio files become songs and which quality variants they offer. A fake reader maps
 * paths to file information; adding a path gives a song whose id then finds the file and its
 * variants again. Files the reader doesn't know, and ids that were never added, give an empty
 * result.
 */
#include "core/playback/song_files.hpp"

#include <gtest/gtest.h>

#include "fixtures/fake_audio_file_reader.hpp"
#include "support/track_identity.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

using testing::FakeAudioFileReader;

// A lossless file counts as high resolution when its rate is above 48000 or its depth above 16.
// One of them is enough: 48000/24 and 88200/16 both qualify, 48000/16 does not. A lossy file stays
// lossyStereo even at 96000.
TEST(SongFilesTest, VariantsFollowTheFilesCodecRateAndDepth) {
  using enum AudioVariant;
  const struct {
    AudioFileInfo info;
    std::vector<AudioVariant> variants;
  } cases[] = {
      {{96000, 24, "FLAC", true, 1s, "", "", ""}, {lossless, highResolutionLossless}},
      {{48000, 24, "PCM", true, 1s, "", "", ""}, {lossless, highResolutionLossless}},
      {{88200, 16, "ALAC", true, 1s, "", "", ""}, {lossless, highResolutionLossless}},
      {{44100, 16, "FLAC", true, 1s, "", "", ""}, {lossless}},
      {{48000, 16, "PCM", true, 1s, "", "", ""}, {lossless}},
      {{96000, 0, "Opus", false, 1s, "", "", ""}, {lossyStereo}},
      {{44100, 0, "MP3", false, 1s, "", "", ""}, {lossyStereo}},
  };
  for (const auto& [info, variants] : cases) {
    EXPECT_EQ(SongFiles::variantsOf(info), variants) << info.codec << " " << info.sampleRate;
  }
}

// A song is its file: the file's identity as its id, its tags else its name, and nothing for
// what is not audio.
TEST(SongFilesTest, SongsAreTheirFiles) {
  auto reader = std::make_shared<FakeAudioFileReader>();
  reader->files["/music/tagged.flac"] = {96000, 24, "FLAC", true, 2500ms, "Song", "Album", "Band"};
  reader->files["/music/bare.wav"] = {48000, 16, "PCM", true, 1s, "", "", ""};
  reader->files["/music/lossy.ogg"] = {44100, 0, "Vorbis", false, 1s, "", "", ""};
  SongFiles songs(reader);

  // The detour through the parent directory must lead to the same song: id and stored file are
  // those of the plain path.
  const auto tagged = songs.add("/music/../music/tagged.flac");
  ASSERT_TRUE(tagged.has_value());
  EXPECT_EQ(tagged->id, fileTrackKey("/music/tagged.flac"));
  EXPECT_EQ(tagged->title, "Song");
  EXPECT_EQ(tagged->artistName, "Band");
  // The length in milliseconds becomes seconds: 2500 ms gives 2.5.
  EXPECT_EQ(tagged->duration, 2.5);
  EXPECT_EQ(tagged->fileFormat, (SongFileFormat{96000, 24}));
  EXPECT_EQ(songs.fileOf(tagged->id), std::filesystem::path("/music/tagged.flac"));
  EXPECT_EQ(songs.variantsOf(tagged->id),
            (std::vector{AudioVariant::lossless, AudioVariant::highResolutionLossless}));

  const auto bare = songs.add("/music/bare.wav");
  ASSERT_TRUE(bare.has_value());
  // An empty title tag is replaced by the file name with its extension, while an empty artist
  // stays empty.
  EXPECT_EQ(bare->title, "bare.wav");
  EXPECT_EQ(bare->artistName, "");
  EXPECT_EQ(songs.add("/music/lossy.ogg")->fileFormat, (SongFileFormat{44100, 0}))
      << "a lossy file has no depth";

  EXPECT_FALSE(songs.add("/music/notes.txt").has_value());
  EXPECT_FALSE(songs.fileOf("12345").has_value());
  EXPECT_FALSE(songs.variantsOf("12345").has_value());
}

}  // namespace
}  // namespace quorvane
