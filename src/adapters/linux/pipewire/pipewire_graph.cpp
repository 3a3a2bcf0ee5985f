/*
 * Keeps a live picture of the PipeWire graph and writes two settings into it, the clock's forced
 * rate and a sink's sample format, which it can put back afterwards. Registry, node and metadata
 * events arrive on the loop thread in Connection, go into GraphModel as plain values and come out
 * through publish(), which hands a changed state to the observers and keeps a copy for state().
 * Process lookups run as posted work and bring their answers back under the loop's lock. Writes
 * take that lock too, after the old and new values have gone into the record that restore() works
 * from. A lost connection is closed and reopened from a timer, and the model is cleared and filled
 * anew.
 */
#include "adapters/linux/pipewire/pipewire_graph.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

// libpipewire's method calls (pw_core_add_listener and the like) are macros built on GNU
// statement expressions.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/node/command.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include "adapters/linux/pipewire/graph_model.hpp"
#include "adapters/linux/pipewire/pipewire_params.hpp"
#include "adapters/linux/pipewire/restore_plan.hpp"
#include "support/process_facts.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using pipewire::GraphModel;
using pipewire::NodeFacts;
using pipewire::NodeRun;
using pipewire::numbersOf;

/// How long a sink may lose its format (every rate switch does, for a few milliseconds)
/// before it counts as suspended.
constexpr auto kSuspendGrace = 150ms;
/// How long a removed sink still counts, so that the default moves straight to the sink
/// named next rather than to none first.
constexpr auto kRemovalGrace = 50ms;
// Wait before the first attempt to reopen a lost connection. Failed attempts double it up to
// kLastRetry: 100, 200, 400, 800, 1600, then 2000 ms from there on.
constexpr auto kFirstRetry = 100ms;
// The longest flush() waits for the server's answer, so that a server that has stopped answering
// cannot hold up restore() or the destructor for good.
constexpr auto kFlushLimit = 1000ms;
constexpr auto kLastRetry = 2000ms;

// A missing dictionary and a missing key both give the empty string, so callers treat an absent
// property and an empty one alike.
std::string textOf(const spa_dict* props, const char* key) {
  const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  return value != nullptr ? value : "";
}

// The first number in the text, or 0 where it holds none. Where 0 is itself a meaningful value,
// the caller has to test for the empty text first.
std::uint32_t numberOf(const std::string& text) {
  const auto numbers = numbersOf(text);
  return numbers.empty() ? 0 : numbers.front();
}

// Builds the facts from nothing each time, so a property absent from `props` leaves its field at
// the default. Serves both the registry's announcement, which may carry only some properties, and
// the node's info.
NodeFacts factsOf(const spa_dict* props) {
  NodeFacts facts;
  facts.mediaClass = textOf(props, PW_KEY_MEDIA_CLASS);
  facts.name = textOf(props, PW_KEY_NODE_NAME);
  facts.description = textOf(props, PW_KEY_NODE_DESCRIPTION);
  facts.linkGroup = textOf(props, "node.link-group");
  facts.ofDevice = !textOf(props, PW_KEY_DEVICE_ID).empty();
  facts.claimedProcess = numberOf(textOf(props, PW_KEY_APP_PROCESS_ID));
  // An optional rather than 0 for "none", because 0 is a valid object id (the core's own).
  if (const std::string client = textOf(props, PW_KEY_CLIENT_ID); !client.empty()) {
    facts.clientId = numberOf(client);
  }
  facts.applicationName = textOf(props, PW_KEY_APP_NAME);
  facts.viaPulseBridge = textOf(props, PW_KEY_CLIENT_API) == "pipewire-pulse";
  facts.flatpakApp = textOf(props, "pipewire.access.portal.app_id");
  facts.profile.name = textOf(props, "device.profile.name");
  facts.profile.description = textOf(props, "device.profile.description");
  facts.profile.pro = textOf(props, "device.profile.pro") == "true";
  if (const auto seconds = pipewire::decimalOf(textOf(props, "session.suspend-timeout-seconds"))) {
    facts.suspendTimeoutSeconds = *seconds;
  }
  facts.resampleQuality = pipewire::wholeNumberOf(textOf(props, "resample.quality"));
  return facts;
}

// A state outside the listed ones falls out of the switch and counts as an error.
NodeRun runOf(pw_node_state state) {
  switch (state) {
    case PW_NODE_STATE_ERROR:
      return NodeRun::error;
    case PW_NODE_STATE_CREATING:
      return NodeRun::creating;
    case PW_NODE_STATE_SUSPENDED:
      return NodeRun::suspended;
    case PW_NODE_STATE_IDLE:
      return NodeRun::idle;
    case PW_NODE_STATE_RUNNING:
      return NodeRun::running;
  }
  return NodeRun::error;
}

