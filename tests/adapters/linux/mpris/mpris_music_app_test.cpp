// The MPRIS music application against a real mpv on a session bus of the test's own
// (scripts/with-audio-session).
#include "adapters/linux/mpris/mpris_music_app.hpp"

#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <unistd.h>

#include "adapters/linux/mpris/fake_track_list_player.hpp"
#include "adapters/linux/mpris/mpris_track.hpp"
#include "adapters/linux/taglib/taglib_audio_file_reader.hpp"
#include "fixtures/audio_session.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/main_loop_thread.hpp"
#include "fixtures/mpv_process.hpp"
#include "fixtures/session_bus.hpp"
#include "fixtures/temporary_directory.hpp"
#include "ports/music_scripts.hpp"
#include "runtime/main_run_loop.hpp"
#include "runtime/real_scheduler.hpp"
#include "support/shared_track_key.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::MpvProcess;

std::string textOf(const UserInfo& info, const char* key) {
  const auto found = info.find(key);
  const auto* text = found != info.end() ? std::get_if<std::string>(&found->second) : nullptr;
  return text != nullptr ? *text : "";
}

class MprisMusicAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::inAudioSession()) {
      GTEST_SKIP() << "no session bus of the test's own: run through scripts/with-audio-session";
    }
    morning = testing::makeTrack(directory.path(), {"Morning", "Daylight", "Quartet", 44100, 16});
    evening = testing::makeTrack(directory.path(), {"Evening", "Daylight", "Quartet", 96000, 24});
    night = testing::makeTrack(directory.path(), {"Night", "Dark", "Soloist", 48000, 24});
  }
  void TearDown() override {
    subscription_.cancel();
    app.reset();
    main_.stop();
  }

  void connect(std::optional<std::string> wanted = std::nullopt) {
    std::string error;
    app = MprisMusicApp::connect(scheduler_,
                                 {std::move(wanted), directory.path() / "mpv.socket",
                                  std::make_shared<TagLibAudioFileReader>(), nullptr},
                                 error);
    ASSERT_NE(app, nullptr) << error;
    subscription_ = app->observePlayerInfo([this](const PlayerInfoNotification& notification) {
      std::lock_guard lock(mutex_);
      received_.push_back(notification.userInfo.value_or(UserInfo{}));
    });
  }
  std::unique_ptr<MpvProcess> startMpv(const std::vector<std::filesystem::path>& files) {
    return std::make_unique<MpvProcess>(directory.path() / "mpv.socket", files);
  }

  /// What the player answered `command`, waiting for it here (the test's thread).
  ScriptResult ask(PlayerCommand command) {
    auto answered = std::make_shared<std::promise<ScriptResult>>();
    app->send(command, [answered](ScriptResult result) { answered->set_value(std::move(result)); });
    auto answer = answered->get_future();
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 10 s";
      return ScriptResult{true, std::nullopt, ScriptResult::Error{0, "no answer"}};
    }
    return answer.get();
  }

  /// The next track as the adapter answers it in one, waited for here.
  std::optional<NextTrackInfo> askNext() {
    auto answered = std::make_shared<std::promise<std::optional<NextTrackInfo>>>();
    EXPECT_TRUE(app->askNextTrack(
        [answered](std::optional<NextTrackInfo> next) { answered->set_value(std::move(next)); }));
    auto answer = answered->get_future();
    if (answer.wait_for(10s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 10 s";
      return std::nullopt;
    }
    return answer.get();
  }

  bool follows(const std::string& name) {
    return eventually([&] { return app->followedPlayer() == name; });
  }
  /// The notifications that name a track, by their names.
  std::vector<std::string> trackNames() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& info : received_) {
      if (info.contains("Name")) {
        names.push_back(textOf(info, "Name"));
      }
    }
    return names;
  }
  std::vector<UserInfo> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  static std::string playerctl(const std::string& arguments) {
    std::string out = testing::outputOf("playerctl -p mpv " + arguments + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
      out.pop_back();
    }
    return out;
  }

  testing::TemporaryDirectory directory;
  std::filesystem::path morning;
  std::filesystem::path evening;
  std::filesystem::path night;
  std::shared_ptr<MprisMusicApp> app;

 private:
  testing::MainLoopThread main_;
  RealScheduler& scheduler_ = main_.scheduler();
  std::mutex mutex_;
  std::vector<UserInfo> received_;
  Subscription subscription_;
};

