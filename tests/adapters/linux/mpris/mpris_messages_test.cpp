// What players put on the bus, well or badly typed, read back as the watch reads it. Messages
// are made on a connection to the test's session bus (scripts/with-audio-session).
#include "adapters/linux/mpris/mpris_messages.hpp"

#include <cstdlib>
#include <functional>

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

namespace quorvane {
namespace {

/// A PropertiesChanged signal's `a{sv}` as `write` builds it, sealed and ready to read.
class SignalMessage {
 public:
  // Runs `write` before it returns, between opening and closing the array, so a test's callback
  // may capture its locals by reference. The checks are EXPECT because gtest's ASSERT macros
  // return from the function, which a constructor doesn't allow.
  explicit SignalMessage(const std::function<void(sd_bus_message*)>& write) {
    EXPECT_GE(sd_bus_open_user(&bus_), 0);
    EXPECT_GE(sd_bus_message_new_signal(bus_, &message_, mpris::kObjectPath,
                                        "org.freedesktop.DBus.Properties", "PropertiesChanged"),
              0);
    // Only the array is written, without the interface name that comes before it in a real signal,
    // so after the rewind the reader stands right at the dictionary.
    EXPECT_GE(sd_bus_message_open_container(message_, 'a', "{sv}"), 0);
    write(message_);
    EXPECT_GE(sd_bus_message_close_container(message_), 0);
    // sd-bus reads only sealed messages. The cookie 1 merely has to be nonzero, as this message is
    // never sent.
    EXPECT_GE(sd_bus_message_seal(message_, 1, 0), 0);
    EXPECT_GE(sd_bus_message_rewind(message_, true), 0);
  }
  // The message goes before the connection it was made on. Both calls accept null, so a
  // constructor whose opening failed still cleans up.
  ~SignalMessage() {
    sd_bus_message_unref(message_);
    sd_bus_flush_close_unref(bus_);
  }
  // A copy would release the same two pointers a second time.
  SignalMessage(const SignalMessage&) = delete;
  SignalMessage& operator=(const SignalMessage&) = delete;

  // Borrowed: valid only as long as this object. The read position lives in the message itself, so
  // reading moves it.
  [[nodiscard]] sd_bus_message* get() const { return message_; }

