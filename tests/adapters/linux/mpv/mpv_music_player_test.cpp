// The in-app player on the real libmpv, playing files that sox makes to no audio output, on
// a real scheduler as the program runs it.
#include "adapters/linux/mpv/mpv_music_player.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "adapters/linux/taglib/taglib_audio_file_reader.hpp"
#include "core/playback/song_files.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/main_loop_thread.hpp"
#include "fixtures/temporary_directory.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"
#include "runtime/spawn.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

/// A coroutine of its own (not a lambda's), so that what it needs lives in its frame.
Task<void> loadVariants(std::shared_ptr<MpvMusicPlayer> player, Song song, Song* loaded) {
  *loaded = co_await player->withAudioVariants(std::move(song));
}

/// Runs `task` and hands on how it ended.
Task<void> settle(Task<void> task, std::shared_ptr<std::promise<std::exception_ptr>> ended) {
  std::exception_ptr failure;
  try {
    co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  ended->set_value(failure);
}

class MpvMusicPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    player = MpvMusicPlayer::create(scheduler_, songs, {"null", nullptr});
    subscriptions_.push_back(
        player->stateWillChange().sink([this](const auto&) { ++stateNotices; }));
    subscriptions_.push_back(
        player->queueWillChange().sink([this](const auto&) { ++queueNotices; }));
  }
  void TearDown() override {
    subscriptions_.clear();
    player.reset();
    main_.stop();
  }

  /// A song of `seconds` made by sox with `options` (rate, depth) as `name`.
  Song song(const std::string& name, const std::string& options, double seconds = 1) {
    const auto path = directory.path() / name;
    const std::string command = "sox -n " + options + " -c 2 '" + path.string() + "' synth " +
                                std::to_string(seconds) + " sine 440 vol 0.1 2>/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    auto added = songs->add(path);
    EXPECT_TRUE(added.has_value()) << name;
    return added.value_or(Song{});
  }

  /// Runs `operation()` on the main executor to its end; the error it threw, if any.
  std::exception_ptr await(const std::function<Task<void>()>& operation) {
    auto done = std::make_shared<std::promise<std::exception_ptr>>();
    scheduler_.main().post(
        [this, operation, done] { spawn(scheduler_.main(), settle(operation(), done)); });
    return done->get_future().get();
  }
  static std::optional<MusicPlayerError::Case> errorCaseOf(const std::exception_ptr& error) {
    try {
      if (error) {
        std::rethrow_exception(error);
      }
    } catch (const MusicPlayerError& failure) {
      return failure.errorCase();
    } catch (...) {
    }
    return std::nullopt;
  }
  [[nodiscard]] std::string currentSongId() const {
    const auto entry = player->currentEntry();
    const Song* current = entry ? entry->song() : nullptr;
    return current != nullptr ? current->id : "";
  }

  testing::TemporaryDirectory directory;
  std::shared_ptr<SongFiles> songs =
      std::make_shared<SongFiles>(std::make_shared<TagLibAudioFileReader>());
  std::shared_ptr<MpvMusicPlayer> player;
  std::atomic<int> stateNotices = 0;
  std::atomic<int> queueNotices = 0;

 private:
  testing::MainLoopThread main_;
  RealScheduler& scheduler_ = main_.scheduler();
  std::vector<Subscription> subscriptions_;
};