TEST_F(MprisMusicAppTest, OneNotificationPerTrackWithItsTagsAndAStableIdentity) {
  const auto mpv = startMpv({morning, evening});
  connect();
  ASSERT_TRUE(follows("org.mpris.MediaPlayer2.mpv"));
  ASSERT_TRUE(mpv->command(R"({"command": ["set_property", "pause", false]})"));
  ASSERT_TRUE(eventually([&] { return trackNames() == std::vector<std::string>{"Morning"}; }))
      << ::testing::PrintToString(trackNames());
  ASSERT_TRUE(mpv->command(R"({"command": ["playlist-next"]})"));
  ASSERT_TRUE(eventually([&] { return trackNames().size() == 2; }));
  std::this_thread::sleep_for(500ms);  // past a late refinement, were one sent again
  EXPECT_EQ(trackNames(), (std::vector<std::string>{"Morning", "Evening"}));

  for (const auto& info : received()) {
    if (textOf(info, "Name") == "Evening") {
      EXPECT_EQ(textOf(info, "Album"), "Daylight");
      EXPECT_EQ(textOf(info, "Artist"), "Quartet");
      EXPECT_EQ(info.at("PersistentID"),
                UserInfoValue{static_cast<std::int64_t>(stableHash("file://" + evening.string()))});
    }
  }
}

TEST_F(MprisMusicAppTest, TheCommandsDriveThePlayer) {
  connect();
  ScriptResult none = ask(PlayerCommand::permissionProbe);
  ASSERT_TRUE(none.error.has_value());  // no player yet
  EXPECT_EQ(none.error->number, MprisMusicApp::kNotRunningError);

  const auto mpv = startMpv({morning, evening, night});
  ASSERT_TRUE(follows("org.mpris.MediaPlayer2.mpv"));
  // The title, once mpv has read the tags (until then it gives the file's name).
  EXPECT_TRUE(eventually([&] { return ask(PlayerCommand::permissionProbe).text == "Morning"; }));
  EXPECT_FALSE(ask(PlayerCommand::resume).error);
  ASSERT_TRUE(eventually([] { return playerctl("status") == "Playing"; }));
  std::this_thread::sleep_for(600ms);

  const ScriptResult paused = ask(PlayerCommand::pauseAndRewind);
  EXPECT_FALSE(paused.error) << paused.error->message;
  EXPECT_EQ(playerctl("status"), "Paused");
  EXPECT_LE(std::stod(playerctl("position")), 0.05);

  EXPECT_FALSE(ask(PlayerCommand::nextTrack).error);
  EXPECT_TRUE(eventually([] { return playerctl("metadata title") == "Evening"; }));
  EXPECT_FALSE(ask(PlayerCommand::previousTrack).error);
  EXPECT_TRUE(eventually([] { return playerctl("metadata title") == "Morning"; }));
  EXPECT_FALSE(ask(PlayerCommand::playPause).error);
  EXPECT_TRUE(eventually([] { return playerctl("status") == "Playing"; }));

  // Its track played again from the start, mpv's way: its Stop would clear its playlist.
  std::this_thread::sleep_for(800ms);
  const ScriptResult restarted = ask(PlayerCommand::restartTrack);
  EXPECT_FALSE(restarted.error) << restarted.error->message;
  EXPECT_LE(std::stod(playerctl("position")), 0.3);
  EXPECT_EQ(playerctl("status"), "Playing");
  EXPECT_EQ(playerctl("metadata title"), "Morning");
  EXPECT_FALSE(ask(PlayerCommand::nextTrack).error);
  EXPECT_TRUE(eventually([] { return playerctl("metadata title") == "Evening"; }))
      << "the playlist is still there";
  // Where it is in its track, asked without waiting.
  auto answered = std::make_shared<std::promise<std::optional<std::chrono::microseconds>>>();
  EXPECT_TRUE(app->askPosition([answered](std::optional<std::chrono::microseconds> position) {
    answered->set_value(position);
  }));
  auto position = answered->get_future();
  ASSERT_EQ(position.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(position.get());
}

// mpv offers no track list: its playlist, over its IPC socket, and the next file's own tags
// tell the next track.
TEST_F(MprisMusicAppTest, TheNextTrackComesFromMpvsPlaylistAndTheFilesTags) {
  const auto mpv = startMpv({morning, evening});
  connect();
  ASSERT_TRUE(follows("org.mpris.MediaPlayer2.mpv"));
  ASSERT_TRUE(eventually([&] { return trackNames().size() == 1; }));
  const std::string id = identityHex(fileIdentity(evening.string()));
  EXPECT_EQ(ask(PlayerCommand::nextTrackIdAndName).text, id + "|Evening");
  EXPECT_EQ(ask(PlayerCommand::nextTrackIdAlbumAndArtist).text, id + "|Daylight|Quartet");
  // The one question the follower asks: every field of the next track in one answer.
  const auto next = askNext();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->key, std::to_string(static_cast<std::int64_t>(fileIdentity(evening.string()))));
  EXPECT_EQ(next->title, "Evening");
  EXPECT_EQ(next->album, "Daylight");
  EXPECT_EQ(next->artist, "Quartet");
  ASSERT_TRUE(next->sharedKey);
  const std::optional<std::string> shared = next->sharedKey;
  EXPECT_TRUE(SharedTrackKey::isSharedKey(*shared)) << *shared;

  // The identity and the shared key the next-track answers gave are the ones the track has
  // when it plays (mpv's tags and length over the bus, against the file's own).
  ASSERT_TRUE(mpv->command(R"({"command": ["playlist-next"]})"));
  ASSERT_TRUE(eventually([&] { return trackNames().size() == 2; }));
  EXPECT_EQ(received().back().at("PersistentID"),
            UserInfoValue{static_cast<std::int64_t>(fileIdentity(evening.string()))});
  EXPECT_TRUE(eventually([&] {
    const auto info = received().back();
    return info.contains(MusicApp::kSharedIdKey) &&
           info.at(MusicApp::kSharedIdKey) == UserInfoValue{*shared};
  })) << "shared as "
      << *shared;
  EXPECT_EQ(ask(PlayerCommand::nextTrackIdAndName).text, "");  // the last one
  EXPECT_EQ(ask(PlayerCommand::nextTrackIdAlbumAndArtist).error->number,
            MprisMusicApp::kNoNextTrackError);
  EXPECT_FALSE(askNext());
}

