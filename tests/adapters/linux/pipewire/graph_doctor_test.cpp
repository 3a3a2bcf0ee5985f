/*
 * Checks what GraphDoctor::examine reports for desktops built by hand as a GraphState, with no
 * running daemon. A case takes the healthy state of stock() and the facts of mpvPlaying(), changes
 * a few fields to make one fault or oddity, and passes both to examine. The report that comes back
 * is judged by area and level and by parts of its titles, remedies and evidence, so wording
 * outside those parts is free to change. The cases reach the card as sinks[0] and the player's
 * stream as streams[0], so the order in which stock() fills them matters.
 */
#include "adapters/linux/pipewire/graph_doctor.hpp"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using Level = DoctorFinding::Level;

// 24 significant bits carried in 4 bytes, integer. The device evidence expected further down,
// "24-bit integer", counts the significant bits and not the container.
constexpr GraphSampleFormat kS24In32{24, 4, false};
constexpr GraphSampleFormat kF32{32, 4, true};
constexpr std::int64_t kPlayer = 4242;
constexpr std::int64_t kOther = 5151;
// The id is spelled out in expected remedies such as "wpctl set-default 30", so a change here must
// be made in those strings too.
constexpr std::uint32_t kCard = 30;
constexpr std::uint32_t kEqualiser = 31;

GraphSink card() {
  GraphSink sink;
  sink.id = kCard;
  sink.name = "alsa_output.usb-dac";
  sink.description = "USB DAC";
  sink.running = true;
  // The rate equals that of the stock stream, though the server's default is 48000. This match is
  // what lets the stock desktop pass; a case makes a resampling fault by moving one of the two
  // rates.
  sink.format = GraphFormat{44100, kS24In32, 2};
  sink.offeredRates = {44100, 48000, 88200, 96000};
  sink.selectableBits = {16, 24, 32};
  sink.ofCard = true;
  return sink;
}

// The stream is linked to the card unless another sink is given, so a second stream made with the
// defaults is at once mixed with the player's.
GraphStream streamOf(std::int64_t process, std::uint32_t id, std::uint32_t rate,
                     std::uint32_t sink = kCard) {
  GraphStream stream;
  stream.id = id;
  stream.processId = process;
  stream.applicationName = process == kPlayer ? "mpv" : "Firefox";
  stream.format = GraphFormat{rate, kF32, 2};
  stream.sinkIds = {sink};
  stream.running = true;
  return stream;
}

/// A stock desktop: the DAC the default, the clock free, mpv playing a 44.1 kHz track to it.
GraphState stock() {
  GraphState state;
  state.connected = true;
  state.sinks = {card()};
  // The default output is matched by the sink's name, while a stream's links go by sink id. A case
  // that reroutes the music has to change both.
  state.defaultSinkName = "alsa_output.usb-dac";
  state.defaultRate = 48000;
  state.allowedRates = {48000};
  // The player's process id here is the one mpvPlaying() gives as the player's origin; that is
  // what ties this stream to the player.
  state.streams = {streamOf(kPlayer, 40, 44100)};
  state.serverVersion = "1.0.5";
  state.sessionManager = GraphState::SessionManager{"WirePlumber", 1200};
  return state;
}

/// The player plays to a sink of no card (`name`), made the default; the sink, to be told
/// what becomes of its sound.
GraphSink& playsThroughVirtualSink(GraphState& state, const std::string& name,
                                   const std::string& description) {
  GraphSink sink;
  sink.id = kEqualiser;
  sink.name = name;
  sink.description = description;
  sink.format = GraphFormat{48000, kF32, 2};
  // The vector keeps a copy, so later changes must go through the returned reference and not the
  // local sink. That reference is good only until state.sinks grows again.
  state.sinks.push_back(sink);
  state.defaultSinkName = name;
  // This replaces the direct link to the card. From here the card can be reached only through what
  // the caller fills in: forwardsTo for a filter, or capturedBy for a program that plays the sound
  // on.
  state.streams[0].sinkIds = {kEqualiser};
  return state.sinks.back();
}

