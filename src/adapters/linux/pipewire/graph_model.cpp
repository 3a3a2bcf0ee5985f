/*
 * Keeps what the PipeWire binding reports about nodes, clients, links, processes and settings,
 * keyed by id, and builds from it the GraphState that the rest of the program reads. The upper
 * methods only record events, which may arrive piece by piece; state() then derives the rest, such
 * as what a virtual sink forwards to, who captures a sink and which process owns a stream. Two
 * grace periods smooth over short gaps: a sink that loses its format still counts as running, and
 * a removed sink stays listed, until the caller says that the time is over. The methods at the end
 * answer single questions from the same records for code about to write to the graph.
 */
#include "adapters/linux/pipewire/graph_model.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

#include <nlohmann/json.hpp>

namespace quorvane::pipewire {
namespace {

// Used to turn a range of rates into a list. They stand in ascending order, and otherRate() takes
// the first that fits, so the order affects which one it picks.
constexpr std::array<std::uint32_t, 8> kStandardRates = {44100,  48000,  88200,  96000,
                                                         176400, 192000, 352800, 384000};
constexpr std::uint32_t kSettableBits[] = {16, 24, 32};

/// The sample size all of `formats` share; none when they differ or there are none.
std::optional<GraphSampleFormat> onlySampleFormat(const std::vector<std::uint32_t>& formats) {
  std::optional<GraphSampleFormat> only;
  for (const std::uint32_t format : formats) {
    const auto sample = sampleFormatOf(format);
    // One format whose sample size cannot be told is enough to give up, just as two that differ
    // are: a guess would be shown as the sink's format.
    if (!sample || (only && *only != *sample)) {
      return std::nullopt;
    }
    only = sample;
  }
  return only;
}

// Appends what is not there yet and keeps the order of first appearance, so values already in the
// list stay in front.
template <typename T>
void addUnique(std::vector<T>& to, const std::vector<T>& values) {
  for (const T& value : values) {
    if (std::find(to.begin(), to.end(), value) == to.end()) {
      to.push_back(value);
    }
  }
}

// A null text, which is how a removed setting arrives, and a text without numbers both give 0, the
// value the state uses for "not set".
std::uint32_t numberIn(const char* text) {
  const auto numbers = numbersOf(text != nullptr ? text : "");
  return numbers.empty() ? 0 : numbers.front();
}

}  // namespace

std::vector<std::uint32_t> deviceRates(const OfferedFormat& offered) {
  // A list the device gives itself is used as it stands, even beside a range. With neither, the
  // empty list is returned.
  if (!offered.listedRates.empty() || !offered.rateRange) {
    return offered.listedRates;
  }
  const auto [low, high] = *offered.rateRange;
  std::vector<std::uint32_t> within;
  std::copy_if(kStandardRates.begin(), kStandardRates.end(), std::back_inserter(within),
               [low = low, high = high](std::uint32_t rate) {
                 // An upper end of 0 means that the range is open. From 44100 to 96000 gives
                 // 44100, 48000, 88200 and 96000; from 176400 to 0 gives the four highest.
                 return rate >= low && (high == 0 || rate <= high);
               });
  return within;
}

GraphVolume samplesVolume(const NodeProps& props, bool ofDevice) {
  // A device's node hands what its mixer can do to the hardware and applies the rest (its
  // software volumes) itself; any other node applies its channel volumes.
  const bool soft = ofDevice && !props.softVolumes.empty();
  GraphVolume volume;
  // What a node has not announced counts as leaving the samples alone: a master volume of 1 and no
  // mute.
  volume.master = props.volume.value_or(1.0F);
  volume.channels = soft ? props.softVolumes : props.channelVolumes;
  volume.muted = (soft ? props.softMute : props.mute).value_or(false);
  return volume;
}

// Reads the kind from the beginning of the link group's name, so "loopback-12" is a loopback. The
// words returned are compared elsewhere: the doctor looks for "filter".
std::string virtualKindOf(std::string_view linkGroup) {
  if (linkGroup.starts_with("loopback")) {
    return "loopback";
  }
  if (linkGroup.starts_with("filter-chain")) {
    return "filter";
  }
  return "virtual";
}

// --- What the binding hears --------------------------------------------------------------

void GraphModel::addSink(std::uint32_t id, const NodeFacts& facts) {
  // Replaces the facts only. Should the id be known already, its format, volume and run state stay
  // as they were.
  sinks_[id].facts = facts;
}

void GraphModel::addCapture(std::uint32_t id, const NodeFacts& facts) {
  captures_[id] = facts;
}

void GraphModel::addStream(std::uint32_t id) {
  // The lookup alone creates an empty entry and leaves an existing one untouched. An entry is
  // needed first, because nodeFacts(), nodeRun(), format() and props() ignore ids they do not
  // know.
  streams_[id];
}

void GraphModel::nodeFacts(std::uint32_t id, const NodeFacts& facts) {
  if (const auto sink = sinks_.find(id); sink != sinks_.end()) {
    sink->second.facts = facts;
  } else if (const auto stream = streams_.find(id); stream != streams_.end()) {
    stream->second.facts = facts;
  }
}

// Records a node's run state and, for a sink, whether it was idle before it was suspended.
// published() needs that to tell a device that fell silent from one suspended in the middle of a
// switch.
void GraphModel::nodeRun(std::uint32_t id, NodeRun run) {
  if (const auto sink = sinks_.find(id); sink != sinks_.end()) {
    Sink& node = sink->second;
    // Has to be worked out before node.run is overwritten. Idle then suspended gives true, and a
    // repeated suspended keeps it; running then suspended gives false, and any other state clears
    // it.
    node.suspendedFromIdle =
        run == NodeRun::suspended &&
        (node.run == NodeRun::idle || (node.run == NodeRun::suspended && node.suspendedFromIdle));
    node.run = run;
  } else if (const auto stream = streams_.find(id); stream != streams_.end()) {
    stream->second.run = run;
  }
}

// Returns true only when a sink loses a format it had, which is the moment a grace period has to
// begin. A stream gives up its format at once and never asks for one.
bool GraphModel::formatReadable(std::uint32_t id, bool readable) {
  if (const auto stream = streams_.find(id); stream != streams_.end()) {
    if (!readable) {
      stream->second.format.reset();  // not negotiated (yet, or any more)
    }
    return false;
  }
  const auto sink = sinks_.find(id);
  if (sink == sinks_.end()) {
    return false;
  }
  // Gone for a switch or for good: the grace decides; until then it runs as it did.
  const bool lost = sink->second.formatPresent && !readable;
  sink->second.formatPresent = readable;
  return lost;
}

void GraphModel::format(std::uint32_t id, const GraphFormat& format) {
  if (const auto sink = sinks_.find(id); sink != sinks_.end()) {
    // A format arriving within the grace period sets the flags again, so a switch from one rate to
    // another never shows the sink as stopped.
    sink->second.format = format;
    sink->second.running = true;
    sink->second.formatPresent = true;
  } else if (const auto stream = streams_.find(id); stream != streams_.end()) {
    stream->second.format = format;
  }
}

// Formats come one by one with an index. Index 0 starts the offer over, and later ones are merged
// into it, so a renewed enumeration does not keep what the device no longer offers.
void GraphModel::offered(std::uint32_t id, std::uint32_t index, const OfferedFormat& offered) {
  const auto found = sinks_.find(id);
  if (found == sinks_.end()) {
    return;
  }
  Sink& sink = found->second;
  if (index == 0) {
    sink.offered = offered;
  } else {
    addUnique(sink.offered.listedRates, offered.listedRates);
    addUnique(sink.offered.sampleFormats, offered.sampleFormats);
    if (offered.rateRange && !sink.offered.rateRange) {
      sink.offered.rateRange = offered.rateRange;
    } else if (offered.rateRange) {
      // Ranges grow into one span: 44100 to 96000 merged with 48000 to 192000 gives 44100 to
      // 192000. An upper end of 0 is open and stays 0, since taking the maximum would turn it into
      // a limit.
      auto& [low, high] = *sink.offered.rateRange;
      low = std::min(low, offered.rateRange->first);
      high = high == 0 || offered.rateRange->second == 0
                 ? 0
                 : std::max(high, offered.rateRange->second);
    }
    if (sink.offered.channels == 0) {
      sink.offered.channels = offered.channels;
    }
  }
  adoptChoosableFormats(sink);
}

void GraphModel::props(std::uint32_t id, const NodeProps& props) {
  if (const auto sink = sinks_.find(id); sink != sinks_.end()) {
    sink->second.props.update(props);
    // An update without the setting leaves the remembered one alone. Once seen, it marks the sink
    // as one whose sample format can be chosen.
    if (props.audioFormat) {
      sink->second.audioFormatSetting = props.audioFormat;
      adoptChoosableFormats(sink->second);
    }
  } else if (const auto stream = streams_.find(id); stream != streams_.end()) {
    stream->second.props.update(props);
  }
}

void GraphModel::addClient(std::uint32_t id, std::int64_t process,
                           std::string_view applicationName) {
  clients_[id] = Client{process, std::string(applicationName)};
}

// An empty optional is stored as well. It records that the system was asked and told nothing, so
// processesToLearn() does not ask for that process again.
void GraphModel::processFacts(std::int64_t pid, const std::optional<ProcessFacts>& facts) {
  processes_[pid] = facts;
}

// Gives the processes still to be looked up, and drops those that no stream leads to any more.
// Parents become known only through the answers, so it has to be called again after processFacts()
// until it returns nothing.
std::vector<std::int64_t> GraphModel::processesToLearn() {
  // The processes the streams name, then up their parents as far as the system told.
  std::set<std::int64_t> named;
  for (const auto& [id, stream] : streams_) {
    const StreamClaims claims = claimsOf(stream);
    for (const std::int64_t pid : {claims.serverProcess, claims.claimedProcess}) {
      // Climbs until a pid is not positive, was visited already or has no known parent; the
      // visited test also ends a loop among parents. If a stream names 300, whose parent 200 is
      // known with parent 100 not yet looked up, all three are named and 100 is returned.
      for (std::int64_t next = pid; next > 0 && named.insert(next).second;) {
        const auto known = processes_.find(next);
        next = known != processes_.end() && known->second ? known->second->parent : 0;
      }
    }
  }
  // Dropping the entries also means that a pid the system hands out again later is looked up
  // afresh, not answered with the old process's facts.
  std::erase_if(processes_, [&](const auto& entry) { return !named.contains(entry.first); });
  std::vector<std::int64_t> unknown;
  std::copy_if(named.begin(), named.end(), std::back_inserter(unknown),
               [this](std::int64_t pid) { return !processes_.contains(pid); });
  return unknown;
}

// The output end is stored first and the input end second; sinksFedBy() and capturesOf() read the
// pair in that order.
void GraphModel::addLink(std::uint32_t id, std::uint32_t outputNode, std::uint32_t inputNode) {
  links_[id] = {outputNode, inputNode};
}

GraphModel::Removed GraphModel::removeGlobal(std::uint32_t id) {
  if (const auto sink = sinks_.find(id); sink != sinks_.end()) {
    // Published before it is erased, because the snapshot is made from the entry. It then stays in
    // state() as not running until removalGraceOver().
    departed_.push_back(published(id, sink->second));
    departed_.back().running = false;
    sinks_.erase(sink);
    return Removed::sink;
  }
  // An id belongs to one object, so the search may stop at the first container that held it.
  const bool removed = streams_.erase(id) > 0 || links_.erase(id) > 0 || clients_.erase(id) > 0 ||
                       captures_.erase(id) > 0;
  return removed ? Removed::other : Removed::nothing;
}

// Takes one setting and returns whether it was one this model follows. A null value means that the
// key was removed and puts the setting back to 0, empty or none.
bool GraphModel::metadata(std::string_view key, const char* value) {
  if (key == "default.audio.sink") {
    // Cleared first, so a removed or unreadable value leaves no default rather than the old one.
    defaultSinkName_.reset();
    if (value != nullptr) {
      // The last argument turns exceptions off: text that is no JSON gives a discarded value,
      // which fails the is_object() test below.
      const auto json = nlohmann::json::parse(value, nullptr, false);
      if (json.is_object() && json.contains("name") && json["name"].is_string()) {
        defaultSinkName_ = json["name"].get<std::string>();
      }
    }
  } else if (key == "clock.force-rate") {
    forcedRate_ = numberIn(value);
  } else if (key == "clock.rate") {
    defaultRate_ = numberIn(value);
  } else if (key == "clock.allowed-rates") {
    allowedRates_ = numbersOf(value != nullptr ? value : "");
  } else if (key == "clock.quantum") {
    quantum_ = numberIn(value);
  } else if (key == "clock.min-quantum") {
    minQuantum_ = numberIn(value);
  } else if (key == "clock.max-quantum") {
    maxQuantum_ = numberIn(value);
  } else if (key == "clock.force-quantum") {
    forcedQuantum_ = numberIn(value);
  } else {
    return false;
  }
  return true;
}

void GraphModel::suspendGraceOver() {
  for (auto& [id, sink] : sinks_) {
    // A sink whose format has come back in the meantime is passed over. One without it stops
    // counting as running, but keeps its last format.
    if (!sink.formatPresent) {
      sink.running = false;
    }
  }
}

void GraphModel::removalGraceOver() {
  departed_.clear();
}

// Forgets the objects of a connection. The clock settings are not reset here, and state() reports
// them even while disconnected.
void GraphModel::clear() {
  sinks_.clear();
  streams_.clear();
  clients_.clear();
  captures_.clear();
  processes_.clear();
  links_.clear();
  departed_.clear();
  defaultSinkName_.reset();
  serverVersion_.clear();
}

// --- What it makes of it -----------------------------------------------------------------

GraphState GraphModel::state(bool connected) const {
  GraphState state;
  state.connected = connected;
  state.forcedRate = forcedRate_;
  state.defaultRate = defaultRate_;
  state.allowedRates = allowedRates_;
  state.quantum = quantum_;
  state.minQuantum = minQuantum_;
  state.maxQuantum = maxQuantum_;
  state.forcedQuantum = forcedQuantum_;
  if (!connected) {
    return state;  // a graph that is gone has no sinks to tell of
  }
  state.serverVersion = serverVersion_;
  state.sessionManager = sessionManager();
  for (const auto& [id, sink] : sinks_) {
    state.sinks.push_back(published(id, sink));
  }
  state.sinks.insert(state.sinks.end(), departed_.begin(), departed_.end());
  // Has to be filled before the streams, which settle their process and Flatpak against this
  // table.
  state.processes = processTable();
  for (const auto& [id, stream] : streams_) {
    state.streams.push_back(published(id, stream, state.processes));
  }
  state.defaultSinkName = defaultSinkName_;
  return state;
}

std::optional<GraphState::SessionManager> GraphModel::sessionManager() const {
  for (const auto& [id, client] : clients_) {
    // WirePlumber's own client (not its "[export]" one), or the older session manager.
    if (client.applicationName == "WirePlumber" ||
        client.applicationName == "pipewire-media-session") {
      return GraphState::SessionManager{client.applicationName, client.process};
    }
  }
  return std::nullopt;
}

ProcessTable GraphModel::processTable() const {
  ProcessTable table;
  for (const auto& [pid, facts] : processes_) {
    // Processes the system told nothing about are left out, so a reader of the table finds them
    // missing rather than empty.
    if (facts) {
      table.emplace(pid, *facts);
    }
  }
  return table;
}

// Collects what is said about a stream's origin, from the client the server knows and from the
// node's own properties, without judging it. believedProcess() and believedFlatpakApp() do that
// when the stream is published.
StreamClaims GraphModel::claimsOf(const Stream& stream) const {
  StreamClaims claims;
  if (const Client* client = clientOf(stream.facts); client != nullptr && client->process != 0) {
    claims.serverProcess = client->process;
  }
  claims.claimedProcess = stream.facts.claimedProcess;
  claims.viaPulseBridge = stream.facts.viaPulseBridge;
  claims.flatpakApp = stream.facts.flatpakApp;
  return claims;
}

GraphSink GraphModel::published(std::uint32_t id, const Sink& sink) const {
  GraphSink result;
  result.id = id;
  result.name = sink.facts.name;
  result.description = sink.facts.description;
  // An idle sink keeps the format it last ran with, and starts again at the clock's rate; one
  // suspended while running runs as it did until the grace is over (a switch restarts it).
  result.running = sink.running && sink.run != NodeRun::idle && !sink.suspendedFromIdle;
  result.format = sink.format;
  // Without a format in force, the setting tells which sample format the sink will open with next.
  if (!sink.formatPresent && sink.audioFormatSetting) {
    result.startsWith = sampleFormatNamed(*sink.audioFormatSetting);
  }
  result.offeredRates = deviceRates(sink.offered);
  result.volume = samplesVolume(sink.props, sink.facts.ofDevice);
  result.profile = sink.facts.profile;
  result.ofCard = sink.facts.ofDevice;
  result.capturedBy = capturesOf(id);
  result.suspendTimeoutSeconds = sink.facts.suspendTimeoutSeconds;
  if (!result.format && sink.offered.channels != 0) {
    // Not run yet, but it can run with one sample size only (a virtual sink): that one.
    if (const auto sample = onlySampleFormat(sink.offered.sampleFormats)) {
      result.format = GraphFormat{defaultRate_, *sample, sink.offered.channels};
    }
  }
  // Without the setting no size can be asked for, and the list stays empty. The sizes are tried in
  // ascending order and listed that way.
  if (sink.audioFormatSetting) {
    for (const std::uint32_t bits : kSettableBits) {
      if (sampleFormatNameFor(bits, formatsToChooseFrom(sink))) {
        result.selectableBits.push_back(bits);
      }
    }
  }
  if (!sink.facts.linkGroup.empty()) {
    result.virtualKind = virtualKindOf(sink.facts.linkGroup);
    for (const auto& [streamId, stream] : streams_) {
      // A virtual sink and the stream that plays its sound on share a link group. If sink 40 and
      // stream 41 do and the stream is linked to sink 50, the sink forwards to 50.
      if (stream.facts.linkGroup == sink.facts.linkGroup) {
        addUnique(result.forwardsTo, sinksFedBy(streamId));
      }
    }
  }
  return result;
}

GraphStream GraphModel::published(std::uint32_t id, const Stream& stream,
                                  const ProcessTable& processes) const {
  GraphStream result;
  result.id = id;
  result.claims = claimsOf(stream);
  result.processId = believedProcess(result.claims, processes);
  result.flatpakApp = believedFlatpakApp(result.claims, processes);
  result.applicationName = stream.facts.applicationName;
  if (const Client* client = clientOf(stream.facts);
      result.applicationName.empty() && client != nullptr) {
    result.applicationName = client->applicationName;  // the node names none itself
  }
  result.format = stream.format;
  // A stream is not a device's node, so its channel volumes count and its software volumes do not.
  result.volume = samplesVolume(stream.props, false);
  result.sinkIds = sinksFedBy(id);
  result.running = stream.run == NodeRun::running;
  result.resampleQuality = stream.facts.resampleQuality;
  if (!stream.facts.linkGroup.empty()) {
    for (const auto& [sinkId, sink] : sinks_) {
      // The reverse of forwardsTo: a stream sharing a sink's link group carries that sink's sound
      // and is no program's own music.
      if (sink.facts.linkGroup == stream.facts.linkGroup) {
        result.carriesSink = sinkId;
      }
    }
  }
  return result;
}

std::vector<std::uint32_t> GraphModel::sinksFedBy(std::uint32_t node) const {
  std::vector<std::uint32_t> fed;
  for (const auto& [link, ends] : links_) {
    // PipeWire links ports, so a stereo stream has two links to the same sink; the search in `fed`
    // keeps it listed once. Links to anything that is not a present sink, such as a capture or one
    // already removed, are left out.
    if (ends.first == node && sinks_.contains(ends.second) &&
        std::find(fed.begin(), fed.end(), ends.second) == fed.end()) {
      fed.push_back(ends.second);
    }
  }
  return fed;
}

std::vector<GraphCapture> GraphModel::capturesOf(std::uint32_t sink) const {
  std::vector<GraphCapture> captures;
  std::set<std::uint32_t> seen;
  for (const auto& [link, ends] : links_) {
    const auto capture = captures_.find(ends.second);
    // The order of the tests matters: a capture is marked as seen only for a link that comes from
    // this sink. Marking it for another sink's link would hide it here.
    if (ends.first != sink || capture == captures_.end() || !seen.insert(ends.second).second) {
      continue;
    }
    const auto& facts = capture->second;
    const Client* client = clientOf(facts);
    GraphCapture taken;
    taken.program = client != nullptr && !client->applicationName.empty() ? client->applicationName
                                                                          : facts.description;
    // What the same client plays, it plays on.
    for (const auto& [streamId, stream] : streams_) {
      // The first test is needed because two empty optionals compare equal, which would tie a
      // capture without a client to every stream without one.
      if (facts.clientId && stream.facts.clientId == facts.clientId) {
        std::vector<std::uint32_t> fed = sinksFedBy(streamId);
        // Playing back into the sink it takes from is not playing on to another output, so that
        // sink is left out.
        std::erase(fed, sink);
        addUnique(taken.playsTo, fed);
      }
    }
    captures.push_back(std::move(taken));
  }
  return captures;
}

// Gives null both where the node names no client and where that client is not among those
// recorded, so callers need a single test.
auto GraphModel::clientOf(const NodeFacts& facts) const -> const Client* {
  const auto client = facts.clientId ? clients_.find(*facts.clientId) : clients_.end();
  return client != clients_.end() ? &client->second : nullptr;
}

const std::vector<std::uint32_t>& GraphModel::formatsToChooseFrom(const Sink& sink) const {
  // The remembered list comes first, because the current offer may hold only the format that was
  // chosen last.
  return !sink.choosableFormats.empty() ? sink.choosableFormats : sink.offered.sampleFormats;
}

void GraphModel::adoptChoosableFormats(Sink& sink) {
  // The list is taken only while the setting is "UNKNOWN", that is, with no format chosen. Once
  // one is set the remembered list stays, so another size can still be picked.
  if (sink.audioFormatSetting == "UNKNOWN" && !sink.offered.sampleFormats.empty()) {
    sink.choosableFormats = sink.offered.sampleFormats;
  }
}

// --- Decisions for writes -----------------------------------------------------------------

std::optional<std::uint32_t> GraphModel::sinkNamed(std::string_view name) const {
  // Looks through present sinks only: a departed one may still be listed in state(), but there is
  // no node left to write to.
  for (const auto& [id, sink] : sinks_) {
    if (sink.facts.name == name) {
      return id;
    }
  }
  return std::nullopt;
}

// None where the sink is unknown, has no format setting or offers nothing of that size. It chooses
// from the same list as selectableBits, so a size published there has a name here.
std::optional<std::string> GraphModel::formatNameFor(std::uint32_t sink, std::uint32_t bits) const {
  const auto found = sinks_.find(sink);
  if (found == sinks_.end() || !found->second.audioFormatSetting) {
    return std::nullopt;
  }
  return sampleFormatNameFor(bits, formatsToChooseFrom(found->second));
}

std::optional<std::string> GraphModel::audioFormatSetting(std::uint32_t sink) const {
  const auto found = sinks_.find(sink);
  return found != sinks_.end() ? found->second.audioFormatSetting : std::nullopt;
}

// Asks for what is true at this moment, a format in force and the node running, unlike the
// published `running`, which stays set through a switch.
bool GraphModel::runsWithFormat(std::uint32_t sink) const {
  const auto found = sinks_.find(sink);
  return found != sinks_.end() && found->second.formatPresent &&
         found->second.run == NodeRun::running;
}

// Gives the rate of the last format read, which a sink keeps while suspended; whether it runs now
// is for runsWithFormat() to say.
std::optional<std::uint32_t> GraphModel::runningRate(std::uint32_t sink) const {
  const auto found = sinks_.find(sink);
  if (found == sinks_.end() || !found->second.format) {
    return std::nullopt;
  }
  return found->second.format->rate;
}

// Finds a rate that differs from `rate`, first among those the sink offers and then among the
// allowed ones. With 44100 and 48000 offered, 44100 gives 48000; a sink that is unknown or offers
// only `rate` leaves it to the allowed rates, and none is returned if these hold no other.
std::optional<std::uint32_t> GraphModel::otherRate(std::uint32_t sink, std::uint32_t rate) const {
  const auto found = sinks_.find(sink);
  const std::vector<std::uint32_t> offered =
      found != sinks_.end() ? deviceRates(found->second.offered) : std::vector<std::uint32_t>{};
  for (const auto* rates : {&offered, &allowedRates_}) {
    for (const std::uint32_t candidate : *rates) {
      if (candidate != rate) {
        return candidate;
      }
    }
  }
  return std::nullopt;
}

}  // namespace quorvane::pipewire
