#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/linux/pipewire/audio_graph.hpp"
#include "adapters/linux/pipewire/pipewire_params.hpp"

namespace quorvane::pipewire {

/// What the registry and a node's info say of a node, as plain values.
struct NodeFacts {
  std::string mediaClass;
  std::string name;
  std::string description;
  /// "node.link-group": a virtual sink (a loopback, a filter chain) and the stream that
  /// carries its output on share one.
  std::string linkGroup;
  /// "device.id": the node belongs to a device (a card), whose routes may take its volume
  /// into the device's own mixer.
  bool ofDevice = false;
  /// "application.process.id", as the node's client claims it; 0 where it does not.
  std::int64_t claimedProcess = 0;
  /// "client.id", where the node names its client.
  std::optional<std::uint32_t> clientId;
  std::string applicationName;
  /// "client.api" is "pipewire-pulse": the node says it comes through the PulseAudio bridge.
  bool viaPulseBridge = false;
  /// "pipewire.access.portal.app_id": the bridge's word on a sandboxed program.
  std::string flatpakApp;
  /// "device.profile.name", "device.profile.description", "device.profile.pro".
  GraphCardProfile profile;
  /// "session.suspend-timeout-seconds", where the node sets it.
  std::optional<double> suspendTimeoutSeconds;
  /// "resample.quality", where the node sets it.
  std::optional<std::uint32_t> resampleQuality;
};

/// A node's run state, from its info.
enum class NodeRun { error, creating, suspended, idle, running };

/// The graph as the registry, the nodes' params and the metadata describe it, without a
/// daemon: the binding feeds it what it hears and publishes `state()`. Every judgement about
/// the graph lives here: which sinks are devices and which forward to others, what a sink
/// offers, which stream belongs to which process, how loud the samples are made.
class GraphModel {
 public:
  // --- What the binding hears ----------------------------------------------------------

  void addSink(std::uint32_t id, const NodeFacts& facts);
  /// A program's input stream ("Stream/Input/Audio"), as the registry names it: what it is
  /// linked from, it takes.
  void addCapture(std::uint32_t id, const NodeFacts& facts);
  void addStream(std::uint32_t id);
  /// A node's properties, from its info: all of them (a stream's process and client, a
  /// sink's link group), where the registry told only some.
  void nodeFacts(std::uint32_t id, const NodeFacts& facts);
  void nodeRun(std::uint32_t id, NodeRun run);
  /// Whether the node's Format param is readable; true when a sink lost its format, which
  /// it does for a few milliseconds at every switch: the binding then arms the suspend
  /// grace (`suspendGraceOver`).
  bool formatReadable(std::uint32_t id, bool readable);
  void format(std::uint32_t id, const GraphFormat& format);
  /// One of a node's EnumFormat params; the first comes with index 0 and replaces what the
  /// node offered, the others add to it.
  void offered(std::uint32_t id, std::uint32_t index, const OfferedFormat& offered);
  void props(std::uint32_t id, const NodeProps& props);
  /// A client, with the process the server read from its socket ("pipewire.sec.pid") and
  /// the name it gives itself ("application.name").
  void addClient(std::uint32_t id, std::int64_t process, std::string_view applicationName);
  /// The server's version, from its core info.
  void serverVersion(std::string_view version) { serverVersion_ = version; }
  /// What the system says of process `pid` (none: gone, or not to be read).
  void processFacts(std::int64_t pid, const std::optional<ProcessFacts>& facts);
  /// The processes the streams name (and their ancestors) that the system has not been asked
  /// of yet; forgets those no stream names any more.
  [[nodiscard]] std::vector<std::int64_t> processesToLearn();
  void addLink(std::uint32_t id, std::uint32_t outputNode, std::uint32_t inputNode);
  /// What a global's removal removed; a sink: the binding arms the removal grace.
  enum class Removed { nothing, sink, other };
  Removed removeGlobal(std::uint32_t id);
  /// A key of the "default" or "settings" metadata; false for one the graph does not follow.
  bool metadata(std::string_view key, const char* value);
  /// Sinks whose format stayed gone through the grace count as suspended.
  void suspendGraceOver();
  /// Removed sinks no longer count.
  void removalGraceOver();
  /// Forgets every object (the connection is gone), keeping the clock's settings.
  void clear();

  // --- What it makes of it ---------------------------------------------------------------

  [[nodiscard]] GraphState state(bool connected) const;