// A case whose stream runs at another rate passes that rate here, or the facts would describe a
// player that resamples its own track.
GraphDoctor::Facts mpvPlaying(std::uint32_t trackRate = 44100) {
  return {.playerName = "mpv",
          .player = PlayerOrigin{kPlayer, ""},
          .trackRate = trackRate,
          .trackBits = 16,
          .rateForcedByQuorvane = 0};
}

// Area and level must both match, so a warning in the same area is not taken for the problem
// sought. The first match is returned; it points into the report and lasts no longer than it.
const DoctorFinding* findingIn(const DoctorReport& report, const std::string& area, Level level) {
  for (const DoctorFinding& finding : report.findings) {
    if (finding.area == area && finding.level == level) {
      return &finding;
    }
  }
  return nullptr;
}

// Text for failure messages: one line per finding, with the level as its bare enum number, so a
// failed case shows what was reported instead.
std::string describe(const DoctorReport& report) {
  std::string text;
  for (const DoctorFinding& finding : report.findings) {
    text += "  " + finding.area + " [" + std::to_string(static_cast<int>(finding.level)) + "] " +
            finding.title + " | " + finding.remedy + "\n";
  }
  return text;
}

/// That `report` has a finding of `level` in `area` whose title and remedy hold the parts given.
void expectFinding(const DoctorReport& report, const std::string& area, Level level,
                   const std::string& title, const std::string& remedy) {
  const DoctorFinding* finding = findingIn(report, area, level);
  // A fatal check leaves only this helper, not the calling test: the null pointer is not read
  // below, and the caller's loop goes on to its next case.
  ASSERT_NE(finding, nullptr) << describe(report);
  EXPECT_NE(finding->title.find(title), std::string::npos) << finding->title;
  EXPECT_NE(finding->remedy.find(remedy), std::string::npos) << finding->remedy;
}

