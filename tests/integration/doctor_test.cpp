// "quorvane doctor" on a PipeWire of the test's own (scripts/with-audio-session): each thing
// that stands between the music and the device, set up as users have it, is named with its
// remedy, and the remedy as printed turns the finding ok on the next run.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/audio_session.hpp"
#include "fixtures/browser_process.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/http_file_server.hpp"
#include "fixtures/mpv_process.hpp"
#include "fixtures/program_process.hpp"
#include "fixtures/scoped_variable.hpp"
#include "fixtures/web_player_page.hpp"
#include "integration/following_mpv.hpp"

namespace quorvane {
namespace {

using nlohmann::json;
using testing::dumped;
using testing::makeDefault;
using testing::MpvProcess;
using testing::Playback;
using testing::ProgramRun;
using testing::RealAudioProgramTest;
using testing::runProgram;

class DoctorTest : public RealAudioProgramTest {
 protected:
  /// The report as `doctor --json` prints it, checked against the repository's schema; its
  /// exit status in `status`.
  json report(int& status) {
    const ProgramRun run = runProgram({"doctor", "--json"}, environment());
    status = run.status.value_or(-1);
    EXPECT_EQ(run.lines.size(), 1u) << run.errors;
    json document = json::parse(run.lines.empty() ? "" : run.lines.front(), nullptr, false);
    expectMatchesTheSchema(document);
    return document;
  }
  /// The first finding of `level` in `area`; null where there is none.
  static json findingIn(const json& report, const std::string& area, const std::string& level) {
    for (const json& finding : report.value("findings", json::array())) {
      if (finding.value("area", "") == area && finding.value("level", "") == level) {
        return finding;
      }
    }
    return nullptr;
  }
  /// The first finding of `level` in `area` whose title holds `text`; null where none does.
  static json findingWith(const json& report, const std::string& area, const std::string& level,
                          const std::string& text) {
    for (const json& finding : report.value("findings", json::array())) {
      if (finding.value("area", "") == area && finding.value("level", "") == level &&
          finding.value("title", "").find(text) != std::string::npos) {
        return finding;
      }
    }
    return nullptr;
  }
  /// The finding `pick` chooses from the report (a stream comes a moment after its player
  /// starts), once it chooses one within `limit`; null after. The report's exit status in
  /// `status`.
  json findingOnceThere(const std::function<json(const json&)>& pick, int& status,
                        std::chrono::seconds limit = std::chrono::seconds(15)) {
    json found;
    json picked;
    EXPECT_TRUE(testing::eventually(
        [&] {
          found = report(status);
          picked = pick(found);
          return picked.is_object();
        },
        limit))
        << found.dump(2);
    return picked;
  }
  /// The command a remedy prints: after its lead-in ("To play to the device itself: "), before
  /// its note in parentheses.
  static std::string commandIn(const std::string& remedy) {
    const std::size_t start = remedy.starts_with("To ") ? remedy.find(": ") + 2 : 0;
    return remedy.substr(start, remedy.find(" (", start) - start);
  }
  /// Runs a remedy the report printed, as a user would paste it.
  static void apply(const std::string& remedy) {
    ASSERT_EQ(std::system((remedy + " >/dev/null").c_str()), 0) << remedy;
  }
  /// Does what a remedy of the form "In FILE and FILE put: SNIPPET (then ...)" says.
  static void writeAsTold(const std::string& remedy) {
    const auto put = remedy.find(" put: ");
    const auto then = remedy.rfind(" (then ");
    ASSERT_TRUE(remedy.starts_with("In ") && put != std::string::npos && then > put) << remedy;
    const std::string snippet = remedy.substr(put + 6, then - put - 6);
    std::string files = remedy.substr(3, put - 3);
    for (std::size_t at = 0; at != std::string::npos;) {
      const auto next = files.find(" and ", at);
      const std::filesystem::path file = files.substr(at, next - at);
      std::filesystem::create_directories(file.parent_path());
      std::ofstream(file) << snippet << "\n";
      at = next == std::string::npos ? next : next + 5;
    }
  }