// A player with a track list names its next track there, with the identity its notification
// will carry.
TEST_F(MprisMusicAppTest, TheNextTrackComesFromThePlayersTrackList) {
  testing::FakeTrackListPlayer player(
      "listing", {{"/track/1", "One", "Hours", "Band", "file:///music/one.flac"},
                  {"/track/2", "Two", "Hours", "Band", "file:///music/two%20too.flac"}});
  connect("listing");
  ASSERT_TRUE(follows("org.mpris.MediaPlayer2.listing"));
  // Served by this very process, as the bus tells a moment later.
  EXPECT_TRUE(eventually([&] { return app->playerProcess() == ::getpid(); }));
  EXPECT_FALSE(app->followsMpv());
  const std::string id = identityHex(fileIdentity("/music/two too.flac"));
  EXPECT_EQ(ask(PlayerCommand::nextTrackIdAndName).text, id + "|Two");
  EXPECT_EQ(ask(PlayerCommand::nextTrackIdAlbumAndArtist).text, id + "|Hours|Band");

  player.setCurrent(1);
  EXPECT_EQ(ask(PlayerCommand::nextTrackIdAndName).text, "");  // the last one
  EXPECT_EQ(ask(PlayerCommand::nextTrackIdAlbumAndArtist).error->number,
            MprisMusicApp::kNoNextTrackError);
}