/// Holds a thread loop's lock for a scope.
class LoopLock {
 public:
  explicit LoopLock(pw_thread_loop* loop) : loop_(loop) { pw_thread_loop_lock(loop_); }
  ~LoopLock() { pw_thread_loop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pw_thread_loop* loop_;
};

}  // namespace

/// The loop thread's side: the connection and the bound objects, feeding the model. Runs
/// only on the loop thread, or under the loop's lock.
struct PipeWireGraph::Connection {
  /// A bound sink or stream node.
  struct Node {
    // The node events get the Node as their data, so this is their way back to the model and to
    // the timers.
    Connection* connection = nullptr;
    std::uint32_t id = 0;
    // Decides which params are subscribed to, and whether the format is asked for again when the
    // node comes back to idle or running.
    bool sink = false;
    pw_proxy* proxy = nullptr;
    // Linked into the proxy's listener list while bound: the Node must stay at its address, and
    // the hook has to be removed before the proxy is destroyed.
    spa_hook hook{};

    [[nodiscard]] pw_node* node() const { return reinterpret_cast<pw_node*>(proxy); }
  };
  struct Metadata {
    pw_proxy* proxy = nullptr;
    spa_hook hook{};
    // The registry id the proxy was bound from; a removal names only this id, so it is what
    // onGlobalRemove compares.
    std::uint32_t globalId = 0;
  };

  explicit Connection(PipeWireGraph& graph) : graph(graph) {}

  PipeWireGraph& graph;
  // Made once in connect() and kept over reconnections; core and registry are made by open() and
  // dropped by close().
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  spa_hook coreHook{};
  spa_hook registryHook{};
  // Held by pointer because the listeners keep the address of the Node, which must not move when
  // the map changes.
  std::map<std::uint32_t, std::unique_ptr<Node>> nodes;
  Metadata defaults;
  Metadata settings;
  GraphModel model;
  // Set when the newest round trip is answered, not when open() succeeds. Writes are refused while
  // it is false.
  bool connected = false;
  // The number of the newest round trip; answers to older ones do not make the connection count as
  // connected. Negative before the first.
  int pendingSync = -1;
  /// The last round trip answered.
  int lastDone = -1;
  // The three timers belong to the loop, are made in connect() and outlive close(), so that a
  // retry can run between two connections.
  spa_source* graceTimer = nullptr;
  spa_source* departureTimer = nullptr;
  spa_source* retryTimer = nullptr;
  std::chrono::milliseconds retryDelay = kFirstRetry;

  // The listeners keep pointers to these tables rather than copies, so they need static storage.
  static const pw_core_events kCoreEvents;
  static const pw_registry_events kRegistryEvents;
  static const pw_node_events kNodeEvents;
  static const pw_metadata_events kMetadataEvents;