 private:
  /// The schema's required fields, their types and the values its enums allow.
  static void expectMatchesTheSchema(const json& document) {
    std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/docs/doctor-report.schema.json");
    const json schema = json::parse(in, nullptr, false);
    ASSERT_TRUE(schema.is_object());
    ASSERT_TRUE(document.is_object());
    EXPECT_EQ(document.size(), schema["required"].size());
    EXPECT_TRUE(document["standsInTheWay"].is_boolean());
    const json& item = schema["properties"]["findings"]["items"];
    for (const json& finding : document["findings"]) {
      EXPECT_EQ(finding.size(), item["required"].size()) << finding;
      for (const char* field : {"area", "level"}) {
        const auto& allowed = item["properties"][field]["enum"];
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), finding[field]), allowed.end())
            << finding;
      }
      EXPECT_FALSE(finding["title"].get<std::string>().empty());
      EXPECT_TRUE(finding["evidence"].is_array());
      EXPECT_TRUE(finding["remedy"].is_string());
    }
  }
};

// The stock clock and nothing else playing: nothing stands in the way. Then the user's own
// forced clock, another program's stream, and a loopback turned down: each is named, and
// what the report says to do turns it ok again.
TEST_F(DoctorTest, NamesWhatStandsInTheWayAndItsRemedyClearsIt) {
  makeDefault("test-alsa-null");
  int status = -1;
  const json stock = report(status);
  EXPECT_EQ(status, 0) << stock.dump(2);
  EXPECT_FALSE(stock["standsInTheWay"].get<bool>());
  EXPECT_FALSE(findingIn(stock, "clock", "ok").is_null()) << stock.dump(2);

  ASSERT_EQ(std::system("pw-metadata -n settings 0 clock.force-rate 44100 >/dev/null"), 0);
  const json forced = report(status);
  EXPECT_EQ(status, 1);
  const json clock = findingIn(forced, "clock", "problem");
  ASSERT_FALSE(clock.is_null()) << forced.dump(2);
  apply(clock["remedy"]);
  EXPECT_TRUE(findingIn(report(status), "clock", "problem").is_null());

  {
    const Playback other(directory.path() / "silence.wav", "test-alsa-null");
    ASSERT_TRUE(testing::sinkRunsAt("test-alsa-null", 48000));
    const json mixed = report(status);
    EXPECT_EQ(status, 1);
    const json mixing = findingIn(mixed, "mixing", "problem");
    ASSERT_FALSE(mixing.is_null()) << mixed.dump(2);
    EXPECT_NE(mixing.dump().find("mpv"), std::string::npos) << mixing.dump(2);
  }
  EXPECT_TRUE(testing::eventually(
      [&] { return findingIn(report(status), "mixing", "ok").is_object() && status == 0; }));

  const testing::LoopbackSink loopback("test-loopback", "Test-Loopback", "test-alsa-null");
  makeDefault("test-loopback");
  apply("wpctl set-volume " + std::to_string(dumped("test-loopback").id) + " 0.8");
  const json quieter = report(status);
  EXPECT_EQ(status, 1);
  const json volume = findingIn(quieter, "output", "problem");
  ASSERT_FALSE(volume.is_null()) << quieter.dump(2);
  // wpctl's 0.8 is a slider's: the samples are multiplied by its cube.
  EXPECT_NE(volume["title"].get<std::string>().find("51 % (-5.8 dB)"), std::string::npos) << volume;
  apply(commandIn(volume["remedy"]));
  const json restored = report(status);
  EXPECT_EQ(status, 0) << restored.dump(2);
  EXPECT_FALSE(findingIn(restored, "output", "ok").is_null()) << "the loopback is named";
}