  /// The node id of the sink named `name`; none where there is none.
  [[nodiscard]] std::optional<std::uint32_t> sinkNamed(std::string_view name) const;
  /// The "audio.format" value under which to ask the sink for `bits` per sample; none where
  /// the sink's sample format is fixed or it offers no such size.
  [[nodiscard]] std::optional<std::string> formatNameFor(std::uint32_t sink,
                                                         std::uint32_t bits) const;
  /// The rate the clock is forced to now ("clock.force-rate"); 0 where it is not forced.
  [[nodiscard]] std::uint32_t forcedRate() const { return forcedRate_; }
  /// The sink's "audio.format" setting now; none where it has none.
  [[nodiscard]] std::optional<std::string> audioFormatSetting(std::uint32_t sink) const;
  /// Whether the sink runs now with a format (a running node renegotiates its sample format
  /// only across a change of rate).
  [[nodiscard]] bool runsWithFormat(std::uint32_t sink) const;
  /// The sink's running rate; none while it has none.
  [[nodiscard]] std::optional<std::uint32_t> runningRate(std::uint32_t sink) const;
  /// A rate other than `rate` that the sink (else the clock) may take.
  [[nodiscard]] std::optional<std::uint32_t> otherRate(std::uint32_t sink,
                                                       std::uint32_t rate) const;

 private:
  struct Sink {
    NodeFacts facts;
    std::optional<GraphFormat> format;
    bool formatPresent = false;
    bool running = false;
    NodeRun run = NodeRun::suspended;
    /// Suspended from idle: nothing ran it when it was suspended.
    bool suspendedFromIdle = false;
    OfferedFormat offered;
    /// The sample formats it offered while free to choose: once one is set, it offers only
    /// that one.
    std::vector<std::uint32_t> choosableFormats;
    std::optional<std::string> audioFormatSetting;
    NodeProps props;
  };
  struct Stream {
    NodeFacts facts;
    std::optional<GraphFormat> format;
    NodeRun run = NodeRun::suspended;
    NodeProps props;
  };
  struct Client {
    /// 0 where the server did not read one.
    std::int64_t process = 0;
    std::string applicationName;
  };

  [[nodiscard]] GraphSink published(std::uint32_t id, const Sink& sink) const;
  [[nodiscard]] GraphStream published(std::uint32_t id, const Stream& stream,
                                      const ProcessTable& processes) const;
  [[nodiscard]] StreamClaims claimsOf(const Stream& stream) const;
  /// The processes known of, as the ownership of streams reads them.
  [[nodiscard]] ProcessTable processTable() const;
  [[nodiscard]] std::optional<GraphState::SessionManager> sessionManager() const;
  [[nodiscard]] std::vector<std::uint32_t> sinksFedBy(std::uint32_t node) const;
  [[nodiscard]] std::vector<GraphCapture> capturesOf(std::uint32_t sink) const;
  /// The client a node names as its own; none where it names none the graph knows.
  [[nodiscard]] const Client* clientOf(const NodeFacts& facts) const;
  [[nodiscard]] const std::vector<std::uint32_t>& formatsToChooseFrom(const Sink& sink) const;
  void adoptChoosableFormats(Sink& sink);

  std::map<std::uint32_t, Sink> sinks_;
  std::map<std::uint32_t, Stream> streams_;
  std::map<std::uint32_t, NodeFacts> captures_;
  /// The clients, by client id.
  std::map<std::uint32_t, Client> clients_;
  /// What the system said of the processes the streams name and of their ancestors; a process
  /// it said nothing of has none.
  std::map<std::int64_t, std::optional<ProcessFacts>> processes_;
  /// The links between nodes, by link id: the node they carry from, the node they carry to.
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links_;
  /// Sinks removed within the removal grace, as they were published.
  std::vector<GraphSink> departed_;
  std::optional<std::string> defaultSinkName_;
  std::uint32_t forcedRate_ = 0;
  std::uint32_t defaultRate_ = 0;
  std::vector<std::uint32_t> allowedRates_;
  std::uint32_t quantum_ = 0;
  std::uint32_t minQuantum_ = 0;
  std::uint32_t maxQuantum_ = 0;
  std::uint32_t forcedQuantum_ = 0;
  std::string serverVersion_;
};

/// The rates a device offers from its EnumFormat: the rates it lists, else the standard
/// rates (44.1 to 384 kHz) within the range it gives; empty where it says nothing.
std::vector<std::uint32_t> deviceRates(const OfferedFormat& offered);

/// The gain the samples undergo at a node, from its Props: the master volume with the
/// software volumes where the node's device takes the rest into its own mixer, else with
/// the channel volumes (applied in software).
GraphVolume samplesVolume(const NodeProps& props, bool ofDevice);

/// What kind of virtual sink a link group makes, in words: "loopback", "filter", else
/// "virtual".
std::string virtualKindOf(std::string_view linkGroup);

}  // namespace quorvane::pipewire