  // True means only that the connection was made and the first round trip sent; onDone sets
  // `connected` later. A failure leaves core null, which close() copes with.
  bool open() {
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
      return false;
    }
    pw_core_add_listener(core, &coreHook, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryHook, &kRegistryEvents, this);
    sync();
    return true;
  }

  /// The second round trip delivers what the first bound; `connected` follows it.
  void sync() { pendingSync = pw_core_sync(core, PW_ID_CORE, pendingSync); }

  /// Waits (off the loop thread, with its lock) until the server has taken everything sent
  /// so far: a write just made, such as releasing the clock, outlives the connection.
  void flush() {
    // Without a connection no answer would come, so there is nothing to wait for.
    if (!connected || core == nullptr) {
      return;
    }
    sync();
    const int seq = pendingSync;
    timespec deadline{};
    // One absolute deadline for the whole wait, 1000 * 1'000'000 ns = 1 s, so that wake-ups for
    // other reasons do not prolong it.
    pw_thread_loop_get_time(graph.loop_, &deadline, kFlushLimit.count() * 1'000'000);
    // Waiting gives up the loop's lock, which lets the loop thread take in the answer. A
    // connection lost meanwhile clears `connected` and ends the loop.
    while (connected && lastDone != seq) {
      if (pw_thread_loop_timed_wait_full(graph.loop_, &deadline) != 0) {
        return;
      }
    }
  }

  // Takes down what open() and the events built, and leaves the context and timers for the next
  // open(). Hooks go before their proxies, and proxies before the core they hang on. It may be
  // called when little or nothing was opened, hence the null checks.
  void close() {
    for (auto& [id, node] : nodes) {
      spa_hook_remove(&node->hook);
      pw_proxy_destroy(node->proxy);
    }
    nodes.clear();
    model.clear();
    // Lookups still under way will report all the same; erasing a process id that is no longer in
    // the set does nothing. The next connection can ask for the same processes again.
    processesAsked.clear();
    for (Metadata* metadata : {&defaults, &settings}) {
      unbindMetadata(*metadata);
    }
    if (registry != nullptr) {
      spa_hook_remove(&registryHook);
      pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
      registry = nullptr;
    }
    if (core != nullptr) {
      spa_hook_remove(&coreHook);
      pw_core_disconnect(core);
      core = nullptr;
    }
    connected = false;
  }

  /// Processes asked of the system and not answered yet.
  std::set<std::int64_t> processesAsked;

  // Called after each change to the model. It passes the state on, then asks for the processes the
  // model has no word on yet; their answers lead back here through processesLookedUp().
  void publish() {
    graph.publish(model.state(connected));
    std::vector<std::int64_t> unknown;
    for (const std::int64_t pid : model.processesToLearn()) {
      // insert() reports true only for a process not already being looked up, so several
      // publications before the answer arrives ask for it once.
      if (processesAsked.insert(pid).second) {
        unknown.push_back(pid);
      }
    }
    if (!unknown.empty()) {
      graph.lookUpProcesses(std::move(unknown));
    }
  }

  /// What the system said of processes asked of it (on the loop thread, or under its lock).
  void processesLookedUp(
      const std::vector<std::pair<std::int64_t, std::optional<ProcessFacts>>>& answers) {
    // An empty answer is passed on as well: the model then knows the process was asked about and
    // need not name it again.
    for (const auto& [pid, facts] : answers) {
      processesAsked.erase(pid);
      model.processFacts(pid, facts);
    }
    publish();
    // Wakes connect(), which waits until no lookup is outstanding.
    pw_thread_loop_signal(graph.loop_, false);
  }

  // One shot, relative to now: no interval is given, and arming again replaces an expiry still
  // pending. 150 ms becomes 0 s and 150'000'000 ns; 2000 ms becomes 2 s and 0 ns.
  void arm(spa_source* timer, std::chrono::milliseconds delay) {
    timespec value{};
    value.tv_sec = delay.count() / 1000;
    value.tv_nsec = (delay.count() % 1000) * 1'000'000;
    pw_loop_update_timer(pw_thread_loop_get_loop(graph.loop_), timer, &value, nullptr, false);
  }

  // --- Writes (under the loop's lock) ----------------------------------------------------

  int writeForcedRate(std::uint32_t rate) {
    // Gives a negative errno on failure, so callers test for >= 0. Success means the request was
    // sent; model.forcedRate() follows once the metadata reports the property back through
    // onProperty.
    if (!connected || settings.proxy == nullptr) {
      return -ENOTCONN;
    }
    return pw_metadata_set_property(reinterpret_cast<pw_metadata*>(settings.proxy), PW_ID_CORE,
                                    "clock.force-rate", nullptr, std::to_string(rate).c_str());
  }

  // Null where the model has no sink of that name or no node is bound for it. The pointer holds
  // only while the loop's lock is held, since a removal event destroys the Node.
  [[nodiscard]] Node* sinkNode(const std::string& name) const {
    const auto id = model.sinkNamed(name);
    const auto node = id ? nodes.find(*id) : nodes.end();
    return node != nodes.end() ? node->second.get() : nullptr;
  }

  /// One batch, in the order a node takes it: a running node renegotiates its sample format
  /// only across a rate change (at the same rate it fails to restart), so it goes by another
  /// rate first; a suspended one takes the setting before it starts.
  bool setSinkFormat(const std::string& name, std::uint32_t rate, std::uint32_t bits) {
    Node* sink = sinkNode(name);
    if (sink == nullptr || !connected || settings.proxy == nullptr) {
      return false;
    }
    // Checked before anything is written, so a size the sink cannot take leaves both clock and
    // sink as they were.
    const auto formatName = model.formatNameFor(sink->id, bits);
    if (!formatName) {
      return false;
    }
    if (model.runsWithFormat(sink->id)) {
      const auto other = model.otherRate(sink->id, rate);
      // A sink running at 48000 and asked for 48000 is first sent to another rate, say 44100, then
      // back. One running at 44100 and asked for 48000 changes rate anyway and needs no detour.
      // Where no other rate is known the detour is left out.
      if (model.runningRate(sink->id) == rate && other) {
        writeForcedRate(*other);
      }
      writeForcedRate(rate);
      setAudioFormat(*sink, *formatName);
      suspend(*sink);
    } else {
      // Suspended first, so that the setting meets a node that is not running; the rate comes
      // last.
      suspend(*sink);
      setAudioFormat(*sink, *formatName);
      writeForcedRate(rate);
    }
    // The requests are on their way; whether the sink took them shows in later node events.
    return true;
  }

  /// Puts the sink's "audio.format" setting back to `setting`; false where it is gone or
  /// never had one.
  bool restoreSinkFormat(const std::string& name, const std::string& setting) {
    Node* sink = sinkNode(name);
    if (sink == nullptr || !model.audioFormatSetting(sink->id)) {
      return false;
    }
    // A sink that already has the setting is left alone, since suspending it would interrupt its
    // sound for nothing. That case counts as restored.
    if (model.audioFormatSetting(sink->id) != setting) {
      suspend(*sink);
      setAudioFormat(*sink, setting);
    }
    return true;
  }

  // Builds a Props object whose `params` property is a struct of alternating keys and values, here
  // the single pair "audio.format" and the format's name. The pod lies in the stack buffer, so it
  // must be sent before this returns.
  static void setAudioFormat(const Node& sink, const std::string& formatName) {
    std::uint8_t buffer[512];
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer, sizeof buffer);
    spa_pod_frame object{};
    spa_pod_frame settings{};
    spa_pod_builder_push_object(&builder, &object, SPA_TYPE_OBJECT_Props, SPA_PARAM_Props);
    spa_pod_builder_prop(&builder, SPA_PROP_params, 0);
    spa_pod_builder_push_struct(&builder, &settings);
    spa_pod_builder_string(&builder, "audio.format");
    spa_pod_builder_string(&builder, formatName.c_str());
    spa_pod_builder_pop(&builder, &settings);
    auto* props = static_cast<spa_pod*>(spa_pod_builder_pop(&builder, &object));
    if (props == nullptr) {
      return;  // too long for the buffer: a pod that did not build is never sent
    }
    pw_node_set_param(sink.node(), SPA_PARAM_Props, 0, props);
  }

  // The command pod is filled in by hand: the size counts the body without the pod's header, and
  // the body's type and id name the node command. The model learns of the result from the node's
  // info.
  static void suspend(const Node& sink) {
    spa_command command{};
    command.pod = {sizeof(spa_command_body), SPA_TYPE_Object};
    command.body.body = {SPA_TYPE_COMMAND_Node, SPA_NODE_COMMAND_Suspend};
    pw_node_send_command(sink.node(), &command);
  }

  // --- Events -----------------------------------------------------------------------------

  static void onDone(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Connection*>(data);
    // Noted for each answer from the core, even one that is no longer the newest, because flush()
    // waits for a particular number.
    if (id == PW_ID_CORE) {
      self->lastDone = seq;
    }
    if (id != PW_ID_CORE || seq != self->pendingSync) {
      return;
    }
    // The retry delay goes back to 100 ms only here, after a real answer; a reopening that
    // succeeds but is never answered does not reset it.
    if (!self->connected) {
      self->connected = true;
      self->retryDelay = kFirstRetry;
    }
    // Publishing fills processesAsked under the same hold of the lock that set `connected`, so
    // connect() cannot see a connected graph before its first lookups are counted.
    self->publish();
    pw_thread_loop_signal(self->graph.loop_, false);
  }

  static void onCoreInfo(void* data, const pw_core_info* info) {
    auto* self = static_cast<Connection*>(data);
    if (info->version != nullptr) {
      self->model.serverVersion(info->version);
      self->publish();
    }
  }

  static void onError(void* data, std::uint32_t id, int /*seq*/, int result,
                      const char* /*message*/) {
    auto* self = static_cast<Connection*>(data);
    if (id != PW_ID_CORE || result != -EPIPE) {
      return;  // one object's trouble, not the connection's
    }
    // Only marked as lost: the core is still delivering this event, so destroying it here would
    // take it from under its caller. The flag alone stops further writes and ends a flush() in
    // progress.
    self->connected = false;
    self->publish();
    self->arm(self->retryTimer, self->retryDelay);  // closed and reopened from the timer
    pw_thread_loop_signal(self->graph.loop_, false);
  }

  // Closing first clears the model and the dead proxies, so the new connection starts empty and
  // ids used again by the server cannot meet old objects. After a successful open() no timer is
  // armed; another loss arms it from onError.
  static void onRetry(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<Connection*>(data);
    self->close();
    if (!self->open()) {
      self->retryDelay = std::min(self->retryDelay * 2, kLastRetry);
      self->arm(self->retryTimer, self->retryDelay);
    }
  }

  // One timer serves all sinks, and a format lost at another sink starts the wait again. Which
  // sinks are still without a format is for the model to tell.
  static void onGrace(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<Connection*>(data);
    self->model.suspendGraceOver();
    self->publish();
  }

  // The publication onGlobalRemove held back for a removed sink: by now a new default has had time
  // to arrive, so observers can go from one sink to the next.
  static void onDeparture(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<Connection*>(data);
    self->model.removalGraceOver();
    self->publish();
  }

  // Sorts new objects by interface type and, for nodes, by media class; other kinds are ignored. A
  // sink or output stream enters the model only if it could be bound, as its format and state come
  // through that binding.
  static void onGlobal(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                       const char* type, std::uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<Connection*>(data);
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0) {
      const NodeFacts facts = factsOf(props);
      if (facts.mediaClass == "Audio/Sink" && self->bindNode(id, true)) {
        self->model.addSink(id, facts);
        // Moves pendingSync on, so that the connection counts as complete only after an answer to
        // a request sent later than this bind.
        self->sync();
      } else if (facts.mediaClass == "Stream/Output/Audio" && self->bindNode(id, false)) {
        // Not published yet: the registry's properties are not passed on for a stream, whose facts
        // come with its first info.
        self->model.addStream(id);
      } else if (facts.mediaClass == "Stream/Input/Audio") {
        // Not bound, so what the registry says here is all that is learnt of it, and it is
        // published at once.
        self->model.addCapture(id, facts);
        self->publish();
      }
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
      // The server's word on the client's process, from its socket.
      self->model.addClient(id, numberOf(textOf(props, PW_KEY_SEC_PID)),
                            textOf(props, PW_KEY_APP_NAME));
      self->publish();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
      self->model.addLink(id, numberOf(textOf(props, PW_KEY_LINK_OUTPUT_NODE)),
                          numberOf(textOf(props, PW_KEY_LINK_INPUT_NODE)));
      self->publish();
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
      // Only these two metadata objects matter: "default" names the default sink, and "settings"
      // holds the clock and is where the forced rate is written.
      const std::string name = textOf(props, PW_KEY_METADATA_NAME);
      if (name == "default") {
        self->bindMetadata(self->defaults, id);
      } else if (name == "settings") {
        self->bindMetadata(self->settings, id);
      }
    }
  }

  // Drops the binding first, so that no further event of the node reaches the model after its
  // entry is gone. Ids the program never followed pass through without effect.
  static void onGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<Connection*>(data);
    if (const auto node = self->nodes.find(id); node != self->nodes.end()) {
      spa_hook_remove(&node->second->hook);
      pw_proxy_destroy(node->second->proxy);
      self->nodes.erase(node);
    }
    switch (self->model.removeGlobal(id)) {
      case GraphModel::Removed::sink:
        // Not published here: the sink counts for another 50 ms, and onDeparture publishes when
        // that is over.
        self->arm(self->departureTimer, kRemovalGrace);
        break;
      case GraphModel::Removed::other:
        self->publish();
        break;
      case GraphModel::Removed::nothing:
        break;
    }
    for (Metadata* metadata : {&self->defaults, &self->settings}) {
      if (metadata->globalId == id) {
        unbindMetadata(*metadata);
      }
    }
  }

  /// Binds the node `id`, subscribed to its params; false when the registry will not.
  bool bindNode(std::uint32_t id, bool sink) {
    auto* proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    if (proxy == nullptr) {
      return false;
    }
    auto node = std::make_unique<Node>();
    node->connection = this;
    node->id = id;
    node->sink = sink;
    node->proxy = proxy;
    // The raw pointer stays good after the unique_ptr moves into the map below, as only the
    // ownership moves.
    pw_node_add_listener(node->node(), &node->hook, &kNodeEvents, node.get());
    std::uint32_t sinkParams[] = {SPA_PARAM_EnumFormat, SPA_PARAM_Format, SPA_PARAM_Props};
    std::uint32_t streamParams[] = {SPA_PARAM_Format, SPA_PARAM_Props};
    // Streams are not asked for EnumFormat, since the formats on offer matter only for sinks.
    const std::span<std::uint32_t> params =
        sink ? std::span<std::uint32_t>(sinkParams) : std::span<std::uint32_t>(streamParams);
    pw_node_subscribe_params(node->node(), params.data(),
                             static_cast<std::uint32_t>(params.size()));
    nodes[id] = std::move(node);
    return true;
  }

  void bindMetadata(Metadata& metadata, std::uint32_t id) {
    // Lets go of an earlier binding first: adding a hook that is still linked elsewhere would
    // corrupt the listener list.
    unbindMetadata(metadata);
    metadata.globalId = id;
    metadata.proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (metadata.proxy != nullptr) {
      pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(metadata.proxy), &metadata.hook,
                               &kMetadataEvents, this);
    }
    // The properties are sent in answer to the bind, so a round trip started after it shows when
    // they have been received.
    sync();
  }

  static void unbindMetadata(Metadata& metadata) {
    if (metadata.proxy != nullptr) {
      spa_hook_remove(&metadata.hook);
      pw_proxy_destroy(metadata.proxy);
      // Null marks it as unbound: a second call does nothing, and writeForcedRate() refuses while
      // the settings are in that state.
      metadata.proxy = nullptr;
    }
  }

  // change_mask tells which parts of the info are new, and only those are read. Clearing or
  // keeping the rest is left to the model.
  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto* node = static_cast<Node*>(data);
    GraphModel& model = node->connection->model;
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0) {
      model.nodeFacts(node->id, factsOf(info->props));
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PARAMS) != 0) {
      for (std::uint32_t i = 0; i < info->n_params; ++i) {
        // formatReadable() both records the flag and tells whether a sink has just lost its
        // format, so the id must be tested first: it must not be called for other params.
        if (info->params[i].id == SPA_PARAM_Format &&
            model.formatReadable(node->id, (info->params[i].flags & SPA_PARAM_INFO_READ) != 0)) {
          node->connection->arm(node->connection->graceTimer, kSuspendGrace);
        }
      }
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_STATE) != 0) {
      // Idle and running are the highest states in PipeWire's order, so the test below leaves out
      // error, creating and suspended.
      model.nodeRun(node->id, runOf(info->state));
      // A node back from an error keeps its params' flags, so none is sent: ask.
      if (node->sink && info->state >= PW_NODE_STATE_IDLE) {
        // One result from index 0 is enough, as a node has a single current format. The answer
        // comes to onNodeParam like a subscribed change.
        pw_node_enum_params(node->node(), 0, SPA_PARAM_Format, 0, 1, nullptr);
      }
    }
    node->connection->publish();
  }

  static void onNodeParam(void* data, int /*seq*/, std::uint32_t id, std::uint32_t index,
                          std::uint32_t /*next*/, const spa_pod* param) {
    auto* node = static_cast<Node*>(data);
    GraphModel& model = node->connection->model;
    switch (id) {
      case SPA_PARAM_Format:
        // A format that cannot be read leaves the last one standing; the loss of a format is
        // reported by the flag in onNodeInfo.
        if (const auto format = pipewire::runningFormatOf(param)) {
          model.format(node->id, *format);
        }
        break;
      case SPA_PARAM_EnumFormat:
        if (const auto offered = pipewire::offeredFormatOf(param)) {
          model.offered(node->id, index, *offered);
        } else if (index == 0) {
          // Index 0 opens a new list, so even an unreadable first entry must replace the old
          // offer, here with an empty one. Later unreadable entries are skipped.
          model.offered(node->id, 0, {});
        }
        break;
      case SPA_PARAM_Props:
        if (const auto props = pipewire::propsOf(param)) {
          model.props(node->id, *props);
        }
        break;
      default:
        return;
    }
    node->connection->publish();
  }

  static int onProperty(void* data, std::uint32_t subject, const char* key, const char* /*type*/,
                        const char* value) {
    auto* self = static_cast<Connection*>(data);
    // Settings of the graph as a whole stand under the core's id; entries for other subjects are
    // passed over. A key the model does not follow causes no publication.
    if (subject == PW_ID_CORE && key != nullptr && self->model.metadata(key, value)) {
      self->publish();
    }
    return 0;
  }
};