 private:
  sd_bus* bus_ = nullptr;
  sd_bus_message* message_ = nullptr;
};

class MprisMessagesTest : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so no SignalMessage opens a bus. Only the
  // variable's presence counts, not its value.
  void SetUp() override {
    if (std::getenv("QUORVANE_AUDIO_SESSION") == nullptr) {
      GTEST_SKIP() << "no session bus of the test's own: run through scripts/with-audio-session";
    }
  }
};

/// Appends `Metadata` whose entries `write` appends.
void metadata(sd_bus_message* m, const std::function<void(sd_bus_message*)>& write) {
  // The entry is opened by hand because the variant's contents come from a callback. Containers
  // close innermost first: array, variant, entry.
  sd_bus_message_open_container(m, 'e', "sv");
  sd_bus_message_append(m, "s", "Metadata");
  sd_bus_message_open_container(m, 'v', "a{sv}");
  sd_bus_message_open_container(m, 'a', "{sv}");
  write(m);
  sd_bus_message_close_container(m);
  sd_bus_message_close_container(m);
  sd_bus_message_close_container(m);
}

TEST_F(MprisMessagesTest, ReadsAWellTypedUpdate) {
  const SignalMessage message([](sd_bus_message* m) {
    metadata(m, [](sd_bus_message* entries) {
      sd_bus_message_append(entries, "{sv}", "mpris:trackid", "o", "/3");
      sd_bus_message_append(entries, "{sv}", "xesam:url", "s", "file:///m/a.flac");
      sd_bus_message_append(entries, "{sv}", "xesam:title", "s", "Title");
      sd_bus_message_append(entries, "{sv}", "xesam:album", "s", "Album");
      // For an array, sd-bus takes the element count and then that many strings; a wrong count
      // would misread the arguments.
      sd_bus_message_append(entries, "{sv}", "xesam:artist", "as", 2, "First", "Second");
      // The explicit 64-bit type matters: "x" takes 64 bits from the variable arguments, where a
      // plain literal would pass an int.
      sd_bus_message_append(entries, "{sv}", "mpris:length", "x", std::int64_t{2'000'000});
      sd_bus_message_append(entries, "{sv}", "xesam:genre", "as", 1, "Ignored");
    });
    sd_bus_message_append(m, "{sv}", "PlaybackStatus", "s", "Playing");
    sd_bus_message_append(m, "{sv}", "Volume", "d", 0.5);
  });
  mpris::PlayerProperties properties;
  ASSERT_TRUE(mpris::readPlayerProperties(message.get(), properties));
  EXPECT_EQ(properties.status, MprisPlaybackStatus::playing);
  EXPECT_EQ(
      properties.metadata,
      (MprisTrack{"/3", "file:///m/a.flac", "Title", "Album", {"First", "Second"}, 2'000'000}));
}

// Whatever a player gets wrong leaves that value missing, and the rest is still read.
TEST_F(MprisMessagesTest, WronglyTypedValuesAreMissing) {
  const SignalMessage message([](sd_bus_message* m) {
    metadata(m, [](sd_bus_message* entries) {
      sd_bus_message_append(entries, "{sv}", "mpris:trackid", "i", 3);
      sd_bus_message_append(entries, "{sv}", "xesam:url", "as", 1, "file:///m/a.flac");
      // The right type but empty: it is read as an empty string, not as missing.
      sd_bus_message_append(entries, "{sv}", "xesam:title", "s", "");
      sd_bus_message_append(entries, "{sv}", "xesam:album", "i", 7);
      sd_bus_message_append(entries, "{sv}", "xesam:artist", "s", "Only");  // not a list
      // Unsigned where the length is signed, and too large for a signed 64-bit value.
      sd_bus_message_append(entries, "{sv}", "mpris:length", "t", UINT64_MAX);
    });
    // The right type, but no status the reader knows, so the status stays unset.
    sd_bus_message_append(m, "{sv}", "PlaybackStatus", "s", "Dancing");
  });
  mpris::PlayerProperties properties;
  ASSERT_TRUE(mpris::readPlayerProperties(message.get(), properties));
  EXPECT_EQ(properties.status, std::nullopt);
  ASSERT_TRUE(properties.metadata.has_value());
  const MprisTrack& track = *properties.metadata;
  EXPECT_EQ(track.trackId, std::nullopt);
  EXPECT_EQ(track.url, std::nullopt);
  EXPECT_EQ(track.title, "");
  EXPECT_EQ(track.album, std::nullopt);
  EXPECT_EQ(track.artists, std::vector<std::string>{"Only"});
  EXPECT_EQ(track.lengthMicroseconds, std::nullopt);
  // What the notification then says: only what is there.
  const UserInfo info = track.userInfo(MprisPlaybackStatus::stopped);
  // "Player State", "Artist" and an empty "Shared ID"; no key, so the follower drops it.
  EXPECT_EQ(info.size(), 3u);
  EXPECT_EQ(info.at(MusicApp::kSharedIdKey), UserInfoValue{std::string()});
}

// Any bus client can send megabytes: texts are cut at the intake's bound, on a character's
// edge, and the track says it was cut.
TEST_F(MprisMessagesTest, LongTextsAreCutAtIntake) {
  // "é" is two bytes: one more than the bound would end inside one.
  const std::string title = "a" + [] {
    // Were the bound 8, this would give four "é", 8 bytes, and 9 with the "a". Byte 8 would then
    // be the first half of the last "é", so 7 bytes are kept. The expected length of one below the
    // bound relies on an even bound; with an odd one the cut would fall between characters.
    std::string text;
    while (text.size() < mpris::kLongestText) {
      text += "\u00E9";
    }
    return text;
  }();
  const std::string album(mpris::kLongestText, 'b');
  const SignalMessage message([&](sd_bus_message* m) {
    metadata(m, [&](sd_bus_message* entries) {
      sd_bus_message_append(entries, "{sv}", "xesam:title", "s", title.c_str());
      sd_bus_message_append(entries, "{sv}", "xesam:album", "s", album.c_str());
    });
  });
  mpris::PlayerProperties properties;
  ASSERT_TRUE(mpris::readPlayerProperties(message.get(), properties));
  const MprisTrack& track = *properties.metadata;
  // Set by the title alone, since the album fits exactly.
  EXPECT_TRUE(track.cutAtIntake);
  EXPECT_EQ(track.title, title.substr(0, mpris::kLongestText - 1));
  EXPECT_EQ(track.album, album) << "at the bound: kept whole";

  std::vector<std::string> many(mpris::kMostArtists + 5, "Someone");
  const SignalMessage artists([&](sd_bus_message* m) {
    metadata(m, [&](sd_bus_message* entries) {
      // Built container by container because the number of names is known only at run time, while
      // a single append call needs every string as an argument.
      sd_bus_message_open_container(entries, 'e', "sv");
      sd_bus_message_append(entries, "s", "xesam:artist");
      sd_bus_message_open_container(entries, 'v', "as");
      sd_bus_message_open_container(entries, 'a', "s");
      for (const auto& name : many) {
        sd_bus_message_append(entries, "s", name.c_str());
      }
      sd_bus_message_close_container(entries);
      sd_bus_message_close_container(entries);
      sd_bus_message_close_container(entries);
    });
  });
  // A fresh result, so the flag checked below can't be left over from the long title.
  mpris::PlayerProperties listed;
  ASSERT_TRUE(mpris::readPlayerProperties(artists.get(), listed));
  // Names past the limit are dropped, and that counts as a cut just as a shortened text does.
  EXPECT_EQ(listed.metadata->artists.size(), mpris::kMostArtists);
  EXPECT_TRUE(listed.metadata->cutAtIntake);
}

TEST_F(MprisMessagesTest, MetadataThatIsNotADictionaryReadsAsEmpty) {
  const SignalMessage message(
      [](sd_bus_message* m) { sd_bus_message_append(m, "{sv}", "Metadata", "s", "nonsense"); });
  mpris::PlayerProperties properties;
  ASSERT_TRUE(mpris::readPlayerProperties(message.get(), properties));
  // The metadata is present but empty: an unset optional would not equal a default track.
  EXPECT_EQ(properties.metadata, MprisTrack{});
}

TEST_F(MprisMessagesTest, PlayerNames) {
  // A short name gets the MPRIS prefix; a name that already has it is left alone, not prefixed
  // twice.
  EXPECT_EQ(mpris::playerBusName("mpv"), "org.mpris.MediaPlayer2.mpv");
  EXPECT_EQ(mpris::playerBusName("org.mpris.MediaPlayer2.vlc"), "org.mpris.MediaPlayer2.vlc");
}

}  // namespace
}  // namespace quorvane
