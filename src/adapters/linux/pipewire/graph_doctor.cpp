/*
 * Turns a snapshot of the audio graph into a list of findings, each with a level, a title, the
 * evidence and a remedy. One object made for a single examination follows the sound from the
 * player's stream, or from the default sink where no stream is found, through virtual sinks to the
 * device, and adds findings in that order. The walk ends early where there is no sink to start
 * from or where the way reaches no device, because the later checks all describe that device. The
 * text helpers at the top put rates, formats, gains and names into words, and each check appends
 * to one shared report. Nothing here writes to the graph: remedies are only text for the user to
 * act on.
 */
#include "adapters/linux/pipewire/graph_doctor.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>
#include <vector>

#include "support/kilohertz_text.hpp"

namespace quorvane {
namespace {

using Level = DoctorFinding::Level;

std::string kilohertz(double rate) {
  return shortestKilohertz(rate) + " kHz";
}

/// `items` joined by `separator`, the last two by `last` ("a, b and c").
std::string joined(const std::vector<std::string>& items, const std::string& separator,
                   const std::string& last) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The first item gets nothing before it and the final one gets `last`, so two items read "a
    // and b" and a single item stands alone. An empty list gives an empty text.
    text += (i == 0 ? "" : i + 1 == items.size() ? last : separator) + items[i];
  }
  return text;
}

// An empty list reads "none" here, so evidence such as the allowed rates never shows a bare gap.
std::string listOf(const std::vector<std::uint32_t>& values) {
  std::vector<std::string> numbers;
  numbers.reserve(values.size());
  for (const std::uint32_t value : values) {
    numbers.push_back(std::to_string(value));
  }
  return values.empty() ? "none" : joined(numbers, ", ", ", ");
}

// Falls back to the node's name where it has no description, so the quotes hold whichever of the
// two the user can look up.
std::string nameOf(const GraphSink& sink) {
  return "\"" + (sink.description.empty() ? sink.name : sink.description) + "\"";
}

std::string sampleText(const GraphSampleFormat& sample) {
  return std::to_string(sample.bits) + (sample.isFloat ? "-bit float" : "-bit integer");
}

std::string formatText(const GraphFormat& format) {
  return kilohertz(format.rate) + ", " + sampleText(format.sample);
}

/// "80 % (−1.9 dB)".
std::string gainText(double gain) {
  // Handled apart because the logarithm of zero is minus infinity, which would print as "-inf dB".
  if (gain <= 0) {
    return "0 % (muted)";
  }
  char text[48];
  // Decibels of an amplitude are 20 times its base-10 logarithm: a gain of 0.8 gives 20 × -0.097 =
  // -1.9, and 1.0 gives 0.0. The doubled percent sign prints one.
  std::snprintf(text, sizeof text, "%.0f %% (%.1f dB)", gain * 100, 20 * std::log10(gain));
  return text;
}

/// A program's stream in words: its application's name, else its process.
std::string programOf(const GraphStream& stream) {
  if (!stream.applicationName.empty()) {
    return stream.applicationName;
  }
  return "process " + std::to_string(stream.processId);
}

/// "44.1, 48 and 96 kHz".
std::string ratesText(const std::vector<std::uint32_t>& rates) {
  std::vector<std::string> figures;
  figures.reserve(rates.size());
  for (const std::uint32_t rate : rates) {
    figures.push_back(shortestKilohertz(rate));
  }
  return joined(figures, ", ", " and ") + " kHz";
}

/// A remedy that is a configuration snippet: the files it goes in, then what makes it apply.
std::string configurationRemedy(const std::vector<std::string>& files, const std::string& snippet,
                                const std::string& then) {
  return "In " + joined(files, " and ", " and ") + " put: " + snippet + " (then " + then + ")";
}

