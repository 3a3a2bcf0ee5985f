#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "adapters/linux/pipewire/stream_ownership.hpp"
#include "runtime/subscription.hpp"

namespace quorvane {

/// A sample format of the audio graph, as the bits a sample carries and how it is stored.
struct GraphSampleFormat {
  /// Significant bits per sample: 16, 24, 32.
  std::uint32_t bits = 0;
  /// Bytes a sample takes (3 for packed 24-bit, 4 for 24 bits in 32).
  std::uint32_t containerBytes = 0;
  bool isFloat = false;

  bool operator==(const GraphSampleFormat&) const = default;
};

/// The format an output runs at.
struct GraphFormat {
  std::uint32_t rate = 0;
  GraphSampleFormat sample;
  std::uint32_t channels = 0;

  bool operator==(const GraphFormat&) const = default;
};

/// The volume a node applies to the samples that pass through it.
struct GraphVolume {
  /// Its overall volume and its per-channel volumes, as gain factors (1.0 leaves them as
  /// they are).
  float master = 1.0F;
  std::vector<float> channels;
  bool muted = false;

  /// The gain it applies to its loudest channel (0 when muted).
  [[nodiscard]] double gain() const {
    if (muted) {
      return 0;
    }
    float loudest = channels.empty() ? 1.0F : 0.0F;
    for (const float channel : channels) {
      loudest = std::max(loudest, channel);
    }
    return static_cast<double>(master) * static_cast<double>(loudest);
  }
  /// Whether every sample passes unchanged: not muted, every volume exactly 1.0.
  [[nodiscard]] bool untouched() const {
    return !muted && master == 1.0F &&
           std::all_of(channels.begin(), channels.end(), [](float v) { return v == 1.0F; });
  }
  bool operator==(const GraphVolume&) const = default;
};

/// The profile a card runs its device in, as the device's node names it.
struct GraphCardProfile {
  /// "analog-stereo", "pro-audio"; empty where the node belongs to no card.
  std::string name;
  /// What the user knows it by ("Analog Stereo").
  std::string description;
  /// The "Pro Audio" profile: every channel of the card, and no mapping or mixer of its own.
  bool pro = false;

  bool operator==(const GraphCardProfile&) const = default;
};

/// A program that takes what a sink plays (from its monitor), and the sinks it plays to.
struct GraphCapture {
  /// Its client's application name, else its node's description.
  std::string program;
  /// The sinks its own output streams feed: empty for a recorder.
  std::vector<std::uint32_t> playsTo;

  bool operator==(const GraphCapture&) const = default;
};

/// An audio output of the graph (a sink node).
struct GraphSink {
  /// The node's name, stable across restarts of the graph ("alsa_output.pci-…").
  std::string name;
  /// What the user knows it by; may be empty.
  std::string description;
  /// Whether it runs now (something plays to it); a suspended sink has no running format.
  bool running = false;
  /// The format it runs at, or last ran at while suspended; before it first ran, the one
  /// format it can run in where there is only one (its rate then the clock's); else none.
  std::optional<GraphFormat> format;
  /// The sample format it starts with when it next runs, where it is suspended and its
  /// "audio.format" setting names one (a switch sets it before the sink runs again).
  std::optional<GraphSampleFormat> startsWith;
  /// The rates its device offers: those it lists, else the standard rates within the range
  /// it gives; empty when it says nothing.
  std::vector<std::uint32_t> offeredRates;
  /// The sample sizes (16, 24, 32) it can be asked to run with; empty where its sample
  /// format is fixed (a virtual sink).
  std::vector<std::uint32_t> selectableBits;
  /// Its id in this graph (not stable across restarts).
  std::uint32_t id = 0;
  /// The gain its own processing applies to the samples (not what a device's hardware mixer
  /// takes).
  GraphVolume volume;
  /// A virtual sink's kind in words ("loopback", "filter"): what it takes goes on to the
  /// sinks in `forwardsTo`. Empty for a device (or a sink that ends the graph), which plays it.
  std::string virtualKind;
  std::vector<std::uint32_t> forwardsTo;
  /// The card profile a device runs in.
  GraphCardProfile profile;
  /// Whether it belongs to a sound card ("device.id"); a null sink or other virtual output
  /// does not.
  bool ofCard = false;
  /// The programs that take what it plays.
  std::vector<GraphCapture> capturedBy;
  /// "session.suspend-timeout-seconds": how long it stays open without sound before the
  /// session manager closes it (0: never); none where the node leaves it to the session
  /// manager's default.
  std::optional<double> suspendTimeoutSeconds;

  [[nodiscard]] bool isDevice() const { return virtualKind.empty(); }
  bool operator==(const GraphSink&) const = default;
};

/// A program's audio output stream ("Stream/Output/Audio").
struct GraphStream {
  /// The node's id in this graph (not stable across restarts).
  std::uint32_t id = 0;
  /// The process that plays it, as far as it is believed (see believedProcess); 0 where none
  /// is known.
  std::int64_t processId = 0;
  std::string applicationName;
  /// The format it negotiated with the graph; none before it did.
  std::optional<GraphFormat> format;
  /// The volume it applies before the sink.
  GraphVolume volume;
  /// The sinks its output is linked to (by id).
  std::vector<std::uint32_t> sinkIds;
  /// Whether it runs now: a paused or corked stream linked to a sink adds nothing to it.
  bool running = false;
  /// The virtual sink whose output it carries on (by id); none for a program's stream.
  std::optional<std::uint32_t> carriesSink;
  /// The Flatpak application it comes from, as far as it is believed; empty outside one.
  std::string flatpakApp;
  /// What its node and client say of where it comes from.
  StreamClaims claims;
  /// "resample.quality": how well the server resamples it where it must; none where it
  /// takes the server's default.
  std::optional<std::uint32_t> resampleQuality;