// The followed player as users set it up: mpv resampling everything to 48 kHz itself is
// named with the option to drop; through the PulseAudio bridge its client is said, and with
// nothing else in the way nothing stands in it.
TEST_F(DoctorTest, NamesAPlayerThatResamplesItselfAndItsClient) {
  makeDefault("test-alsa-null");
  const auto track =
      testing::makeTrack(directory.path(), {"Long", "Doctor", "Quartet", 44100, 16, 60});
  const struct {
    const char* name;
    const char* output;
    std::vector<std::string> options;
    const char* level;
    const char* text;  // in the player's finding
  } cases[] = {
      {"resampling itself",
       "pipewire",
       {"--audio-samplerate=48000"},
       "problem",
       "mpv resamples the track itself, 44.1 kHz to 48 kHz"},
      {"through the PulseAudio bridge", "pulse", {}, "", "through the PulseAudio bridge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MpvProcess mpv(directory.path() / "mpv.socket", {track}, c.output, false, c.options);
    int status = -1;
    findingOnceThere(
        [&](const json& found) {
          json player = findingIn(found, "player", std::string(c.level).empty() ? "ok" : c.level);
          if (std::string(c.level).empty() && player.is_null()) {
            player = findingIn(found, "player", "problem");
          }
          return player.is_object() && player.dump().find(c.text) != std::string::npos ? player
                                                                                       : json();
        },
        status);
  }
}

// An equaliser in front of the device, turned down to 80 % as users leave one: both the filter
// and the volume are named, and each printed remedy clears its own finding.
TEST_F(DoctorTest, NamesAnEqualiserAndItsVolumeAndTheirRemediesClearThem) {
  makeDefault("test-alsa-null");
  const testing::EqualiserSink equaliser("test-equaliser", "Test Equaliser", "test-alsa-null",
                                         directory.path() / "equaliser.conf");
  ASSERT_NE(dumped("test-equaliser").id, 0u) << "the filter chain did not start";
  makeDefault("test-equaliser");
  apply("wpctl set-volume " + std::to_string(dumped("test-equaliser").id) + " 0.8");
  int status = -1;
  const json found = report(status);
  EXPECT_EQ(status, 1);
  const json filter = findingWith(found, "output", "problem", "\"Test Equaliser\", a filter");
  const json volume = findingWith(found, "output", "problem", "applies its volume");
  ASSERT_TRUE(filter.is_object() && volume.is_object()) << found.dump(2);

  apply(commandIn(volume["remedy"]));
  const json louder = report(status);
  EXPECT_TRUE(findingWith(louder, "output", "problem", "applies its volume").is_null())
      << louder.dump(2);
  EXPECT_TRUE(findingWith(louder, "output", "problem", "a filter").is_object());

  apply(commandIn(filter["remedy"]));
  const json direct = report(status);
  EXPECT_EQ(status, 0) << direct.dump(2);
}

// An effects program as EasyEffects works: the default output is a sink of no card whose
// sound the program takes from its monitor and plays on to the device. Named, and its remedy
// clears it: the device itself the default, and the program closed (its own stream into the
// device is mixed in meanwhile).
TEST_F(DoctorTest, NamesAnEffectsProgramTakingTheOutputsSound) {
  makeDefault("test-sink-b");
  auto effects = std::make_unique<testing::MonitorCapture>("test-effects-input", "test-sink-b",
                                                           "test-alsa-null");
  ASSERT_NE(dumped("test-effects-input").id, 0u) << "the capture did not start";
  int status = -1;
  const json found = findingOnceThere(
      [](const json& report) {
        return findingWith(report, "output", "problem", "takes what plays to \"Test Sink B\"");
      },
      status);
  ASSERT_TRUE(found.is_object());
  EXPECT_EQ(status, 1);
  EXPECT_NE(found["title"].get<std::string>().find("pw-loopback"), std::string::npos) << found;
  EXPECT_NE(found["title"].get<std::string>().find("\"ALSA Null Sink\""), std::string::npos)
      << found;
  apply(commandIn(found["remedy"]));
  const json direct = report(status);
  EXPECT_TRUE(findingWith(direct, "output", "problem", "takes what plays to").is_null())
      << direct.dump(2);
  EXPECT_NE(findingWith(direct, "mixing", "problem", "1 other stream").dump().find("pw-loopback"),
            std::string::npos)
      << direct.dump(2);
  effects.reset();
  EXPECT_TRUE(testing::eventually([&] {
    report(status);
    return status == 0;
  }));
}

// A clock the user widened is said as it is, and needs no change: Quorvane forces each
// track's rate whatever the allowed rates.
TEST_F(DoctorTest, AWidenedClockIsShownAndNeedsNoChange) {
  makeDefault("test-alsa-null");
  apply("pw-metadata -n settings 0 clock.allowed-rates '[ 44100 48000 96000 ]'");
  int status = -1;
  const json found = report(status);
  EXPECT_EQ(status, 0) << found.dump(2);
  EXPECT_TRUE(findingWith(found, "clock", "ok", "may switch among 44.1, 48 and 96 kHz (widened)")
                  .is_object())
      << found.dump(2);
  apply("pw-metadata -n settings 0 clock.allowed-rates '[ 48000 ]'");
}

// A low resampling quality set in the clients' configuration, as guides suggest for speed:
// named with the files to put the default back in, and once that is done and the player
// started again, it is the default.
TEST_F(DoctorTest, NamesALowResamplingQualityAndWhereToRaiseIt) {
  makeDefault("test-alsa-null");
  // mpv reads the same configuration as the program, as on a desktop.
  const std::filesystem::path configuration = session.configHome();
  const testing::ScopedVariable sameConfiguration("XDG_CONFIG_HOME", configuration.string());
  std::vector<std::filesystem::path> written;
  for (const char* client : {"client.conf.d", "client-rt.conf.d"}) {
    written.push_back(configuration / "pipewire" / client / "50-fast.conf");
    std::filesystem::create_directories(written.back().parent_path());
    std::ofstream(written.back()) << "stream.properties = { resample.quality = 1 }\n";
  }
  const auto track =
      testing::makeTrack(directory.path(), {"Rough", "Doctor", "Quartet", 44100, 16, 60});
  const auto resamplingOnceMpvPlays = [&](const std::string& level) {
    const MpvProcess mpv(directory.path() / "mpv.socket", {track}, "pipewire", false);
    int status = -1;
    return findingOnceThere(
        [&](const json& found) {
          return findingWith(found, "mixing", level, "must resample mpv's stream");
        },
        status);
  };
  const json low = resamplingOnceMpvPlays("warning");
  ASSERT_TRUE(low.is_object());
  EXPECT_NE(low["title"].get<std::string>().find("at quality 1"), std::string::npos) << low;
  writeAsTold(low["remedy"]);
  const json raised = resamplingOnceMpvPlays("ok");
  ASSERT_TRUE(raised.is_object());
  EXPECT_NE(raised["title"].get<std::string>().find("at quality 4"), std::string::npos) << raised;
  for (const char* client : {"client.conf.d", "client-rt.conf.d"}) {
    std::filesystem::remove_all(configuration / "pipewire" / client);
  }
}

// A browser mixes a page's sound itself at the server's default rate: named as such, with the
// setting that moves that rate and the file it goes in.
TEST_F(DoctorTest, NamesABrowsersOwnMix) {
  if (!testing::BrowserProcess::installed()) {
    GTEST_SKIP() << "chromium is not installed";
  }
  makeDefault("test-alsa-null");
  testing::makeTrack(directory.path(), {"Web Doctor", "Site", "Page", 96000, 24, 30});
  testing::writeWebPlayer(directory.path() / "player.html", {"Web Doctor"});
  const testing::HttpFileServer server(directory.path());
  const testing::BrowserProcess browser(server.urlOf(directory.path() / "player.html"),
                                        directory.path() / "profile");
  int status = -1;
  const json mix = findingOnceThere(
      [](const json& found) {
        return findingWith(found, "player", "problem", "mixes its audio itself");
      },
      status, std::chrono::seconds(40));
  ASSERT_TRUE(mix.is_object());
  EXPECT_EQ(status, 1);
  EXPECT_NE(mix["title"].get<std::string>().find("(48 kHz)"), std::string::npos) << mix;
  EXPECT_NE(mix["remedy"].get<std::string>().find("default.clock.rate"), std::string::npos) << mix;
  EXPECT_NE(mix.dump().find("through the PulseAudio bridge"), std::string::npos) << mix;
}

// The text a person reads: a line a finding, its evidence and its remedy beneath.
TEST_F(DoctorTest, PrintsEachFindingWithItsEvidenceAndRemedy) {
  makeDefault("test-alsa-null");
  ASSERT_EQ(std::system("pw-metadata -n settings 0 clock.force-rate 96000 >/dev/null"), 0);
  const ProgramRun run = runProgram({"doctor"}, environment());
  ASSERT_EQ(run.status, 1) << run.errors;
  const auto holds = [&run](const std::string& text) {
    return std::any_of(run.lines.begin(), run.lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
  };
  EXPECT_TRUE(holds("[ok]      sound server: PipeWire "));
  EXPECT_TRUE(holds("[ok]      sound server: WirePlumber manages the session"));
  EXPECT_TRUE(holds("[problem] clock: The clock is forced to 96 kHz by hand"));
  EXPECT_TRUE(holds("            clock.force-rate: 96000"));
  EXPECT_TRUE(holds("          what to do: pw-metadata -n settings 0 clock.force-rate 0"));
  EXPECT_TRUE(holds("            shared database: "));
  EXPECT_EQ(run.lines.back(), "Something stands between the track and the device.");
  apply("pw-metadata -n settings 0 clock.force-rate 0");
}

}  // namespace
}  // namespace quorvane
