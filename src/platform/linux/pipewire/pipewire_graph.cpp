/*
 * Mirrors the audio side of a PipeWire server in a GraphState: the sinks with their formats and
 * rates, the default sink and the clock settings. libpipewire's callbacks on the loop thread
 * update the Connection, which builds a full snapshot; PipeWireGraph stores it under a mutex if it
 * differs from the last and passes it to the registered callback. Other threads take the loop's
 * lock before touching the Connection, while state() needs only the snapshot's mutex. A lost
 * connection is closed and reopened from a timer with growing delays.
 */
#include "platform/linux/pipewire/pipewire_graph.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

// libpipewire's method calls (pw_core_add_listener and the like) are macros built on GNU
// statement expressions.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-statement-expression"
#endif
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/iter.h>

namespace quorvane {
namespace {

using namespace std::chrono_literals;

/// How long a sink may lose its format (every rate switch does, for a few milliseconds)
/// before it counts as suspended.
constexpr auto kSuspendGrace = 150ms;
// Failed attempts double the delay up to the last value: 100, 200, 400, 800, 1600, then 2000 ms.
constexpr auto kFirstRetry = 100ms;
constexpr auto kLastRetry = 2000ms;

// A missing dictionary and a missing key both read as empty text, so callers can compare without
// null checks.
std::string textOf(const spa_dict* props, const char* key) {
  const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  return value != nullptr ? value : "";
}

// Byte order and planar layout are dropped, so the three variants of a format give one result. S24
// is packed in 3 bytes, while S24_32 carries 24 bits in 4.
std::optional<GraphSampleFormat> sampleFormatOf(std::uint32_t format) {
  switch (format) {
    case SPA_AUDIO_FORMAT_S16_LE:
    case SPA_AUDIO_FORMAT_S16_BE:
    case SPA_AUDIO_FORMAT_S16P:
      return GraphSampleFormat{16, 2, false};
    case SPA_AUDIO_FORMAT_S24_LE:
    case SPA_AUDIO_FORMAT_S24_BE:
    case SPA_AUDIO_FORMAT_S24P:
      return GraphSampleFormat{24, 3, false};
    case SPA_AUDIO_FORMAT_S24_32_LE:
    case SPA_AUDIO_FORMAT_S24_32_BE:
    case SPA_AUDIO_FORMAT_S24_32P:
      return GraphSampleFormat{24, 4, false};
    case SPA_AUDIO_FORMAT_S32_LE:
    case SPA_AUDIO_FORMAT_S32_BE:
    case SPA_AUDIO_FORMAT_S32P:
      return GraphSampleFormat{32, 4, false};
    case SPA_AUDIO_FORMAT_F32_LE:
    case SPA_AUDIO_FORMAT_F32_BE:
    case SPA_AUDIO_FORMAT_F32P:
      return GraphSampleFormat{32, 4, true};
    default:
      return std::nullopt;
  }
}

// None unless the param is raw audio, so compressed formats and a null param are passed over.
std::optional<GraphFormat> formatOf(const spa_pod* param) {
  std::uint32_t mediaType = 0;
  std::uint32_t mediaSubtype = 0;
  if (param == nullptr || spa_format_parse(param, &mediaType, &mediaSubtype) < 0 ||
      mediaType != SPA_MEDIA_TYPE_audio || mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
    return std::nullopt;
  }
  spa_audio_info_raw raw{};
  if (spa_format_audio_raw_parse(param, &raw) < 0) {
    return std::nullopt;
  }
  const auto sample = sampleFormatOf(raw.format);
  // An unlisted sample format still yields the rate and channel count, with a default
  // GraphSampleFormat in place of the sample details.
  return GraphFormat{raw.rate, sample.value_or(GraphSampleFormat{}), raw.channels};
}

/// The rates an EnumFormat lists one by one; none for a range (the clock's rates apply).
std::vector<std::uint32_t> listedRatesOf(const spa_pod* param) {
  const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, SPA_FORMAT_AUDIO_rate);
  if (prop == nullptr) {
    return {};
  }
  std::uint32_t count = 0;
  std::uint32_t choice = 0;
  const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
  // The body is read as 32-bit integers below, which holds only for this type and at least one
  // value.
  if (values->type != SPA_TYPE_Int || count == 0) {
    return {};
  }
  const auto* rates = static_cast<const std::int32_t*>(SPA_POD_BODY_CONST(values));
  std::vector<std::uint32_t> listed;
  if (choice == SPA_CHOICE_None) {
    listed.push_back(static_cast<std::uint32_t>(rates[0]));
  } else if (choice == SPA_CHOICE_Enum) {
    for (std::uint32_t i = 1; i < count; ++i) {  // the first is the default, listed again
      listed.push_back(static_cast<std::uint32_t>(rates[i]));
    }
  }
  // Sorted and without duplicates, so the same rates in another order compare equal and do not
  // count as a change of state.
  std::sort(listed.begin(), listed.end());
  listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
  return listed;
}

/// The numbers of a list such as "[ 44100, 48000 ]" or "[ 44100 48000 ]".
std::vector<std::uint32_t> numbersOf(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  std::uint64_t current = 0;
  bool inNumber = false;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      // Held at the 32-bit maximum at each digit: the product then stays far below the 64-bit
      // limit, and an overlong number saturates instead of wrapping.
      current =
          std::min<std::uint64_t>(current * 10 + static_cast<std::uint64_t>(c - '0'), UINT32_MAX);
      inNumber = true;
    } else if (inNumber) {
      numbers.push_back(static_cast<std::uint32_t>(current));
      current = 0;
      inNumber = false;
    }
  }
  // A number that runs to the end of the text has no separator to close it, as in a plain "48000".
  if (inNumber) {
    numbers.push_back(static_cast<std::uint32_t>(current));
  }
  return numbers;
}

