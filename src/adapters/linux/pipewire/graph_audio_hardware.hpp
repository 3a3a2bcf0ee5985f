#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "adapters/linux/pipewire/audio_graph.hpp"
#include "ports/audio_hardware.hpp"

namespace quorvane {

/// The audio hardware of an audio graph: the system object's default output device is the
/// device the music reaches (behind any virtual sinks: the one the followed player's stream
/// ends at, else the one behind the default sink), under an id derived from the sink's name
/// (the same on every run); the device's nominal rate is the rate the sink runs at (while it
/// is suspended, the rate it will run at: the forced rate, else the clock's default); writing
/// it forces the graph's clock, which is not bound by the clock's allowed rates. The offered
/// rates are the device's own (those it lists, else the standard rates within its range),
/// else the rates the clock may take. The device has one output stream, whose physical
/// format is the sink's and whose available formats are the sample sizes the sink can be
/// asked for (only the one it runs where its sample format is fixed); writing one asks the
/// sink for that sample size at that rate, and is refused by a sink whose sample format is
/// fixed or that does not offer the size. Listeners hear of a property when its value as
/// read changed, so a rate is confirmed when the graph really runs at it.
class GraphAudioHardware final : public AudioHardware {
 public:
  struct Options {
    /// The followed player; none (or no function): the default sink's device.
    PlayerLookup player;
    /// Whether to offer only the rates the clock's allowed rates name, at first.
    bool respectAllowedRates = false;
  };

  explicit GraphAudioHardware(std::shared_ptr<AudioGraph> graph);
  GraphAudioHardware(std::shared_ptr<AudioGraph> graph, Options options);
  ~GraphAudioHardware() override;

  /// Holds the rate the default device runs at where nothing forces the clock and the device
  /// would fall back to the clock's default as soon as the graph next goes idle (a rate left
  /// from a run before, or PipeWire's own choice): a track at that rate needs no switch, and
  /// must keep it. For a run that follows a player, before it follows.
  void holdRunningRate();

  /// Offers only the clock's allowed rates from now on, or not. The choice is kept here, so
  /// that the graph's thread, which reads the offered rates at each change, reads no store.
  void respectAllowedRates(bool respect);

  /// The device id of the sink named `sinkName`: never 0 or 1, the same on every run.
  static AudioObjectId deviceIdOf(std::string_view sinkName);
  /// The id of the device's output stream.
  static AudioObjectId streamIdOf(AudioObjectId device);

  OsStatus getPropertyDataSize(AudioObjectId object, const AudioPropertyAddress& address,
                               std::uint32_t& dataSize) override;
  OsStatus getPropertyData(AudioObjectId object, const AudioPropertyAddress& address,
                           std::uint32_t& dataSize, void* data) override;
  OsStatus setPropertyData(AudioObjectId object, const AudioPropertyAddress& address,
                           std::uint32_t dataSize, const void* data) override;
  OsStatus addPropertyListener(AudioObjectId object, const AudioPropertyAddress& address,
                               Executor& queue, const AudioListenerToken& listener) override;
  OsStatus removePropertyListener(AudioObjectId object, const AudioPropertyAddress& address,
                                  Executor& queue, const AudioListenerToken& listener) override;

 private:
  /// A property's value as bytes, or the status of reading it.
  struct Reading {
    OsStatus status = kNoError;
    std::vector<std::uint8_t> bytes;
    bool operator==(const Reading&) const = default;
  };
  struct Listener {
    AudioObjectId object;
    AudioPropertyAddress address;
    Executor* queue;
    AudioListenerToken token;
  };
  /// Shared with the deliveries posted to listeners' queues, which may outlive this object.
  struct Listeners {
    std::mutex mutex;
    std::vector<Listener> registered;
    [[nodiscard]] std::vector<Listener>::const_iterator find(const Listener& listener) const;
  };

  [[nodiscard]] Reading read(const GraphState& state, AudioObjectId object,
                             const AudioPropertyAddress& address) const;
  [[nodiscard]] const GraphSink* outputDevice(const GraphState& state) const;
  [[nodiscard]] std::vector<AudioValueRange> offeredRanges(const GraphState& state,
                                                           const GraphSink& sink) const;
  void graphChanged(const GraphState& state);
  /// Forces the graph's clock for `sink`'s device.
  OsStatus forceRate(const GraphState& state, const GraphSink& sink, std::uint32_t rate);
  std::vector<Listener> listenersOf(AudioObjectId object, std::uint32_t selector);
  /// Calls each listener on its queue, unless it is removed by then.
  void tell(std::vector<Listener> listeners);

  std::shared_ptr<AudioGraph> graph_;
  Options options_;
  std::atomic<bool> respectAllowedRates_;
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
  std::mutex stateMutex_;
  GraphState lastState_;
  /// Last: ends first, before the state it feeds.
  Subscription graphChanges_;
};

}  // namespace quorvane