// A player that holds two bus names (VLC: its own and an instance's) is one player, under its
// well-known name, whichever name the bus listed first.
TEST_F(MprisMusicAppTest, OnePlayerWithTwoBusNamesIsOnePlayer) {
  testing::FakeTrackListPlayer player(
      "vlc.instance4242", {{"/track/1", "One", "Hours", "Band", "file:///m/one.flac"}}, {"vlc"});
  connect();
  ASSERT_TRUE(follows("org.mpris.MediaPlayer2.vlc"));
  ASSERT_TRUE(eventually([&] { return trackNames() == std::vector<std::string>{"One"}; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(app->followedPlayer(), "org.mpris.MediaPlayer2.vlc");
  EXPECT_EQ(trackNames(), std::vector<std::string>{"One"});  // heard once, not once a name
}

// playerctl, a real MPRIS client, still drives the player; a program that re-broadcasts the
// player's signals under its own name is not heard.
TEST_F(MprisMusicAppTest, OtherClientsDriveThePlayerAndEchoesAreIgnored) {
  const auto mpv = startMpv({morning, evening});
  connect();
  ASSERT_TRUE(follows("org.mpris.MediaPlayer2.mpv"));
  ASSERT_TRUE(eventually([&] { return trackNames().size() == 1; }));
  playerctl("play");
  ASSERT_TRUE(eventually([&] {
    const auto all = received();
    return !all.empty() && textOf(all.back(), "Player State") == "Playing";
  }));

  ASSERT_EQ(std::system("gdbus emit --session --object-path /org/mpris/MediaPlayer2 --signal "
                        "org.freedesktop.DBus.Properties.PropertiesChanged "
                        "\"'org.mpris.MediaPlayer2.Player'\" "
                        "\"{'Metadata': <{'xesam:title': <'Echo'>, 'xesam:album': <'A'>, "
                        "'mpris:trackid': <objectpath '/9'>}>}\" \"@as []\" >/dev/null"),
            0);
  playerctl("next");
  ASSERT_TRUE(eventually([&] { return trackNames().size() == 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(trackNames(), (std::vector<std::string>{"Morning", "Evening"}));
}

// No player at the start, then one that quits and another that comes: each is followed as it
// comes, and nothing stops meanwhile.
TEST_F(MprisMusicAppTest, PlayersThatComeAndGoAreFollowed) {
  connect();
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(app->followedPlayer(), std::nullopt);

  auto mpv = startMpv({morning, evening});
  ASSERT_TRUE(follows("org.mpris.MediaPlayer2.mpv"));
  ASSERT_TRUE(eventually([&] { return trackNames() == std::vector<std::string>{"Morning"}; }));
  mpv->kill();
  EXPECT_TRUE(eventually([&] { return !app->followedPlayer(); }));
  EXPECT_EQ(ask(PlayerCommand::resume).error->number, MprisMusicApp::kNotRunningError);

  mpv = startMpv({night});
  ASSERT_TRUE(follows("org.mpris.MediaPlayer2.mpv"));
  EXPECT_TRUE(eventually([&] { return trackNames().size() == 2; }));
  EXPECT_EQ(trackNames().back(), "Night");
}

// The session bus goes away under the follower (a crash, a restart) and comes back at the
// same address: a call on its way fails at once rather than at its time-out, no player is
// followed meanwhile, and the player that then appears is followed again.
TEST_F(MprisMusicAppTest, TheBusLostAndBackFollowsThePlayerAgain) {
  testing::PrivateSessionBus bus;
  auto player = std::make_unique<testing::FakeTrackListPlayer>(
      "hung",
      std::vector<testing::FakeTrackListPlayer::Track>{
          {"/track/1", "One", "Hours", "Band", "file:///m/one.flac"}},
      std::vector<std::string>{}, testing::FakePlayerBehaviour{.answersPlayerCalls = false});
  connect();
  ASSERT_TRUE(follows("org.mpris.MediaPlayer2.hung"));
  ASSERT_TRUE(eventually([&] { return trackNames() == std::vector<std::string>{"One"}; }));

  auto answered = std::make_shared<std::promise<ScriptResult>>();
  app->send(PlayerCommand::resume,
            [answered](ScriptResult result) { answered->set_value(std::move(result)); });
  ASSERT_TRUE(eventually([&] { return player->playerCalls().size() == 1; }));
  const auto lost = std::chrono::steady_clock::now();
  bus.stop();
  auto answer = answered->get_future();
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - lost, 1s) << "not the call's 2 s time-out";
  EXPECT_EQ(answer.get().error->number, MprisMusicApp::kCallFailedError);
  EXPECT_TRUE(eventually([&] { return !app->followedPlayer(); }));
  player.reset();
  EXPECT_EQ(ask(PlayerCommand::resume).error->number, MprisMusicApp::kNotRunningError);

  bus.start();
  testing::FakeTrackListPlayer back("back",
                                    {{"/track/2", "Two", "Hours", "Band", "file:///m/two.flac"}});
  ASSERT_TRUE(
      eventually([&] { return app->followedPlayer() == "org.mpris.MediaPlayer2.back"; }, 15s));
  EXPECT_TRUE(eventually([&] { return trackNames().back() == "Two"; }));
  EXPECT_FALSE(ask(PlayerCommand::resume).error);
}

}  // namespace
}  // namespace quorvane