  bool operator==(const GraphStream&) const = default;
};

/// What the audio graph looks like: its outputs, which one is the default, and its clock.
struct GraphState {
  bool connected = false;
  std::vector<GraphSink> sinks;
  /// The programs' output streams.
  std::vector<GraphStream> streams;
  /// The name of the default output; none when there is none.
  std::optional<std::string> defaultSinkName;
  /// The rate the clock is forced to; 0 when it is not forced.
  std::uint32_t forcedRate = 0;
  /// The clock's rate when nothing forces it.
  std::uint32_t defaultRate = 0;
  /// The rates the clock may switch to.
  std::vector<std::uint32_t> allowedRates;
  /// The clock's quantum (samples per cycle) and its bounds; a forced one (0: not forced).
  std::uint32_t quantum = 0;
  std::uint32_t minQuantum = 0;
  std::uint32_t maxQuantum = 0;
  std::uint32_t forcedQuantum = 0;
  /// The server's version, as it tells it ("1.0.5"); empty before it did.
  std::string serverVersion;
  /// The session manager's client ("WirePlumber") and its process; none while none runs.
  struct SessionManager {
    std::string name;
    std::int64_t processId = 0;
    bool operator==(const SessionManager&) const = default;
  };
  std::optional<SessionManager> sessionManager;
  /// What the system says of the streams' processes and their ancestors.
  ProcessTable processes;

  [[nodiscard]] const GraphSink* defaultSink() const {
    for (const auto& sink : sinks) {
      if (defaultSinkName && sink.name == *defaultSinkName) {
        return &sink;
      }
    }
    return nullptr;
  }
  [[nodiscard]] const GraphSink* sinkWithId(std::uint32_t id) const;
  /// The sinks what `sink` takes goes through, `sink` first, following each virtual sink's
  /// output: the device that plays it last, where the way reaches one; it stops before a
  /// sink that is gone or passed already.
  [[nodiscard]] std::vector<const GraphSink*> wayFrom(const GraphSink& sink) const;
  /// The device that what `sink` takes ends at, through any virtual sinks; none where the
  /// way ends at a virtual sink linked to nothing (or loops).
  [[nodiscard]] const GraphSink* deviceBehind(const GraphSink& sink) const;
  /// The running streams of other programs than `player` into any sink of `way` (not those
  /// that carry a virtual sink of the way on, which carry its own music).
  [[nodiscard]] std::vector<const GraphStream*> otherMusicInto(
      const std::vector<const GraphSink*>& way, const std::optional<PlayerOrigin>& player) const;
  /// Whether `stream` is the player's (see isPlayersStream).
  [[nodiscard]] bool isPlayers(const GraphStream& stream, const PlayerOrigin& player) const;
  /// Whether `stream` is the player's own mix rather than a track (see carriesPlayersMix).
  [[nodiscard]] bool carriesPlayersMix(const GraphStream& stream, const PlayerOrigin& player) const;
  /// The player's output stream that negotiated a format and is linked to a sink; none where
  /// there is none.
  [[nodiscard]] const GraphStream* streamOf(const PlayerOrigin& player) const;
  /// The device the music reaches: behind the sink the player's stream plays to where it
  /// plays, else behind the default sink; none where neither leads to a device.
  [[nodiscard]] const GraphSink* outputDevice(const std::optional<PlayerOrigin>& player) const;

  bool operator==(const GraphState&) const = default;
};

/// A live audio graph: its state as a copy, its observers told of each new state, and the
/// changes this program makes to it: the clock's rate, and a sink's whole format, both put
/// back by `restore`. Safe to use from any thread; observers are called on the graph's own
/// thread and must only copy and post.
class AudioGraph {
 public:
  using Changed = std::function<void(const GraphState&)>;

  AudioGraph() = default;
  AudioGraph(const AudioGraph&) = delete;
  AudioGraph& operator=(const AudioGraph&) = delete;
  virtual ~AudioGraph() = default;

  [[nodiscard]] virtual GraphState state() const = 0;
  /// Tells `changed` of each new state until the subscription ends; ending it returns once
  /// no call runs on another thread.
  [[nodiscard]] virtual Subscription observe(Changed changed) = 0;
  /// Forces the clock to `rate` (0 releases it); false when the graph refused or is gone.
  virtual bool forceRate(std::uint32_t rate) = 0;
  /// Has the sink named `sinkName` run at `rate` with `bits` per sample: a running sink
  /// renegotiates at once, a suspended one when it next starts. False when the sink cannot
  /// take that sample size, or the graph refused or is gone.
  virtual bool setSinkFormat(const std::string& sinkName, std::uint32_t rate,
                             std::uint32_t bits) = 0;
  /// Puts back what this program (or an earlier run that did not end cleanly) changed, where
  /// it still holds what was written: each sink's sample format and the clock's forced rate
  /// as they were before the first change. What the user or another program set since stays,
  /// and what was never written is not written. False when the graph refused or is gone.
  virtual bool restore() = 0;
};

}  // namespace quorvane