/// PipeWire resamples at quality 4 unless told otherwise; 0 is the roughest.
constexpr std::uint32_t kDefaultResampleQuality = 4;
/// WirePlumber closes a device this long after its last sound unless the node says otherwise.
constexpr double kDefaultSuspendSeconds = 5;
/// A device closed sooner than this after its last sound may close in the gap between two
/// tracks and open again for the next.
constexpr double kBetweenTracksSeconds = 2;

std::string secondsText(double seconds) {
  char text[32];
  // %g drops trailing zeros, so 5.0 reads "5 s" and 1.5 reads "1.5 s".
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

/// Whether `id` can stand in a path as a Flatpak application's id ("org.example.Player").
bool isApplicationId(const std::string& id) {
  // With no slash among the characters allowed, no leading dot and no "..", the id stays a single
  // directory name when resampling() puts it into a path.
  return !id.empty() && id.front() != '.' && id.find("..") == std::string::npos &&
         std::all_of(id.begin(), id.end(), [](char c) {
           // The cast matters: std::isalnum has undefined behaviour for a negative char, which
           // bytes beyond ASCII are where char is signed.
           return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '_' ||
                  c == '-';
         });
}

/// The remedy for music that reaches `device` by a way it need not take.
std::string playToTheDevice(const GraphSink& device) {
  // Uses the node's id in this snapshot. PipeWire hands ids out while it runs, so the command
  // holds for the graph as it was read, not for a later session.
  return "To play to the device itself: wpctl set-default " + std::to_string(device.id);
}

/// A player as its user knows it: its MPRIS bus name without the common prefix ("mpv").
std::string shownName(const std::string& busName) {
  constexpr std::string_view kPrefix = "org.mpris.MediaPlayer2.";
  return busName.starts_with(kPrefix) ? busName.substr(kPrefix.size()) : busName;
}

// Names the Flatpak from the stream's own flatpakApp, the id the graph model settled on, and not
// from the raw one inside its claims.
std::string clientOf(const GraphStream& stream) {
  std::string client = stream.claims.viaPulseBridge
                           ? "through the PulseAudio bridge (pipewire-pulse)"
                           : "a native PipeWire client";
  if (!stream.flatpakApp.empty()) {
    client += ", in the Flatpak " + stream.flatpakApp;
  }
  return client;
}

// Holds one examination: references to its input and the report being built. The state and the
// facts must outlive it, and run() moves the report out, so an object serves for one run only.
class Examination {
 public:
  Examination(const GraphState& state, const GraphDoctor::Facts& facts)
      : state_(state), facts_(facts) {}

  DoctorReport run() {
    soundServer();
    // A stream is looked up only where a player is known, so a stream that is not null implies
    // that facts_.player is set. player() relies on this when it dereferences it.
    const GraphStream* stream = facts_.player ? state_.streamOf(*facts_.player) : nullptr;
    // The way starts at the first sink the player's stream feeds. Without a stream, the default
    // sink stands in for where a player would be heard.
    const GraphSink* entry =
        stream != nullptr ? state_.sinkWithId(stream->sinkIds.front()) : state_.defaultSink();
    if (entry == nullptr) {
      // Every later check needs a sink to start from, so the report ends here with the sound
      // server's findings and this one.
      add({"output",
           Level::problem,
           "There is no default output",
           {},
           "Choose one: wpctl status lists the sinks, wpctl set-default ID makes one the "
           "default"});
      // The move is written out because a returned member, unlike a local variable, would be
      // copied.
      return std::move(report_);
    }
    const auto way = state_.wayFrom(*entry);
    output(way);
    // output() has already reported that the way ends at a virtual sink. The checks below would
    // otherwise describe that sink as if it were hardware.
    if (!way.back()->isDevice()) {
      return std::move(report_);
    }
    captures(*way.back());
    device(*way.back());
    clock();
    mixing(way, *way.back());
    // Both checks need a negotiated format: channels() dereferences it without a test of its own.
    // The channels are compared with the front of the way, the sink the stream itself is linked
    // to, not with the device at its end.
    if (stream != nullptr && stream->format) {
      resampling(*stream);
      channels(*stream, *way.front());
    }
    // Called with a null stream too, since a player without one is itself a finding.
    player(stream, *way.back());
    return std::move(report_);
  }

 private:
  void add(DoctorFinding finding) { report_.findings.push_back(std::move(finding)); }

  void soundServer() {
    add({"sound server",
         Level::ok,
         state_.serverVersion.empty() ? std::string("PipeWire answers")
                                      : "PipeWire " + state_.serverVersion + " answers",
         {"default output: " + state_.defaultSinkName.value_or("none"),
          std::to_string(state_.sinks.size()) + " outputs, " +
              std::to_string(state_.streams.size()) + " program streams"},
         ""});
    // A missing session manager is reported but does not end the examination, as sinks and links
    // already in the graph can still be read.
    if (const auto& manager = state_.sessionManager) {
      add({"sound server", Level::ok, manager->name + " manages the session",
           manager->processId != 0
               ? std::vector<std::string>{"its process: " + std::to_string(manager->processId)}
               : std::vector<std::string>{},
           ""});
    } else {
      add({"sound server",
           Level::problem,
           "No session manager runs: nothing links a new stream to an output or keeps the "
           "default",
           {"no WirePlumber among PipeWire's clients"},
           "systemctl --user enable --now wireplumber"});
    }
  }

  // Reports each virtual sink on the way and then, if it applies, that the way ends without a
  // device. The way must hold at least one sink, because its end is read before the loop.
  void output(const std::vector<const GraphSink*>& way) {
    const bool toDevice = way.back()->isDevice();
    const std::string device = toDevice ? nameOf(*way.back()) : "no device";
    // Stays empty where the way reaches no device. A filter is then reported without a remedy of
    // its own, and the finding after the loop says what to do.
    const std::string makeDefault = toDevice ? playToTheDevice(*way.back()) : "";
    for (const GraphSink* sink : way) {
      // The device is left to device(), which also checks its volume; going on here would report
      // that volume twice.
      if (sink->isDevice()) {
        continue;
      }
      // "filter" is the word virtualKindOf() in the graph model gives a filter chain. The two
      // texts must stay equal, or a filter would be reported as merely passing the music on.
      if (sink->virtualKind == "filter") {
        add({"output",
             Level::problem,
             "The music goes through " + nameOf(*sink) +
                 ", a filter (an equaliser or an effect), "
                 "which changes the samples before " +
                 device,
             {"virtual sink: " + sink->name},
             makeDefault});
      } else {
        add({"output",
             Level::ok,
             nameOf(*sink) + " (" + sink->virtualKind + ") passes the music on to " + device,
             {"virtual sink: " + sink->name},
             ""});
      }
      // Each virtual sink can scale the samples by itself, so its volume is checked even where the
      // sink otherwise changes nothing.
      volume("output", *sink);
    }
    if (!way.back()->isDevice()) {
      add({"output",
           Level::problem,
           nameOf(*way.back()) + " leads to no device: nothing is heard from it",
           {"virtual sink: " + way.back()->name},
           "Link it to a device, or make a device the "
           "default: wpctl status, then wpctl set-default ID"});
    }
  }

  /// The programs that take what the end of the way plays: one that plays it on to another
  /// output (an equaliser such as EasyEffects, which plays to a sink of its own) is where the
  /// music is changed; a recorder changes nothing.
  void captures(const GraphSink& sink) {
    for (const GraphCapture& capture : sink.capturedBy) {
      std::vector<std::string> onTo;
      const GraphSink* first = nullptr;
      // Ids that no sink in this state has are passed over. The first one found is kept as the
      // target of the remedy, while the title lists them all.
      for (const std::uint32_t id : capture.playsTo) {
        if (const GraphSink* next = state_.sinkWithId(id)) {
          onTo.push_back(nameOf(*next));
          first = first != nullptr ? first : next;
        }
      }
      const std::vector<std::string> evidence{"taken from: " + sink.name + " (its monitor)"};
      // No sink to play on to means the program only listens. That is reported as harmless, and
      // the next capture is looked at.
      if (first == nullptr) {
        add({"output", Level::ok,
             capture.program + " also takes what plays to " + nameOf(sink) +
                 " (a recorder, or a meter): it changes nothing of it",
             evidence, ""});
        continue;
      }
      add({"output", Level::problem,
           capture.program + " takes what plays to " + nameOf(sink) + " and plays it on to " +
               joined(onTo, ", ", " and ") +
               ": what is heard is its own processing of the music, at its own rate (an "
               "equaliser such as EasyEffects does this)",
           evidence,
           playToTheDevice(*first) + " (and close " + capture.program +
               ": its own stream into the device stays mixed in while it runs)"});
    }
  }

  // Silent where the volume leaves the samples alone, so only a sink that scales or mutes them
  // adds a finding. `area` files it under the output or the device, depending on the caller.
  void volume(const std::string& area, const GraphSink& sink) {
    if (sink.volume.untouched()) {
      return;
    }
    add({area,
         Level::problem,
         nameOf(sink) + " applies its volume to the samples: " + gainText(sink.volume.gain()),
         {"node " + std::to_string(sink.id) + ": " + sink.name},
         "wpctl set-volume " + std::to_string(sink.id) +
             " 1.0 (and set the loudness on the "
             "amplifier or the DAC itself)"});
  }

  // Gathers what is known of the device as evidence first, then judges it by the rates it offers,
  // and last adds its volume and its suspension as findings of their own.
  void device(const GraphSink& device) {
    std::vector<std::string> evidence{"node " + std::to_string(device.id) + ": " + device.name,
                                      "rates it offers: " + listOf(device.offeredRates)};
    // The graph model fills selectableBits only where the node has a sample format setting, so an
    // empty list reads as a fixed format.
    evidence.push_back(device.selectableBits.empty()
                           ? "its sample format is fixed"
                           : "sample sizes it can be asked for: " + listOf(device.selectableBits));
    // The format outlives the run it came from, so the text has to say whether the device runs at
    // it now or did so last.
    if (device.format) {
      evidence.push_back((device.running ? "runs at " : "suspended, last ran at ") +
                         formatText(*device.format));
    }
    if (!device.ofCard) {
      evidence.emplace_back("it belongs to no sound card (a virtual output)");
    }
    if (!device.profile.name.empty()) {
      const std::string& shown =
          device.profile.description.empty() ? device.profile.name : device.profile.description;
      evidence.push_back("card profile: " + shown + " (" + device.profile.name +
                         (device.profile.pro ? ", Pro Audio" : "") + ")");
    }
    // With a single rate, say 48000, a 44.1 kHz track can only arrive resampled, whatever the
    // clock is set to.
    if (device.offeredRates.size() == 1) {
      add({"device", Level::warning,
           "The device " + nameOf(device) + " offers " + kilohertz(device.offeredRates.front()) +
               " only: tracks at other rates are resampled to it",
           evidence,
           "Choose a card profile that offers more rates (pavucontrol, Configuration; \"Pro "
           "Audio\" where the card has it)"});
    } else {
      add({"device", Level::ok, "The device " + nameOf(device) + " takes the tracks' rates",
           evidence, ""});
    }
    volume("device", device);
    suspension(device);
  }

  /// Whether the session manager closes the device in the gap between two tracks.
  void suspension(const GraphSink& device) {
    const bool wirePlumber = state_.sessionManager && state_.sessionManager->name == "WirePlumber";
    // A timeout set on the node itself counts under any session manager. The default may only be
    // assumed for WirePlumber, because it is WirePlumber's.
    if (!device.suspendTimeoutSeconds && !wirePlumber) {
      return;  // what closes it, if anything does, is not known here
    }
    const double seconds = device.suspendTimeoutSeconds.value_or(kDefaultSuspendSeconds);
    // The 5 s in this text is written out and does not follow kDefaultSuspendSeconds; a change to
    // one needs the other changed too.
    const std::string setting =
        "session.suspend-timeout-seconds: " +
        (device.suspendTimeoutSeconds ? secondsText(seconds) : "not set (WirePlumber's 5 s)");
    // Zero or less means the device is not closed for silence, so this test has to come before the
    // comparison with the gap between tracks.
    if (seconds <= 0) {
      add({"device", Level::ok, nameOf(device) + " stays open without sound", {setting}, ""});
    } else if (seconds >= kBetweenTracksSeconds) {
      add({"device",
           Level::ok,
           nameOf(device) + " is closed after " + secondsText(seconds) +
               " without sound, longer than a gap between tracks",
           {setting},
           ""});
    } else {
      add({"device",
           Level::warning,
           nameOf(device) + " is closed " + secondsText(seconds) +
               " after its last sound: it may close between two tracks and open again for the "
               "next, which some DACs mark with a click or a late start",
           {setting},
           "Raise it (5 s is WirePlumber's default; 0 keeps it open) in the session manager's "
           "rules for this device (your own rules go in " +
               facts_.configHome + "/wireplumber/)"});
    }
  }

  // Judges who holds the clock. A forced rate of 0 means that nobody does; otherwise the rate is
  // compared with the one Quorvane has on record.
  void clock() {
    std::vector<std::string> evidence{
        "clock.rate: " + std::to_string(state_.defaultRate),
        "clock.allowed-rates: [ " + listOf(state_.allowedRates) + " ]",
        "clock.force-rate: " + std::to_string(state_.forcedRate),
        "clock.quantum: " + std::to_string(state_.quantum) + " (" +
            std::to_string(state_.minQuantum) + " to " + std::to_string(state_.maxQuantum) +
            "), clock.force-quantum: " + std::to_string(state_.forcedQuantum)};
    // More than one allowed rate means the list was widened. That is no fault, but it is told
    // apart so the user learns that it is not needed.
    if (state_.forcedRate == 0 && state_.allowedRates.size() > 1) {
      add({"clock", Level::ok,
           "The clock is free and may switch among " + ratesText(state_.allowedRates) +
               " (widened); Quorvane forces each track's rate itself and needs no widening",
           evidence, ""});
    } else if (state_.forcedRate == 0) {
      add({"clock", Level::ok,
           "The clock is free; Quorvane forces each track's rate itself, so the allowed rates "
           "need no widening",
           evidence, ""});
    } else if (state_.forcedRate == facts_.rateForcedByQuorvane) {
      add({"clock", Level::ok,
           "Quorvane forces the clock to " + kilohertz(state_.forcedRate) +
               " for the current track",
           evidence, ""});
    } else {
      add({"clock", Level::problem,
           "The clock is forced to " + kilohertz(state_.forcedRate) +
               " by hand or by another program: every track is played at that rate",
           evidence, "pw-metadata -n settings 0 clock.force-rate 0"});
    }
  }

  /// The running streams of other programs that reach `device`, by the way given.
  void mixing(const std::vector<const GraphSink*>& way, const GraphSink& device) {
    std::vector<std::string> others;
    // The player is passed along so that its own stream is not counted among the others.
    for (const GraphStream* stream : state_.otherMusicInto(way, facts_.player)) {
      others.push_back(programOf(*stream) + " (" +
                       (stream->format ? formatText(*stream->format) : "no format yet") + ")");
    }
    if (others.empty()) {
      add({"mixing", Level::ok, "Nothing else plays to " + nameOf(device), {}, ""});
      return;
    }
    const std::string names = joined(others, ", ", ", ");
    add({"mixing",
         Level::problem,
         std::to_string(others.size()) + " other stream" + (others.size() == 1 ? "" : "s") +
             " mixed into " + nameOf(device) + ": the device runs one rate for all of them",
         {"playing now: " + names},
         "Pause or close them while listening"});
  }

  /// How well PipeWire resamples the player's stream where it must (another stream mixed in,
  /// a rate the device does not take).
  void resampling(const GraphStream& stream) {
    const std::uint32_t quality = stream.resampleQuality.value_or(kDefaultResampleQuality);
    const std::string setting =
        "resample.quality: " +
        (stream.resampleQuality ? std::to_string(quality) : "not set (PipeWire's 4)");
    const std::string title = "Where PipeWire must resample " + programOf(stream) +
                              "'s stream, it does so at quality " + std::to_string(quality);
    // Higher quality than the default is fine too; only 0 to 3 bring the warning and the remedy.
    if (quality >= kDefaultResampleQuality) {
      add({"mixing", Level::ok, title, {setting}, ""});
      return;
    }
    // Through the bridge, pipewire-pulse is the PipeWire client that owns the stream, so its
    // configuration counts and it has to be restarted. A native player reads the client files
    // itself and only needs a new start.
    const bool bridge = stream.claims.viaPulseBridge;
    // A native client reads the configuration where it runs: in a Flatpak, the sandbox's own.
    // PipeWire 1.0 and earlier read client-rt.conf for a client that asks for real time.
    const std::string home = !bridge && isApplicationId(stream.flatpakApp)
                                 ? "~/.var/app/" + stream.flatpakApp + "/config"
                                 : facts_.configHome;
    std::vector<std::string> files;
    for (const char* configuration :
         bridge ? std::vector{"pipewire-pulse"} : std::vector{"client", "client-rt"}) {
      files.push_back(home + "/pipewire/" + configuration + ".conf.d/99-resample-quality.conf");
    }
    add({"mixing",
         Level::warning,
         title + ", below its default of 4",
         {setting},
         configurationRemedy(files, "stream.properties = { resample.quality = 4 }",
                             bridge ? "systemctl --user restart pipewire-pulse, and start "
                                      "the player again"
                                    : "start the player again")});
  }

  /// Whether PipeWire mixes the player's channels into the sink's own number of them.
  void channels(const GraphStream& stream, const GraphSink& sink) {
    const std::uint32_t from = stream.format->channels;
    // 0 stands for not known, and the test below then returns without a finding.
    const std::uint32_t to = sink.format ? sink.format->channels : 0;
    // A Pro Audio profile's channels have no positions: a stream takes the first of them.
    if (from == 0 || to == 0 || from == to || (from < to && sink.profile.pro)) {
      return;
    }
    const std::string evidence = "its stream: " + std::to_string(from) + " channels, " +
                                 nameOf(sink) + ": " + std::to_string(to);
    if (from > to) {
      add({"mixing",
           Level::problem,
           "PipeWire mixes " + programOf(stream) + "'s " + std::to_string(from) +
               " channels down to the " + std::to_string(to) + " of " + nameOf(sink),
           {evidence},
           "Play it to an output with " + std::to_string(from) +
               " channels (a card profile that has them: pavucontrol, Configuration)"});
    } else {
      add({"mixing",
           Level::warning,
           programOf(stream) + " plays " + std::to_string(from) +
               (from == 1 ? " channel" : " channels") + " into the " + std::to_string(to) + " of " +
               nameOf(sink) + ": PipeWire maps or up-mixes them",
           {evidence},
           ""});
    }
  }

  // Reports one finding and returns: the first case that fits wins, so the order of the tests
  // decides what the user is told. From the third test on, the stream and its format are known to
  // exist.
  void player(const GraphStream* stream, const GraphSink& device) {
    if (!facts_.playerName) {
      add({"player",
           Level::ok,
           "No MPRIS player plays now: run doctor again while one plays",
           {},
           ""});
      return;
    }
    const std::string name = shownName(*facts_.playerName);
    if (stream == nullptr || !stream->format) {
      add({"player",
           Level::warning,
           name + " has no stream in the graph now (paused, or it plays elsewhere)",
           {},
           ""});
      return;
    }
    std::vector<std::string> evidence{"its bus name: " + *facts_.playerName,
                                      "its stream: " + formatText(*stream->format),
                                      "its client: " + clientOf(*stream)};
    // A track rate of 0 means not known. The bit depth is named only together with a rate, and
    // only if it is known itself.
    if (facts_.trackRate != 0) {
      evidence.push_back(
          "the track: " + kilohertz(facts_.trackRate) +
          (facts_.trackBits != 0 ? ", " + std::to_string(facts_.trackBits) + "-bit" : ""));
    }
    // Has to come before the rates are compared. A browser's stream at 48000 with a track at 44100
    // would otherwise be taken for a player that resamples by a setting of its own, with a remedy
    // that does not fit.
    if (state_.carriesPlayersMix(*stream, *facts_.player)) {
      add({"player", Level::problem,
           name + " mixes its audio itself at the server's default rate (" +
               kilohertz(state_.defaultRate) +
               "), as browsers do: no track reaches the device "
               "at its own rate",
           evidence,
           "A browser's rate follows the server's default; to set it to the music's (" +
               (facts_.trackRate != 0 ? "this track's" : std::string("44100 for music from CDs")) +
               "): " +
               configurationRemedy(
                   {facts_.configHome + "/pipewire/pipewire.conf.d/rate.conf"},
                   "context.properties = { default.clock.rate = " +
                       std::to_string(facts_.trackRate != 0 ? facts_.trackRate : 44100) + " }",
                   "systemctl --user restart pipewire pipewire-pulse")});
      return;
    }
    // Track and stream differ before PipeWire has touched anything, so the player did the
    // conversion: 44100 in the file and 48000 in the stream, for example. An unknown track rate
    // cannot show this and is skipped.
    if (facts_.trackRate != 0 && stream->format->rate != facts_.trackRate) {
      add({"player", Level::problem,
           name + " resamples the track itself, " + kilohertz(facts_.trackRate) + " to " +
               kilohertz(stream->format->rate),
           evidence,
           "Turn off its own resampling or fixed output rate (for mpv: no --audio-samplerate, "
           "and no audio-samplerate= in " +
               facts_.configHome + "/mpv/mpv.conf)"});
      return;
    }
    // Only a running device tells the rate in use now; the format of one that is not running is
    // the one it last had. A stream at 44100 into a device running at 48000 is resampled between
    // the two.
    if (device.running && device.format && device.format->rate != stream->format->rate) {
      add({"player", Level::problem,
           "PipeWire resamples " + name + "'s stream, " + kilohertz(stream->format->rate) + " to " +
               kilohertz(device.format->rate),
           evidence,
           "Start Quorvane to follow it (it moves the device to each track's rate); where it "
           "runs, see the clock and the mixing above"});
      return;
    }
    add({"player", Level::ok, name + "'s stream reaches the device at its own rate", evidence, ""});
  }

  const GraphState& state_;
  const GraphDoctor::Facts& facts_;
  DoctorReport report_;
};

}  // namespace

// Checks the rate as a floating-point number before converting it, because rounding a NaN or a
// huge value to an integer has no defined result. 44100.0 becomes 44100; a rate that is refused
// clears the bit depth as well, so no depth is kept beside it.
void GraphDoctor::Facts::knowTrack(const KnownTrackFormat& track) {
  constexpr double kHighestRate = 10'000'000;
  const bool aRate =
      std::isfinite(track.sampleRate) && track.sampleRate > 0 && track.sampleRate <= kHighestRate;
  trackRate = aRate ? static_cast<std::uint32_t>(std::lround(track.sampleRate)) : 0;
  trackBits = aRate ? track.bitDepth : 0;
}

DoctorReport GraphDoctor::examine(const GraphState& state, const Facts& facts) {
  // The graph model gives a disconnected state no sinks, streams or session manager. Examining it
  // would blame missing parts on the user's setup, so this one finding replaces all the others.
  if (!state.connected) {
    return {{{"sound server",
              Level::problem,
              "PipeWire stopped answering while it was read",
              {},
              "systemctl --user restart pipewire pipewire-pulse wireplumber"}}};
  }
  return Examination(state, facts).run();
}

}  // namespace quorvane