TEST_F(MpvMusicPlayerTest, PreparesPausedThenPlaysPausesAndStops) {
  const Song tone = song("tone.flac", "-r 44100 -b 16", 5);
  player->replaceQueue({tone});
  EXPECT_EQ(queueNotices, 1);
  EXPECT_EQ(currentSongId(), tone.id);

  EXPECT_EQ(await([this] { return player->prepareToPlay(); }), nullptr);
  EXPECT_EQ(player->playbackStatus(), MusicPlaybackStatus::stopped);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(player->playbackTime(), 0);  // loaded paused at the start

  EXPECT_EQ(await([this] { return player->play(); }), nullptr);
  EXPECT_EQ(player->playbackStatus(), MusicPlaybackStatus::playing);
  EXPECT_TRUE(eventually([this] { return player->playbackTime() > 0.2; }));
  player->pause();
  EXPECT_EQ(player->playbackStatus(), MusicPlaybackStatus::paused);
  const double pausedAt = player->playbackTime();
  std::this_thread::sleep_for(200ms);
  EXPECT_NEAR(player->playbackTime(), pausedAt, 0.15);  // its last report may follow

  player->stop();
  EXPECT_EQ(player->playbackStatus(), MusicPlaybackStatus::stopped);
  EXPECT_EQ(player->playbackTime(), 0);
  EXPECT_EQ(stateNotices, 3);  // playing, paused, stopped: each announced before it happened
  EXPECT_EQ(player->authorizationStatus(), MusicAuthorizationStatus::authorized);
}

// At a song's end the player moves on by itself; after the last it stops, the entry kept.
TEST_F(MpvMusicPlayerTest, PlaysTheQueueToItsEnd) {
  const Song first = song("first.flac", "-r 44100 -b 16");
  const Song second = song("second.wav", "-r 48000 -b 16");
  player->replaceQueue({first, second});
  EXPECT_EQ(await([this] { return player->play(); }), nullptr);  // prepares on the way

  EXPECT_TRUE(eventually([&] { return currentSongId() == second.id; }));
  EXPECT_EQ(player->playbackStatus(), MusicPlaybackStatus::playing);
  EXPECT_TRUE(eventually([&] { return player->playbackStatus() == MusicPlaybackStatus::stopped; }));
  EXPECT_EQ(currentSongId(), second.id);
  EXPECT_EQ(player->playbackTime(), 0);
  EXPECT_EQ(queueNotices, 2);
}

TEST_F(MpvMusicPlayerTest, WhatCannotBeLoadedFailsToPrepare) {
  EXPECT_EQ(errorCaseOf(await([this] { return player->prepareToPlay(); })),
            MusicPlayerError::Case::nothingQueued);

  const Song gone = song("gone.flac", "-r 44100 -b 16");
  std::filesystem::remove(*songs->fileOf(gone.id));
  player->replaceQueue({gone});
  EXPECT_EQ(errorCaseOf(await([this] { return player->prepareToPlay(); })),
            MusicPlayerError::Case::prepareFailed);

  const Song corrupt = song("corrupt.flac", "-r 44100 -b 16");
  std::ofstream(*songs->fileOf(corrupt.id), std::ios::trunc) << "not audio at all";
  player->replaceQueue({corrupt});
  EXPECT_EQ(errorCaseOf(await([this] { return player->play(); })),
            MusicPlayerError::Case::prepareFailed);
  EXPECT_EQ(player->playbackStatus(), MusicPlaybackStatus::stopped);

  // And the player goes on with the next song.
  const Song fine = song("fine.flac", "-r 44100 -b 16");
  player->replaceQueue({fine});
  EXPECT_EQ(await([this] { return player->play(); }), nullptr);
  EXPECT_EQ(player->playbackStatus(), MusicPlaybackStatus::playing);
}

TEST_F(MpvMusicPlayerTest, VariantsComeFromTheSongsFile) {
  const Song hires = song("hires.flac", "-r 96000 -b 24");
  Song loaded;
  EXPECT_EQ(await([&] { return loadVariants(player, hires, &loaded); }), nullptr);
  EXPECT_EQ(loaded.audioVariants,
            (std::vector{AudioVariant::lossless, AudioVariant::highResolutionLossless}));
  Song stranger{"987", "Stranger", "", std::nullopt, std::nullopt};
  EXPECT_EQ(errorCaseOf(await([&] { return loadVariants(player, stranger, &loaded); })),
            MusicPlayerError::Case::itemNotFound);
}

}  // namespace
}  // namespace quorvane