// Each desktop as users have it, and the one finding that names what stands in the way (or
// nothing), with its remedy.
TEST(GraphDoctorTest, NamesWhatStandsBetweenTheTrackAndTheDeviceAndWhatToChange) {
  const struct {
    const char* name;
    // Changes the fresh state and facts in place, before they are examined.
    std::function<void(GraphState&, GraphDoctor::Facts&)> desktop;
    const char* area;    // the problem's; empty: none
    const char* title;   // a part of its title
    const char* remedy;  // a part of its remedy
  } cases[] = {
      {"the stock desktop, the device at the track's rate", [](GraphState&, GraphDoctor::Facts&) {},
       "", "", ""},
      {"a widened clock: still nothing to change",
       [](GraphState& state, GraphDoctor::Facts&) {
         state.allowedRates = {44100, 48000, 96000};
       },
       "", "", ""},
      {"the clock forced by Quorvane for the track",
       [](GraphState& state, GraphDoctor::Facts& facts) {
         // The two values together mark the force as Quorvane's own. The next case also forces the
         // clock but leaves rateForcedByQuorvane at 0, and is expected to be reported as forced by
         // hand.
         state.forcedRate = 44100;
         facts.rateForcedByQuorvane = 44100;
       },
       "", "", ""},
      {"the clock forced by hand",
       [](GraphState& state, GraphDoctor::Facts&) {
         state.forcedRate = 48000;
         state.sinks[0].format->rate = 48000;
       },
       "clock", "forced to 48 kHz by hand", "pw-metadata -n settings 0 clock.force-rate 0"},
      {"an equaliser in front of the device",
       [](GraphState& state, GraphDoctor::Facts&) {
         // The filter's own link leads on to the card, which is how the remedy can name sink 30 as
         // the output to choose instead.
         GraphSink& equaliser = playsThroughVirtualSink(state, "effect_input.eq", "Equaliser");
         equaliser.virtualKind = "filter";
         equaliser.forwardsTo = {kCard};
       },
       "output", "goes through \"Equaliser\", a filter", "wpctl set-default 30"},
      {"an effects program taking what plays to a null sink, on to the device",
       [](GraphState& state, GraphDoctor::Facts&) {
         // Here nothing is forwarded by the sink itself: a program captures its sound and plays it
         // to the sinks listed, here the card. The remedy is the same as for the filter, but the
         // title has to name the program.
         playsThroughVirtualSink(state, "easyeffects_sink", "Easy Effects Sink").capturedBy = {
             {"easyeffects", {kCard}}};
       },
       "output",
       "easyeffects takes what plays to \"Easy Effects Sink\" and plays it on to "
       "\"USB DAC\"",
       "wpctl set-default 30"},
      {"the device's software volume at 80 %",
       [](GraphState& state, GraphDoctor::Facts&) {
         // The channel values are linear gains: 0.8 is 80 %, and 20 * log10(0.8) is about -1.94,
         // shown as -1.9 dB.
         state.sinks[0].volume.channels = {0.8F, 0.8F};
       },
       "device", "applies its volume to the samples: 80 % (-1.9 dB)", "wpctl set-volume 30 1.0"},
      {"another program's stream mixed in",
       [](GraphState& state, GraphDoctor::Facts&) {
         // A different process on the same card. The player's own stream is not counted, hence "1
         // other stream".
         state.streams.push_back(streamOf(kOther, 41, 48000));
       },
       "mixing", "1 other stream mixed into \"USB DAC\"", "Pause or close them"},
      {"a player that resamples the track itself",
       [](GraphState& state, GraphDoctor::Facts& facts) {
         // Stream and device agree at 48000 while the track is 44100, so the conversion must
         // happen before PipeWire, in the player. In the case after this one the stream stays at
         // 44100 and only the device moves, which puts the resampling in PipeWire.
         state.streams[0].format->rate = 48000;
         state.sinks[0].format->rate = 48000;
         facts.trackRate = 44100;
       },
       "player", "mpv resamples the track itself, 44.1 kHz to 48 kHz", "--audio-samplerate"},
      {"the device held at another rate",
       [](GraphState& state, GraphDoctor::Facts&) { state.sinks[0].format->rate = 48000; },
       "player", "PipeWire resamples mpv's stream, 44.1 kHz to 48 kHz", "Start Quorvane"},
      {"no default output at all",
       [](GraphState& state, GraphDoctor::Facts& facts) {
         state.defaultSinkName.reset();
         // The stream and the player's facts go too, since the stream still names the card as its
         // sink and would leave a way to an output without any default.
         state.streams.clear();
         facts = {};
       },
       "output", "There is no default output", "wpctl set-default"},
      {"no session manager",
       [](GraphState& state, GraphDoctor::Facts&) { state.sessionManager.reset(); }, "sound server",
       "No session manager runs", "systemctl --user enable --now wireplumber"},
      {"a 5.1 track mixed down to the device's two channels",
       [](GraphState& state, GraphDoctor::Facts&) { state.streams[0].format->channels = 6; },
       "mixing", "mixes mpv's 6 channels down to the 2 of \"USB DAC\"", "with 6 channels"},
      {"a browser's own mix of a 96 kHz track",
       [](GraphState& state, GraphDoctor::Facts& facts) {
         // The stream belongs to process 4300, a child of the player's process, so the two are
         // tied only by the parent recorded in state.processes. The stream runs at 48000, the
         // server's default rate, and not at the track's 96000; the title names the first and the
         // remedy the second.
         state.streams[0].processId = 4300;
         state.streams[0].format->rate = 48000;
         state.sinks[0].format->rate = 48000;
         state.processes = {{4300, {"chromium", kPlayer, ""}}, {kPlayer, {"chromium", 1, ""}}};
         facts.trackRate = 96000;
       },
       "player", "mixes its audio itself at the server's default rate (48 kHz)",
       "context.properties = { default.clock.rate = 96000 }"},
      {"PipeWire gone while read",
       [](GraphState& state, GraphDoctor::Facts&) { state.connected = false; }, "sound server",
       "stopped answering", "systemctl --user restart pipewire"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that one case's changes do not leak into the next.
    GraphState state = stock();
    GraphDoctor::Facts facts = mpvPlaying();
    c.desktop(state, facts);
    const DoctorReport report = GraphDoctor::examine(state, facts);
    // Such a case asks only that no problem is reported; milder findings may still be there.
    if (std::string(c.area).empty()) {
      EXPECT_FALSE(report.standsInTheWay()) << describe(report);
      continue;
    }
    EXPECT_TRUE(report.standsInTheWay()) << describe(report);
    expectFinding(report, c.area, Level::problem, c.title, c.remedy);
  }
}

// What the report reads, it tells: the clock's settings, the device's rates and format, the
// player's client.
TEST(GraphDoctorTest, EachFindingShowsTheEvidenceItRead) {
  GraphState state = stock();
  state.streams[0].claims.viaPulseBridge = true;
  const DoctorReport report = GraphDoctor::examine(state, mpvPlaying());
  // Joins the evidence of all findings in the area whatever their level, so the checks do not
  // depend on which finding carries a line.
  const auto evidenceOf = [&](const std::string& area) {
    std::string lines;
    for (const DoctorFinding& finding : report.findings) {
      if (finding.area == area) {
        for (const auto& line : finding.evidence) {
          lines += line + "\n";
        }
      }
    }
    return lines;
  };
  EXPECT_NE(evidenceOf("clock").find("clock.allowed-rates: [ 48000 ]"), std::string::npos);
  EXPECT_NE(evidenceOf("device").find("rates it offers: 44100, 48000, 88200, 96000"),
            std::string::npos);
  EXPECT_NE(evidenceOf("device").find("runs at 44.1 kHz, 24-bit integer"), std::string::npos);
  EXPECT_NE(evidenceOf("player").find("through the PulseAudio bridge"), std::string::npos);
  // The order of the report counts too: the sound server comes first.
  EXPECT_EQ(report.findings.front().area, "sound server");
}

// What is worth knowing but leaves the music as it is: a warning, with where to change it.
TEST(GraphDoctorTest, WhatCostsButChangesNoSampleIsAWarning) {
  const struct {
    const char* name;
    std::function<void(GraphState&)> desktop;
    const char* area;
    const char* title;   // a part of its title
    const char* remedy;  // a part of its remedy
  } cases[] = {
      {"a device that offers one rate only",
       [](GraphState& state) {
         // Device, offer and stream all move to 48000, so nothing is resampled and the single
         // offered rate is all that is left to warn about.
         state.sinks[0].offeredRates = {48000};
         state.sinks[0].format->rate = 48000;
         state.streams[0].format->rate = 48000;
       },
       "device", "offers 48 kHz only", "Pro Audio"},
      {"a low resampling quality for a native client",
       [](GraphState& state) { state.streams[0].resampleQuality = 1; }, "mixing",
       "at quality 1, below its default of 4",
       "In ~/.config/pipewire/client.conf.d/99-resample-quality.conf and "
       "~/.config/pipewire/client-rt.conf.d/99-resample-quality.conf put: stream.properties = { "
       "resample.quality = 4 }"},
      {"a low resampling quality through the PulseAudio bridge",
       [](GraphState& state) {
         // Quality 0 is a value that was set, distinct from no value, which is reported as "not
         // set (PipeWire's 4)". Through the bridge the remedy names the bridge's configuration
         // directory instead of the client's.
         state.streams[0].resampleQuality = 0;
         state.streams[0].claims.viaPulseBridge = true;
       },
       "mixing", "at quality 0", "pipewire-pulse.conf.d/99-resample-quality.conf"},
      {"a device closed half a second after its last sound",
       [](GraphState& state) { state.sinks[0].suspendTimeoutSeconds = 0.5; }, "device",
       "is closed 0.5 s after its last sound", "~/.config/wireplumber/"},
      {"a mono track into a stereo output",
       [](GraphState& state) { state.streams[0].format->channels = 1; }, "mixing",
       "mpv plays 1 channel into the 2 of \"USB DAC\"", ""},
      {"a low resampling quality in a Flatpak: the sandbox's own files",
       [](GraphState& state) {
         // The app id becomes part of the path in the remedy: a Flatpak program reads its
         // configuration under ~/.var/app, not under ~/.config.
         state.streams[0].resampleQuality = 2;
         state.streams[0].flatpakApp = "org.example.Player";
       },
       "mixing", "at quality 2",
       "In ~/.var/app/org.example.Player/config/pipewire/client.conf.d/"
       "99-resample-quality.conf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GraphState state = stock();
    c.desktop(state);
    // The track's rate is read from the stream after the change. In the first case that gives
    // 48000; the usual 44100 would make the player seem to resample and turn the warning into a
    // problem.
    const DoctorReport report =
        GraphDoctor::examine(state, mpvPlaying(state.streams[0].format->rate));
    EXPECT_FALSE(report.standsInTheWay()) << describe(report);
    // The level is part of what is tested: one channel spread over two is a warning here, while
    // six mixed down to two is a problem in the table above.
    expectFinding(report, c.area, Level::warning, c.title, c.remedy);
  }
}

// The settings that are as they should be are still shown, with what they hold: a clock
// widened by the user, a device that stays open, the server's default resampling, a recorder
// taking the device's sound.
TEST(GraphDoctorTest, SettingsThatAreFineAreShownAsRead) {
  GraphState state = stock();
  state.allowedRates = {44100, 48000, 96000};
  // Zero means the device is not closed at all, and so no warning, unlike the 0.5 s of the table
  // above.
  state.sinks[0].suspendTimeoutSeconds = 0;
  state.sinks[0].profile = {"pro-audio", "Pro Audio", true};
  // The capture lists no sink it plays on to, which makes it a recorder. With the card listed, as
  // for easyeffects above, it would be a program standing in the way.
  state.sinks[0].capturedBy = {{"obs", {}}};
  const DoctorReport report = GraphDoctor::examine(state, mpvPlaying());
  EXPECT_FALSE(report.standsInTheWay()) << describe(report);
  std::string text;
  for (const DoctorFinding& finding : report.findings) {
    text += finding.title + "\n";
    for (const auto& line : finding.evidence) {
      text += "  " + line + "\n";
    }
  }
  // Titles and evidence are searched as one text, whatever the area or level. For the quantum only
  // the key is expected, as the state sets no value for it.
  for (const char* expected : {
           "PipeWire 1.0.5 answers",
           "WirePlumber manages the session",
           "may switch among 44.1, 48 and 96 kHz (widened)",
           "card profile: Pro Audio (pro-audio, Pro Audio)",
           "\"USB DAC\" stays open without sound",
           "session.suspend-timeout-seconds: 0 s",
           "resample.quality: not set (PipeWire's 4)",
           "clock.quantum: ",
           "obs also takes what plays to \"USB DAC\" (a recorder, or a meter)",
       }) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
}

// What is not known is not claimed: no suspension without the session manager that does it,
// no up-mix into a Pro Audio profile's unpositioned channels, a rate that is none not taken.
TEST(GraphDoctorTest, ClaimsNothingItCannotKnow) {
  GraphState noManager = stock();
  noManager.sessionManager.reset();
  for (const DoctorFinding& finding : GraphDoctor::examine(noManager, mpvPlaying()).findings) {
    EXPECT_EQ(finding.title.find("closed after"), std::string::npos) << finding.title;
  }
  GraphState pro = stock();
  pro.sinks[0].profile = {"pro-audio", "Pro Audio", true};
  // The stereo stream now meets eight channels. Unlike the mono track into a stereo output, this
  // must give no mixing warning.
  pro.sinks[0].format->channels = 8;
  EXPECT_EQ(findingIn(GraphDoctor::examine(pro, mpvPlaying()), "mixing", Level::warning), nullptr);

  const struct {
    double rate;
    // The rate to be stored, with 0 for none. 44099.9999 is rounded to 44100; zero, a negative
    // rate, NaN and 1e12, which is beyond the 4294967295 a 32-bit value can hold, all give 0.
    std::uint32_t known;
  } rates[] = {{44099.9999, 44100}, {96000, 96000},    {0, 0},
               {-44100, 0},         {std::nan(""), 0}, {1e12, 0}};
  for (const auto& c : rates) {
    GraphDoctor::Facts facts;
    facts.knowTrack({c.rate, 24});
    EXPECT_EQ(facts.trackRate, c.known) << c.rate;
    // The depth stands or falls with the rate: the 24 bits passed in are kept only when the rate
    // was usable.
    EXPECT_EQ(facts.trackBits, c.known != 0 ? 24u : 0u) << c.rate;
  }
}

}  // namespace
}  // namespace quorvane