// The first number in the text; 0 for null or for text without digits.
std::uint32_t numberOf(const char* text) {
  const auto numbers = numbersOf(text != nullptr ? text : "");
  return numbers.empty() ? 0 : numbers.front();
}

}  // namespace

/// The loop thread's side: the connection, the bound objects and the state they make. Runs
/// only on the loop thread, or under the loop's lock.
struct PipeWireGraph::Connection {
  struct Sink {
    // Node callbacks receive the Sink as their data and reach the timer and publish() through this
    // pointer.
    Connection* connection = nullptr;
    std::uint32_t globalId = 0;
    pw_proxy* proxy = nullptr;
    spa_hook nodeHook{};
    GraphSink state;
    bool formatPresent = false;
  };
  struct Metadata {
    pw_proxy* proxy = nullptr;
    spa_hook hook{};
    std::uint32_t globalId = 0;
  };

  explicit Connection(PipeWireGraph& graph) : graph(graph) {}

  PipeWireGraph& graph;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  pw_registry* registry = nullptr;
  spa_hook coreHook{};
  spa_hook registryHook{};
  // Held by pointer because libpipewire links nodeHook into its listener list and keeps the Sink's
  // address as callback data; a Sink must not move while it is bound.
  std::map<std::uint32_t, std::unique_ptr<Sink>> sinks;
  Metadata defaults;
  Metadata settings;
  std::optional<std::string> defaultSinkName;
  std::uint32_t forcedRate = 0;
  std::uint32_t defaultRate = 0;
  std::vector<std::uint32_t> allowedRates;
  bool connected = false;
  // The number of the newest sync. An answer to an older one is ignored, so each new bind
  // postpones the moment the graph counts as read.
  int pendingSync = -1;
  spa_source* graceTimer = nullptr;
  spa_source* retryTimer = nullptr;
  std::chrono::milliseconds retryDelay = kFirstRetry;

  static const pw_core_events kCoreEvents;
  static const pw_registry_events kRegistryEvents;
  static const pw_node_events kNodeEvents;
  static const pw_metadata_events kMetadataEvents;

