// "quorvane doctor" on a PipeWire of the test's own (scripts/with-audio-session): each thing
// that stands between the music and the device, set up as users have it, is named with its
// remedy, and the remedy as printed turns the finding ok on the next run.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fixtures/audio_session.hpp"
#include "fixtures/eventually.hpp"
#include "fixtures/mpv_process.hpp"
#include "fixtures/program_process.hpp"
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
  /// Runs a remedy the report printed, as a user would paste it.
  static void apply(const std::string& remedy) {
    ASSERT_EQ(std::system((remedy + " >/dev/null").c_str()), 0) << remedy;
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
  apply(volume["remedy"].get<std::string>().substr(0,
                                                   volume["remedy"].get<std::string>().find(" (")));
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
    json found;
    json player;
    // The stream comes a moment after mpv starts: its finding names it once it is there.
    EXPECT_TRUE(testing::eventually(
        [&] {
          found = report(status);
          player = findingIn(found, "player", std::string(c.level).empty() ? "ok" : c.level);
          if (std::string(c.level).empty() && player.is_null()) {
            player = findingIn(found, "player", "problem");
          }
          return player.is_object() && player.dump().find(c.text) != std::string::npos;
        },
        std::chrono::seconds(15)))
        << found.dump(2);
  }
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
  EXPECT_TRUE(holds("[ok]      sound server: PipeWire answers"));
  EXPECT_TRUE(holds("[problem] clock: The clock is forced to 96 kHz by hand"));
  EXPECT_TRUE(holds("            clock.force-rate: 96000"));
  EXPECT_TRUE(holds("          what to do: pw-metadata -n settings 0 clock.force-rate 0"));
  EXPECT_EQ(run.lines.back(), "Something stands between the track and the device.");
  apply("pw-metadata -n settings 0 clock.force-rate 0");
}

}  // namespace
}  // namespace quorvane