// `version` tells the library which callbacks the table has room for; those left null are skipped.
// The three tables below are built the same way.
const pw_core_events PipeWireGraph::Connection::kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.info = &Connection::onCoreInfo;
  events.done = &Connection::onDone;
  events.error = &Connection::onError;
  return events;
}();

const pw_registry_events PipeWireGraph::Connection::kRegistryEvents = [] {
  pw_registry_events events{};
  events.version = PW_VERSION_REGISTRY_EVENTS;
  events.global = &Connection::onGlobal;
  events.global_remove = &Connection::onGlobalRemove;
  return events;
}();

const pw_node_events PipeWireGraph::Connection::kNodeEvents = [] {
  pw_node_events events{};
  events.version = PW_VERSION_NODE_EVENTS;
  events.info = &Connection::onNodeInfo;
  events.param = &Connection::onNodeParam;
  return events;
}();

const pw_metadata_events PipeWireGraph::Connection::kMetadataEvents = [] {
  pw_metadata_events events{};
  events.version = PW_VERSION_METADATA_EVENTS;
  events.property = &Connection::onProperty;
  return events;
}();

PipeWireGraph::PipeWireGraph() = default;

// Returns a graph already read in full, or null when the server cannot be reached or does not
// answer within `timeout`. Retries start only from a connection that was made and then lost, so a
// failed first open() is final.
std::shared_ptr<PipeWireGraph> PipeWireGraph::connect(std::chrono::milliseconds timeout,
                                                      ChangeRecord record) {
  pw_init(nullptr, nullptr);
  std::shared_ptr<PipeWireGraph> graph(new PipeWireGraph());
  // A refusal still gives a graph that can be read; forceRate() and setSinkFormat() then return
  // false, and the record's file is not taken over.
  graph->changesRefused_ = record.refusal.has_value();
  if (record.file && !graph->changesRefused_) {
    graph->record_.emplace(std::move(*record.file));
  }
  graph->loop_ = pw_thread_loop_new("quorvane-pw", nullptr);
  auto& connection = *(graph->connection_ = std::make_unique<Connection>(*graph));
  pw_loop* loop = pw_thread_loop_get_loop(graph->loop_);
  connection.context = pw_context_new(loop, nullptr, 0);
  connection.graceTimer = pw_loop_add_timer(loop, &Connection::onGrace, &connection);
  connection.departureTimer = pw_loop_add_timer(loop, &Connection::onDeparture, &connection);
  connection.retryTimer = pw_loop_add_timer(loop, &Connection::onRetry, &connection);
  // Locked before the thread starts, so no event is handled until the wait below gives up the
  // lock, with the connection fully set up by then.
  pw_thread_loop_lock(graph->loop_);
  pw_thread_loop_start(graph->loop_);
  bool connected = connection.open();
  if (connected) {
    timespec deadline{};
    pw_thread_loop_get_time(graph->loop_, &deadline,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    // Until the round trips after every bind are answered and the streams' processes looked
    // up: the graph is read whole.
    while (!(connection.connected && connection.pendingSync >= 0 &&
             connection.model.state(true).defaultRate != 0 && connection.processesAsked.empty())) {
      // Gives up the lock while waiting; onDone and processesLookedUp wake it, and the whole
      // condition is tested again each time. Nonzero means the deadline has passed. A connection
      // lost meanwhile may still be reopened by the retry timer within that time.
      if (pw_thread_loop_timed_wait_full(graph->loop_, &deadline) != 0) {
        connected = false;
        break;
      }
    }
  }
  // Released before any return, because on failure the destructor runs at once and waits for
  // lookups that may themselves need this lock.
  pw_thread_loop_unlock(graph->loop_);
  if (!connected) {
    return nullptr;  // the destructor closes what was opened
  }
  return graph;
}

PipeWireGraph::~PipeWireGraph() {
  lookups_.shutDown();  // before the loop's lock is taken here: its work takes it
  if (loop_ == nullptr) {
    return;
  }
  pw_thread_loop_lock(loop_);
  // While the connection still stands, so that a rate or format written last reaches the server.
  connection_->flush();
  connection_->close();
  pw_thread_loop_unlock(loop_);
  // Joins the loop thread, which needs the lock to finish, hence the unlock before it. After this
  // no callback runs, and the timers and context can be destroyed without the lock.
  pw_thread_loop_stop(loop_);
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  pw_loop_destroy_source(loop, connection_->graceTimer);
  pw_loop_destroy_source(loop, connection_->departureTimer);
  pw_loop_destroy_source(loop, connection_->retryTimer);
  pw_context_destroy(connection_->context);
  pw_thread_loop_destroy(loop_);
  pw_deinit();
}

// Guarded by its own mutex rather than the loop's lock, so a reader does not wait for event
// handling, and an observer may call it while being notified.
GraphState PipeWireGraph::state() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

Subscription PipeWireGraph::observe(Changed changed) {
  return observers_->add(std::move(changed));
}

void PipeWireGraph::publish(const GraphState& state) {
  {
    std::lock_guard lock(stateMutex_);
    // Many events change nothing observers can see; an equal state ends here, which is why the
    // event handlers can publish freely.
    if (state_ == state) {
      return;
    }
    state_ = state;
  }
  // Delivered after stateMutex_ is released, or an observer calling state() would block on it. The
  // loop's lock is still held, so a slow observer holds up the events.
  observers_->deliver(state);
}

void PipeWireGraph::lookUpProcesses(std::vector<std::int64_t> pids) {
  lookups_.post([this, pids = std::move(pids)] {
    // Each with its ancestors, in one pass: the model would otherwise ask for them a parent at
    // a time, one publication each.
    std::vector<std::pair<std::int64_t, std::optional<ProcessFacts>>> answers;
    std::set<std::int64_t> read;
    for (std::int64_t pid : pids) {
      // Stops at an unreadable process, at the top of the tree, or at one already read. For 300
      // and 200, with 300 a child of 200 and 200 a child of 1, the first walk reads 300, 200 and
      // 1, and the second ends at once.
      while (pid > 0 && read.insert(pid).second) {
        auto facts = readProcessFacts(pid);
        // Taken before the facts are moved into the answers on the next line.
        const std::int64_t parent = facts ? facts->parent : 0;
        answers.emplace_back(pid, std::move(facts));
        pid = parent;
      }
    }
    // Locked only once the reading is done, so that events are not held up by it.
    const LoopLock lock(loop_);
    connection_->processesLookedUp(answers);
  });
}

// Runs before the change itself, so that a program that dies in between leaves a record of what to
// put back. It does not touch the loop's lock: callers read the current values first, release that
// lock, and only then come here.
void PipeWireGraph::recordBefore(const ForcedDeviceRecord::Contents& change) {
  std::lock_guard lock(recordMutex_);
  ForcedDeviceRecord::Contents recorded = recorded_;
  if (record_) {
    // What an earlier run or a command recorded stays (a record gone since, `quorvane set
    // auto` put things back meanwhile: this change is recorded anew). A damaged record is
    // replaced: what it held cannot be told.
    recorded = record_->read().value_or(ForcedDeviceRecord::Contents{});
  }
  const ForcedDeviceRecord::Contents before = recorded;
  recorded.add(change);
  // Writes the file only if the change added something or the file is gone, so repeating a
  // recorded change costs no write.
  if (record_ && (recorded != before || !record_->exists())) {
    record_->write(recorded);
  }
  recorded_ = std::move(recorded);
}

std::uint32_t PipeWireGraph::forcedRateNow() const {
  const LoopLock lock(loop_);
  return connection_->model.forcedRate();
}

bool PipeWireGraph::forceRate(std::uint32_t rate) {
  if (changesRefused_) {
    return false;
  }
  // The rate now in force goes in as the one to return to, `rate` as the one written.
  // forcedRateNow() has released the loop's lock again before the record's mutex is taken.
  recordBefore(
      {.clockRate = WrittenSetting<std::uint32_t>{forcedRateNow(), rate}, .sinkFormats = {}});
  const LoopLock lock(loop_);
  return connection_->writeForcedRate(rate) >= 0;
}

// Works in three steps: reads the current values under the lock, records them without it, then
// takes it again to write. The sink may vanish in between; it is looked up by name again and the
// result is then false.
bool PipeWireGraph::setSinkFormat(const std::string& sinkName, std::uint32_t rate,
                                  std::uint32_t bits) {
  if (changesRefused_) {
    return false;
  }
  std::optional<std::string> original;
  std::optional<std::string> wanted;
  std::uint32_t clockRate = 0;
  {
    const LoopLock lock(loop_);
    const auto& model = connection_->model;
    const auto sink = model.sinkNamed(sinkName);
    original = sink ? model.audioFormatSetting(*sink) : std::nullopt;
    wanted = sink ? model.formatNameFor(*sink, bits) : std::nullopt;
    clockRate = model.forcedRate();
  }
  // Without a current setting there would be nothing to put back later, so such a sink is not
  // changed at all.
  if (!original || !wanted) {
    return false;  // gone, or its sample format is fixed
  }
  recordBefore({.clockRate = WrittenSetting<std::uint32_t>{clockRate, rate},
                .sinkFormats = {{sinkName, WrittenSetting<std::string>{*original, *wanted}}}});
  const LoopLock lock(loop_);
  return connection_->setSinkFormat(sinkName, rate, bits);
}

// With no file to read, what this object itself has written is the whole record.
ForcedDeviceRecord::Contents PipeWireGraph::recordedChanges() const {
  std::lock_guard lock(recordMutex_);
  if (!record_) {
    return recorded_;
  }
  // A damaged record cannot tell what was written: the clock it was made for is let go, as
  // the likelier of the two harms is a clock left forced, and no sink's format is touched,
  // since what it held before is not known.
  return record_->read().value_or(ForcedDeviceRecord::Contents{
      .clockRate = WrittenSetting<std::uint32_t>{0, std::nullopt}, .sinkFormats = {}});
}

// Puts back what the record names, judged against what the graph holds now. True when the clock
// needed no write or its write was sent; only then is the record dropped, so a failure leaves it
// for another attempt.
bool PipeWireGraph::restore() {
  const ForcedDeviceRecord::Contents recorded = recordedChanges();
  bool restored = true;
  {
    const LoopLock lock(loop_);
    GraphSettingsNow now{connection_->model.forcedRate(), {}};
    for (const auto& [sink, setting] : recorded.sinkFormats) {
      const auto id = connection_->model.sinkNamed(sink);
      // A recorded sink that is absent, or has no setting, is left out of `now`, and the plan is
      // made without a value for it.
      if (auto format = id ? connection_->model.audioFormatSetting(*id) : std::nullopt) {
        now.sinkFormats.emplace(sink, std::move(*format));
      }
    }
    const RestorePlan plan = restorePlan(recorded, now);
    for (const auto& [sink, format] : plan.sinkFormats) {
      connection_->restoreSinkFormat(sink, format);
    }
    if (plan.clockRate) {
      restored = connection_->writeForcedRate(*plan.clockRate) >= 0;
    }
    // Waits for the server to take the writes before the record of them is removed below.
    connection_->flush();
  }
  // Taken only after the loop's lock is released; the two are not held together.
  std::lock_guard lock(recordMutex_);
  if (restored && record_) {
    record_->remove();
  }
  if (restored) {
    recorded_ = {};
  }
  return restored;
}

// Looks at the file alone: changes held only in memory do not count. A damaged record counts as
// leftovers, since something was recorded even if it cannot be told what.
bool PipeWireGraph::hasLeftovers() const {
  std::lock_guard lock(recordMutex_);
  if (!record_) {
    return false;
  }
  const auto recorded = record_->read();
  return !recorded || !recorded->empty();
}

// 0 covers both a record without a clock change and a damaged one, where recordedChanges() leaves
// the written rate empty.
std::uint32_t PipeWireGraph::recordedForcedRate() const {
  const auto clock = recordedChanges().clockRate;
  return clock ? clock->written.value_or(0) : 0;
}

bool PipeWireGraph::leftoversDamaged() const {
  std::lock_guard lock(recordMutex_);
  return record_ && !record_->read();
}

}  // namespace quorvane