  // Connects and asks for the registry; the objects themselves arrive later through onGlobal.
  // False when no connection could be made, which leaves `core` null and close() with nothing to
  // undo.
  bool open() {
    core = pw_context_connect(context, nullptr, 0);
    if (core == nullptr) {
      return false;
    }
    pw_core_add_listener(core, &coreHook, &kCoreEvents, this);
    registry = pw_core_get_registry(core, PW_VERSION_REGISTRY, 0);
    pw_registry_add_listener(registry, &registryHook, &kRegistryEvents, this);
    // The server answers in order, so the existing globals are announced before this is answered.
    // Binding one of them issues a newer sync, which takes over as the one to wait for.
    sync();
    return true;
  }

  /// The second round trip delivers what the first bound; `connected` follows it.
  void sync() { pendingSync = pw_core_sync(core, PW_ID_CORE, pendingSync); }

  // Undoes open() from the inside out: hooks before their proxies, and bound objects before the
  // registry and the core. The context and the timers stay, so open() can be called again. Null
  // checks make it harmless after a failed open or a second call.
  void close() {
    for (auto& [id, sink] : sinks) {
      spa_hook_remove(&sink->nodeHook);
      pw_proxy_destroy(sink->proxy);
    }
    sinks.clear();
    for (Metadata* metadata : {&defaults, &settings}) {
      if (metadata->proxy != nullptr) {
        spa_hook_remove(&metadata->hook);
        pw_proxy_destroy(metadata->proxy);
        metadata->proxy = nullptr;
      }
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
    defaultSinkName.reset();
  }

  // Builds the complete state each time instead of a difference. Handlers may call it freely,
  // because the graph drops a state equal to the last one. Sinks come in the order of their global
  // ids.
  void publish() {
    GraphState state;
    state.connected = connected;
    for (const auto& [id, sink] : sinks) {
      state.sinks.push_back(sink->state);
    }
    state.defaultSinkName = defaultSinkName;
    state.forcedRate = forcedRate;
    state.defaultRate = defaultRate;
    state.allowedRates = allowedRates;
    graph.publish(state);
  }

  void arm(spa_source* timer, std::chrono::milliseconds delay) {
    // Seconds and the remainder are split: 150 ms becomes 0 s and 150000000 ns. With no interval
    // given the timer fires once, and arming it again replaces the earlier deadline.
    timespec value{};
    value.tv_sec = delay.count() / 1000;
    value.tv_nsec = (delay.count() % 1000) * 1'000'000;
    pw_loop_update_timer(pw_thread_loop_get_loop(graph.loop_), timer, &value, nullptr, false);
  }
  void disarm(spa_source* timer) {
    timespec zero{};
    pw_loop_update_timer(pw_thread_loop_get_loop(graph.loop_), timer, &zero, nullptr, false);
  }

  // --- Events -----------------------------------------------------------------------------

  static void onDone(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Connection*>(data);
    if (id != PW_ID_CORE || seq != self->pendingSync) {
      return;
    }
    if (!self->connected) {
      self->connected = true;
      self->retryDelay = kFirstRetry;
    }
    self->publish();
    pw_thread_loop_signal(self->graph.loop_, false);
  }

  // A broken pipe on the core means the connection is gone. The core is not torn down here, as
  // this runs inside its own listener; listeners are told at once, and onRetry does the rest.
  static void onError(void* data, std::uint32_t id, int /*seq*/, int result,
                      const char* /*message*/) {
    auto* self = static_cast<Connection*>(data);
    if (id != PW_ID_CORE || result != -EPIPE) {
      return;  // one object's trouble, not the connection's
    }
    self->connected = false;
    self->publish();
    self->arm(self->retryTimer, self->retryDelay);  // closed and reopened from the timer
    pw_thread_loop_signal(self->graph.loop_, false);
  }

  // Starts from a clean slate whether the last connection broke or the last attempt failed, since
  // close() accepts both. Success is confirmed only by onDone, so the delay is not reset here.
  static void onRetry(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<Connection*>(data);
    self->close();
    if (!self->open()) {
      self->retryDelay = std::min(self->retryDelay * 2, kLastRetry);
      self->arm(self->retryTimer, self->retryDelay);
    }
  }

  // One timer serves all sinks. A second sink losing its format restarts it, so each sink gets at
  // least the grace period, and one that has its format back by now is left running.
  static void onGrace(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<Connection*>(data);
    for (auto& [id, sink] : self->sinks) {
      if (!sink->formatPresent) {
        sink->state.running = false;
      }
    }
    self->publish();
  }

  static void onGlobal(void* data, std::uint32_t id, std::uint32_t /*permissions*/,
                       const char* type, std::uint32_t /*version*/, const spa_dict* props) {
    auto* self = static_cast<Connection*>(data);
    // Only nodes of exactly this media class are followed; streams, sources and other nodes are
    // never bound.
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 &&
        textOf(props, PW_KEY_MEDIA_CLASS) == "Audio/Sink") {
      self->bindSink(id, props);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Metadata) == 0) {
      const std::string name = textOf(props, PW_KEY_METADATA_NAME);
      if (name == "default") {
        self->bindMetadata(self->defaults, id);
      } else if (name == "settings") {
        self->bindMetadata(self->settings, id);
      }
    }
  }

  static void onGlobalRemove(void* data, std::uint32_t id) {
    auto* self = static_cast<Connection*>(data);
    if (auto sink = self->sinks.find(id); sink != self->sinks.end()) {
      // The hook goes first, so that destroying the proxy cannot call back into a Sink that is
      // about to be freed.
      spa_hook_remove(&sink->second->nodeHook);
      pw_proxy_destroy(sink->second->proxy);
      self->sinks.erase(sink);
      self->publish();
    }
    for (Metadata* metadata : {&self->defaults, &self->settings}) {
      if (metadata->proxy != nullptr && metadata->globalId == id) {
        spa_hook_remove(&metadata->hook);
        pw_proxy_destroy(metadata->proxy);
        metadata->proxy = nullptr;
      }
    }
  }

  // Creates the Sink from the announced properties, then subscribes to its formats. Its format,
  // rates and running state follow in onNodeParam.
  void bindSink(std::uint32_t id, const spa_dict* props) {
    auto sink = std::make_unique<Sink>();
    sink->connection = this;
    sink->globalId = id;
    sink->state.name = textOf(props, PW_KEY_NODE_NAME);
    sink->state.description = textOf(props, PW_KEY_NODE_DESCRIPTION);
    sink->proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
    // The Sink was not yet stored or hooked up, so dropping it here is enough.
    if (sink->proxy == nullptr) {
      return;
    }
    auto* node = reinterpret_cast<pw_node*>(sink->proxy);
    pw_node_add_listener(node, &sink->nodeHook, &kNodeEvents, sink.get());
    std::uint32_t ids[] = {SPA_PARAM_EnumFormat, SPA_PARAM_Format};
    // Subscribing delivers the current params as well as later changes, so no separate query is
    // needed.
    pw_node_subscribe_params(node, ids, 2);
    // Moving the pointer leaves the Sink where it is, and the listener's data stays valid.
    sinks[id] = std::move(sink);
    // Sent after the subscription, so its answer arrives once the sink's first params have been
    // delivered.
    sync();
  }

  void bindMetadata(Metadata& metadata, std::uint32_t id) {
    // An earlier object of the same name is released first, because its hook is reused for the new
    // one.
    if (metadata.proxy != nullptr) {
      spa_hook_remove(&metadata.hook);
      pw_proxy_destroy(metadata.proxy);
    }
    metadata.globalId = id;
    metadata.proxy = static_cast<pw_proxy*>(
        pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Metadata, PW_VERSION_METADATA, 0));
    if (metadata.proxy != nullptr) {
      pw_metadata_add_listener(reinterpret_cast<pw_metadata*>(metadata.proxy), &metadata.hook,
                               &kMetadataEvents, this);
    }
    sync();
  }

  // Watches whether the node has a Format to read. The value itself comes through onNodeParam;
  // here only its disappearance matters, and that starts the grace period.
  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto* sink = static_cast<Sink*>(data);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PARAMS) == 0) {
      return;
    }
    for (std::uint32_t i = 0; i < info->n_params; ++i) {
      if (info->params[i].id != SPA_PARAM_Format) {
        continue;
      }
      const bool present = (info->params[i].flags & SPA_PARAM_INFO_READ) != 0;
      if (sink->formatPresent && !present) {
        // Gone for a switch or for good: the grace decides; until then it runs as it did.
        sink->connection->arm(sink->connection->graceTimer,
                              std::chrono::duration_cast<std::chrono::milliseconds>(kSuspendGrace));
      }
      // Updated after the test above, which needs the previous value to see the change from
      // present to absent.
      sink->formatPresent = present;
    }
  }

  static void onNodeParam(void* data, int /*seq*/, std::uint32_t id, std::uint32_t /*index*/,
                          std::uint32_t /*next*/, const spa_pod* param) {
    auto* sink = static_cast<Sink*>(data);
    if (id == SPA_PARAM_Format) {
      // A null or unreadable format changes nothing here; a loss is left to onNodeInfo and the
      // grace timer.
      if (auto format = formatOf(param)) {
        sink->state.format = *format;
        sink->state.running = true;
        // The grace timer need not be stopped: when it fires, onGrace sees this flag and leaves
        // the sink running.
        sink->formatPresent = true;
        sink->connection->publish();
      }
    } else if (id == SPA_PARAM_EnumFormat && param != nullptr) {
      std::uint32_t mediaType = 0;
      std::uint32_t mediaSubtype = 0;
      if (spa_format_parse(param, &mediaType, &mediaSubtype) >= 0 &&
          mediaSubtype == SPA_MEDIA_SUBTYPE_raw) {
        sink->state.offeredRates = listedRatesOf(param);
        sink->connection->publish();
      }
    }
  }

  // Serves both metadata objects, told apart by their keys alone. Properties of other subjects and
  // unknown keys are ignored without publishing.
  static int onProperty(void* data, std::uint32_t subject, const char* key, const char* /*type*/,
                        const char* value) {
    auto* self = static_cast<Connection*>(data);
    if (subject != PW_ID_CORE || key == nullptr) {
      return 0;
    }
    const std::string_view name = key;
    if (name == "default.audio.sink") {
      // Cleared first, so a removed property or a value that is not the expected JSON leaves no
      // default sink. A value like {"name": "some_sink"} sets "some_sink".
      self->defaultSinkName.reset();
      if (value != nullptr) {
        // Parsing without exceptions gives a discarded value on bad input, which fails
        // is_object(); an exception must not unwind through the C library that called this.
        const auto json = nlohmann::json::parse(value, nullptr, false);
        if (json.is_object() && json.contains("name") && json["name"].is_string()) {
          self->defaultSinkName = json["name"].get<std::string>();
        }
      }
    } else if (name == "clock.force-rate") {
      self->forcedRate = numberOf(value);
    } else if (name == "clock.rate") {
      self->defaultRate = numberOf(value);
    } else if (name == "clock.allowed-rates") {
      // A removed property empties the list, just as numberOf turns one into 0 for the two rates
      // above.
      self->allowedRates = numbersOf(value != nullptr ? value : "");
    } else {
      return 0;
    }
    self->publish();
    return 0;
  }
};

// In this and the following tables, members not named stay null and libpipewire skips them. The
// version tells it how much of the struct may be read.
const pw_core_events PipeWireGraph::Connection::kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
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

// Blocks until the graph has been read or the timeout passes, and returns null in the latter case
// or when no connection can be opened. Later losses are handled by the retry timer and do not
// invalidate the graph.
std::shared_ptr<PipeWireGraph> PipeWireGraph::connect(std::chrono::milliseconds timeout) {
  pw_init(nullptr, nullptr);
  std::shared_ptr<PipeWireGraph> graph(new PipeWireGraph());
  graph->loop_ = pw_thread_loop_new("quorvane-pw", nullptr);
  auto& connection = *(graph->connection_ = std::make_unique<Connection>(*graph));
  pw_loop* loop = pw_thread_loop_get_loop(graph->loop_);
  connection.context = pw_context_new(loop, nullptr, 0);
  connection.graceTimer = pw_loop_add_timer(loop, &Connection::onGrace, &connection);
  connection.retryTimer = pw_loop_add_timer(loop, &Connection::onRetry, &connection);
  // Locked before the thread starts, so no event is dispatched while open() sets up the listeners.
  // The wait below releases the lock for as long as it sleeps.
  pw_thread_loop_lock(graph->loop_);
  pw_thread_loop_start(graph->loop_);
  bool connected = connection.open();
  if (connected) {
    timespec deadline{};
    // An absolute time, so being woken early by a signal does not extend the timeout.
    pw_thread_loop_get_time(graph->loop_, &deadline,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    // Until the round trips after every bind are answered: the graph is read whole.
    while (!(connection.connected && connection.pendingSync >= 0 && connection.defaultRate != 0)) {
      // Non-zero once the deadline has passed. Each wake-up only checks the condition again, as a
      // signal may also come from an error or from an answer that precedes the clock rate.
      if (pw_thread_loop_timed_wait_full(graph->loop_, &deadline) != 0) {
        connected = false;
        break;
      }
    }
  }
  pw_thread_loop_unlock(graph->loop_);
  if (!connected) {
    return nullptr;  // the destructor closes what was opened
  }
  return graph;
}

// Must not run on the loop thread, since stopping the loop waits for that thread to end.
PipeWireGraph::~PipeWireGraph() {
  if (loop_ == nullptr) {
    return;
  }
  pw_thread_loop_lock(loop_);
  // The loop thread is still running, so the connection is closed under the lock. The lock is then
  // released before the stop, because the thread needs it to finish.
  connection_->close();
  pw_thread_loop_unlock(loop_);
  pw_thread_loop_stop(loop_);
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  // With the thread gone nothing can fire any more. The timers and the context belong to the loop
  // and go before it.
  pw_loop_destroy_source(loop, connection_->graceTimer);
  pw_loop_destroy_source(loop, connection_->retryTimer);
  pw_context_destroy(connection_->context);
  pw_thread_loop_destroy(loop_);
  pw_deinit();
}

GraphState PipeWireGraph::state() const {
  std::lock_guard lock(stateMutex_);
  return state_;
}

void PipeWireGraph::onChange(Changed changed) {
  std::shared_ptr<DeliveryGate> previous;
  {
    std::lock_guard lock(changedMutex_);
    // Callback and gate are replaced together under one lock, so publish() always copies a
    // matching pair.
    previous = std::exchange(changedGate_, std::make_shared<DeliveryGate>());
    changed_ = std::move(changed);
  }
  if (previous) {
    // Closed after changedMutex_ is released, so a delivery in progress can still use functions
    // that take that mutex.
    previous->close();
  }
}

// Stores the state and hands it on. An unchanged state ends here, which keeps repeated publishing
// from reaching the callback.
void PipeWireGraph::publish(const GraphState& state) {
  {
    std::lock_guard lock(stateMutex_);
    if (state_ == state) {
      return;
    }
    state_ = state;
  }
  Changed changed;
  std::shared_ptr<DeliveryGate> gate;
  {
    std::lock_guard lock(changedMutex_);
    // Copied so that the callback runs with neither mutex held; it may call state() or onChange()
    // without blocking on them.
    changed = changed_;
    gate = changedGate_;
  }
  if (changed && gate) {
    gate->pass([&] { changed(state); });
  }
}

// True means the request was sent, not that the rate has changed: forcedRate follows when the
// server reports the property back through onProperty. False when disconnected or while the
// "settings" metadata is not bound.
bool PipeWireGraph::forceRate(std::uint32_t rate) {
  pw_thread_loop_lock(loop_);
  int result = -ENOTCONN;
  if (connection_->connected && connection_->settings.proxy != nullptr) {
    result = pw_metadata_set_property(reinterpret_cast<pw_metadata*>(connection_->settings.proxy),
                                      PW_ID_CORE, "clock.force-rate", nullptr,
                                      std::to_string(rate).c_str());
  }
  pw_thread_loop_unlock(loop_);
  return result >= 0;
}

// False for any sink and bit depth, with nothing sent to the server.
bool PipeWireGraph::requestSampleBits(const std::string& /*sinkName*/, std::uint32_t /*bits*/) {
  return false;
}

}  // namespace quorvane
