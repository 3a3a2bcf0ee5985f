#include "adapters/linux/pipewire/pipewire_graph.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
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
#include <spa/node/command.h>
#include <spa/param/props.h>
#include <spa/pod/builder.h>

#include "adapters/linux/pipewire/pipewire_params.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using pipewire::numbersOf;

/// How long a sink may lose its format (every rate switch does, for a few milliseconds)
/// before it counts as suspended.
constexpr auto kSuspendGrace = 150ms;
/// How long a removed sink still counts, so that the default moves straight to the sink
/// named next rather than to none first.
constexpr auto kRemovalGrace = 50ms;
constexpr auto kFirstRetry = 100ms;
constexpr auto kFlushLimit = 1000ms;
constexpr auto kLastRetry = 2000ms;
constexpr std::uint32_t kSettableBits[] = {16, 24, 32};

std::string textOf(const spa_dict* props, const char* key) {
  const char* value = props != nullptr ? spa_dict_lookup(props, key) : nullptr;
  return value != nullptr ? value : "";
}

/// The sample size all of `formats` share; none when they differ or there are none.
std::optional<GraphSampleFormat> onlySampleFormat(const std::vector<std::uint32_t>& formats) {
  std::optional<GraphSampleFormat> only;
  for (const std::uint32_t format : formats) {
    const auto sample = pipewire::sampleFormatOf(format);
    if (!sample || (only && *only != *sample)) {
      return std::nullopt;
    }
    only = sample;
  }
  return only;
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

/// Binds the node `id` to `events` with `data`, subscribed to `params`; none when the registry
/// will not bind it.
pw_proxy* bindNode(pw_registry* registry, std::uint32_t id, spa_hook& hook,
                   const pw_node_events& events, void* data, std::span<std::uint32_t> params) {
  auto* proxy = static_cast<pw_proxy*>(
      pw_registry_bind(registry, id, PW_TYPE_INTERFACE_Node, PW_VERSION_NODE, 0));
  if (proxy == nullptr) {
    return nullptr;
  }
  auto* node = reinterpret_cast<pw_node*>(proxy);
  pw_node_add_listener(node, &hook, &events, data);
  pw_node_subscribe_params(node, params.data(), static_cast<std::uint32_t>(params.size()));
  return proxy;
}

void unbindNode(spa_hook& hook, pw_proxy* proxy) {
  spa_hook_remove(&hook);
  pw_proxy_destroy(proxy);
}

std::uint32_t numberOf(const char* text) {
  const auto numbers = numbersOf(text != nullptr ? text : "");
  return numbers.empty() ? 0 : numbers.front();
}

}  // namespace

/// The loop thread's side: the connection, the bound objects and the state they make. Runs
/// only on the loop thread, or under the loop's lock.
struct PipeWireGraph::Connection {
  struct Sink {
    Connection* connection = nullptr;
    std::uint32_t globalId = 0;
    pw_proxy* proxy = nullptr;
    spa_hook nodeHook{};
    /// Its name, description, running format; the rest is worked out as it is published.
    GraphSink state;
    bool formatPresent = false;
    int nodeState = PW_NODE_STATE_SUSPENDED;
    /// What its EnumFormat params offer now: the first of them comes with index 0.
    pipewire::OfferedFormat offered;
    /// Its "audio.format" setting; none where it has none (its sample format is fixed).
    std::optional<std::string> audioFormatSetting;
    /// The sample formats it offered while free to choose: once one is set, it offers only
    /// that one.
    std::vector<std::uint32_t> choosableFormats;

    [[nodiscard]] pw_node* node() const { return reinterpret_cast<pw_node*>(proxy); }
    void formatChanged(bool present) {
      if (formatPresent && !present) {
        // Gone for a switch or for good: the grace decides; until then it runs as it did.
        connection->arm(connection->graceTimer, kSuspendGrace);
      }
      formatPresent = present;
    }
    void adoptChoosableFormats() {
      if (audioFormatSetting == "UNKNOWN" && !offered.sampleFormats.empty()) {
        choosableFormats = offered.sampleFormats;
      }
    }
    [[nodiscard]] const std::vector<std::uint32_t>& formatsToChooseFrom() const {
      return !choosableFormats.empty() ? choosableFormats : offered.sampleFormats;
    }
  };
  /// A program's output stream: what plays it, and the format it negotiated.
  struct Stream {
    Connection* connection = nullptr;
    pw_proxy* proxy = nullptr;
    spa_hook nodeHook{};
    GraphStream state;
    /// The client that made it: its process, where the node does not name one.
    std::uint32_t clientId = SPA_ID_INVALID;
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
  std::map<std::uint32_t, std::unique_ptr<Sink>> sinks;
  std::map<std::uint32_t, std::unique_ptr<Stream>> streams;
  /// The clients' processes, by client id.
  std::map<std::uint32_t, std::int64_t> clientProcesses;
  /// The links between nodes, by link id: the node they carry from, the node they carry to.
  std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> links;
  /// Sinks removed within the removal grace, as they were.
  std::vector<GraphSink> departed;
  Metadata defaults;
  Metadata settings;
  std::optional<std::string> defaultSinkName;
  std::uint32_t forcedRate = 0;
  std::uint32_t defaultRate = 0;
  std::vector<std::uint32_t> allowedRates;
  bool connected = false;
  int pendingSync = -1;
  /// The last round trip answered.
  int lastDone = -1;
  spa_source* graceTimer = nullptr;
  spa_source* departureTimer = nullptr;
  spa_source* retryTimer = nullptr;
  std::chrono::milliseconds retryDelay = kFirstRetry;

  static const pw_core_events kCoreEvents;
  static const pw_registry_events kRegistryEvents;
  static const pw_node_events kNodeEvents;
  static const pw_node_events kStreamEvents;
  static const pw_metadata_events kMetadataEvents;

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
    if (!connected || core == nullptr) {
      return;
    }
    sync();
    const int seq = pendingSync;
    timespec deadline{};
    pw_thread_loop_get_time(graph.loop_, &deadline, kFlushLimit.count() * 1'000'000);
    while (connected && lastDone != seq) {
      if (pw_thread_loop_timed_wait_full(graph.loop_, &deadline) != 0) {
        return;
      }
    }
  }

  void close() {
    for (auto& [id, sink] : sinks) {
      unbindNode(sink->nodeHook, sink->proxy);
    }
    sinks.clear();
    for (auto& [id, stream] : streams) {
      unbindNode(stream->nodeHook, stream->proxy);
    }
    streams.clear();
    clientProcesses.clear();
    links.clear();
    departed.clear();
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

  void publish() {
    GraphState state;
    state.connected = connected;
    state.forcedRate = forcedRate;
    state.defaultRate = defaultRate;
    state.allowedRates = allowedRates;
    if (connected) {  // a graph that is gone has no sinks to tell of
      for (const auto& [id, sink] : sinks) {
        state.sinks.push_back(published(*sink));
      }
      state.sinks.insert(state.sinks.end(), departed.begin(), departed.end());
      for (const auto& [id, stream] : streams) {
        state.streams.push_back(stream->state);
        state.streams.back().sinkIds = sinksFedBy(id);
        const auto client = clientProcesses.find(stream->clientId);
        if (state.streams.back().processId == 0 && client != clientProcesses.end()) {
          state.streams.back().processId = client->second;
        }
      }
      state.defaultSinkName = defaultSinkName;
    }
    graph.publish(state);
  }

  /// The sinks that the node's output is linked to.
  [[nodiscard]] std::vector<std::uint32_t> sinksFedBy(std::uint32_t node) const {
    std::vector<std::uint32_t> fed;
    for (const auto& [link, ends] : links) {
      if (ends.first == node && sinks.contains(ends.second) &&
          std::find(fed.begin(), fed.end(), ends.second) == fed.end()) {
        fed.push_back(ends.second);
      }
    }
    return fed;
  }

  [[nodiscard]] GraphSink published(const Sink& sink) const {
    GraphSink result = sink.state;
    result.offeredRates = offeredRates(sink);
    if (!result.format && sink.offered.channels != 0) {
      // Not run yet, but it can run with one sample size only (a virtual sink): that one.
      if (const auto sample = onlySampleFormat(sink.offered.sampleFormats)) {
        result.format = GraphFormat{defaultRate, *sample, sink.offered.channels};
      }
    }
    if (sink.audioFormatSetting) {
      for (const std::uint32_t bits : kSettableBits) {
        if (pipewire::sampleFormatNameFor(bits, sink.formatsToChooseFrom())) {
          result.selectableBits.push_back(bits);
        }
      }
    }
    return result;
  }

  /// The rates the sink's device lists, or the clock's within the range it gives; none
  /// where it says nothing.
  [[nodiscard]] std::vector<std::uint32_t> offeredRates(const Sink& sink) const {
    if (!sink.offered.listedRates.empty() || !sink.offered.rateRange) {
      return sink.offered.listedRates;
    }
    const auto [low, high] = *sink.offered.rateRange;
    std::vector<std::uint32_t> within;
    std::copy_if(allowedRates.begin(), allowedRates.end(), std::back_inserter(within),
                 [low = low, high = high](std::uint32_t rate) {
                   return rate >= low && (high == 0 || rate <= high);
                 });
    return within;
  }

  void arm(spa_source* timer, std::chrono::milliseconds delay) {
    timespec value{};
    value.tv_sec = delay.count() / 1000;
    value.tv_nsec = (delay.count() % 1000) * 1'000'000;
    pw_loop_update_timer(pw_thread_loop_get_loop(graph.loop_), timer, &value, nullptr, false);
  }
  void disarm(spa_source* timer) {
    timespec zero{};
    pw_loop_update_timer(pw_thread_loop_get_loop(graph.loop_), timer, &zero, nullptr, false);
  }

  // --- Writes (under the loop's lock) ----------------------------------------------------

  int writeForcedRate(std::uint32_t rate) {
    if (!connected || settings.proxy == nullptr) {
      return -ENOTCONN;
    }
    return pw_metadata_set_property(reinterpret_cast<pw_metadata*>(settings.proxy), PW_ID_CORE,
                                    "clock.force-rate", nullptr, std::to_string(rate).c_str());
  }

  /// One batch, in the order a node takes it: a running node renegotiates its sample format
  /// only across a rate change (at the same rate it fails to restart), so it goes by another
  /// rate first; a suspended one takes the setting before it starts.
  bool setSinkFormat(const std::string& name, std::uint32_t rate, std::uint32_t bits) {
    Sink* sink = sinkNamed(name);
    if (sink == nullptr || !sink->audioFormatSetting || !connected || settings.proxy == nullptr) {
      return false;
    }
    const auto formatName = pipewire::sampleFormatNameFor(bits, sink->formatsToChooseFrom());
    if (!formatName) {
      return false;
    }
    if (sink->formatPresent && sink->nodeState == PW_NODE_STATE_RUNNING) {
      const auto other = otherRate(*sink, rate);
      if (sink->state.format && sink->state.format->rate == rate && other) {
        writeForcedRate(*other);
      }
      writeForcedRate(rate);
      setAudioFormat(*sink, *formatName);
      suspend(*sink);
    } else {
      suspend(*sink);
      setAudioFormat(*sink, *formatName);
      writeForcedRate(rate);
    }
    return true;
  }

  Sink* sinkNamed(const std::string& name) {
    for (auto& [id, sink] : sinks) {
      if (sink->state.name == name) {
        return sink.get();
      }
    }
    return nullptr;
  }

  [[nodiscard]] std::optional<std::uint32_t> otherRate(const Sink& sink, std::uint32_t rate) const {
    const std::vector<std::uint32_t> offered = offeredRates(sink);
    for (const auto* rates : {&offered, &allowedRates}) {
      for (const std::uint32_t candidate : *rates) {
        if (candidate != rate) {
          return candidate;
        }
      }
    }
    return std::nullopt;
  }

  static void setAudioFormat(const Sink& sink, const std::string& formatName) {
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
    pw_node_set_param(sink.node(), SPA_PARAM_Props, 0, props);
  }

  static void suspend(const Sink& sink) {
    spa_command command{};
    command.pod = {sizeof(spa_command_body), SPA_TYPE_Object};
    command.body.body = {SPA_TYPE_COMMAND_Node, SPA_NODE_COMMAND_Suspend};
    pw_node_send_command(sink.node(), &command);
  }

  // --- Events -----------------------------------------------------------------------------

  static void onDone(void* data, std::uint32_t id, int seq) {
    auto* self = static_cast<Connection*>(data);
    if (id == PW_ID_CORE) {
      self->lastDone = seq;
    }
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

  static void onRetry(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<Connection*>(data);
    self->close();
    if (!self->open()) {
      self->retryDelay = std::min(self->retryDelay * 2, kLastRetry);
      self->arm(self->retryTimer, self->retryDelay);
    }
  }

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
    if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 &&
        textOf(props, PW_KEY_MEDIA_CLASS) == "Audio/Sink") {
      self->bindSink(id, props);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Node) == 0 &&
               textOf(props, PW_KEY_MEDIA_CLASS) == "Stream/Output/Audio") {
      self->bindStream(id);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Client) == 0) {
      self->clientAppeared(id, props);
    } else if (std::strcmp(type, PW_TYPE_INTERFACE_Link) == 0) {
      self->links[id] = {numberOf(textOf(props, PW_KEY_LINK_OUTPUT_NODE).c_str()),
                         numberOf(textOf(props, PW_KEY_LINK_INPUT_NODE).c_str())};
      self->publish();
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
      self->departed.push_back(self->published(*sink->second));
      self->departed.back().running = false;
      unbindNode(sink->second->nodeHook, sink->second->proxy);
      self->sinks.erase(sink);
      self->arm(self->departureTimer, kRemovalGrace);
    }
    self->clientProcesses.erase(id);
    if (self->links.erase(id) > 0) {
      self->publish();
    }
    if (auto stream = self->streams.find(id); stream != self->streams.end()) {
      unbindNode(stream->second->nodeHook, stream->second->proxy);
      self->streams.erase(stream);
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

  static void onDeparture(void* data, std::uint64_t /*expirations*/) {
    auto* self = static_cast<Connection*>(data);
    self->departed.clear();
    self->publish();
  }

  void bindSink(std::uint32_t id, const spa_dict* props) {
    auto sink = std::make_unique<Sink>();
    sink->connection = this;
    sink->globalId = id;
    sink->state.name = textOf(props, PW_KEY_NODE_NAME);
    sink->state.description = textOf(props, PW_KEY_NODE_DESCRIPTION);
    sink->state.id = id;
    std::uint32_t params[] = {SPA_PARAM_EnumFormat, SPA_PARAM_Format, SPA_PARAM_Props};
    sink->proxy = bindNode(registry, id, sink->nodeHook, kNodeEvents, sink.get(), params);
    if (sink->proxy == nullptr) {
      return;
    }
    sinks[id] = std::move(sink);
    sync();
  }

  /// The server's word on the client's process (from its socket), else the client's own.
  void clientAppeared(std::uint32_t id, const spa_dict* props) {
    std::string process = textOf(props, PW_KEY_SEC_PID);
    if (process.empty()) {
      process = textOf(props, PW_KEY_APP_PROCESS_ID);
    }
    if (const std::uint32_t pid = numberOf(process.c_str()); pid != 0) {
      clientProcesses[id] = pid;
      publish();
    }
  }

  /// Its client comes with the node's own properties, not the registry's.
  void bindStream(std::uint32_t id) {
    auto stream = std::make_unique<Stream>();
    stream->connection = this;
    stream->state.id = id;
    std::uint32_t params[] = {SPA_PARAM_Format, SPA_PARAM_Props};
    stream->proxy = bindNode(registry, id, stream->nodeHook, kStreamEvents, stream.get(), params);
    if (stream->proxy == nullptr) {
      return;
    }
    streams[id] = std::move(stream);
  }

  static void onStreamInfo(void* data, const pw_node_info* info) {
    auto* stream = static_cast<Stream*>(data);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PROPS) != 0) {
      const std::string process = textOf(info->props, PW_KEY_APP_PROCESS_ID);
      stream->state.processId = numberOf(process.c_str());
      const std::string client = textOf(info->props, PW_KEY_CLIENT_ID);
      stream->clientId = client.empty() ? SPA_ID_INVALID : numberOf(client.c_str());
      stream->state.applicationName = textOf(info->props, PW_KEY_APP_NAME);
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PARAMS) != 0) {
      for (std::uint32_t i = 0; i < info->n_params; ++i) {
        if (info->params[i].id == SPA_PARAM_Format &&
            (info->params[i].flags & SPA_PARAM_INFO_READ) == 0) {
          stream->state.format.reset();  // not negotiated (yet, or any more)
        }
      }
    }
    stream->connection->publish();
  }

  static void onStreamParam(void* data, int /*seq*/, std::uint32_t id, std::uint32_t /*index*/,
                            std::uint32_t /*next*/, const spa_pod* param) {
    auto* stream = static_cast<Stream*>(data);
    if (id == SPA_PARAM_Format) {
      if (auto format = pipewire::runningFormatOf(param)) {
        stream->state.format = *format;
        stream->connection->publish();
      }
    } else if (id == SPA_PARAM_Props) {
      if (auto volume = pipewire::volumeOf(param)) {
        stream->state.volume = *std::move(volume);
        stream->connection->publish();
      }
    }
  }

  void bindMetadata(Metadata& metadata, std::uint32_t id) {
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

  static void onNodeInfo(void* data, const pw_node_info* info) {
    auto* sink = static_cast<Sink*>(data);
    if ((info->change_mask & PW_NODE_CHANGE_MASK_PARAMS) != 0) {
      for (std::uint32_t i = 0; i < info->n_params; ++i) {
        if (info->params[i].id == SPA_PARAM_Format) {
          sink->formatChanged((info->params[i].flags & SPA_PARAM_INFO_READ) != 0);
        }
      }
    }
    if ((info->change_mask & PW_NODE_CHANGE_MASK_STATE) != 0) {
      sink->nodeState = info->state;
      // A node back from an error keeps its params' flags, so none is sent: ask.
      if (info->state >= PW_NODE_STATE_IDLE && sink->formatPresent) {
        pw_node_enum_params(sink->node(), 0, SPA_PARAM_Format, 0, 1, nullptr);
      }
    }
  }

  static void onNodeParam(void* data, int /*seq*/, std::uint32_t id, std::uint32_t index,
                          std::uint32_t /*next*/, const spa_pod* param) {
    auto* sink = static_cast<Sink*>(data);
    Connection& connection = *sink->connection;
    switch (id) {
      case SPA_PARAM_Format:
        if (auto format = pipewire::runningFormatOf(param)) {
          sink->state.format = *format;
          sink->state.running = true;
          sink->formatPresent = true;
          connection.publish();
        }
        break;
      case SPA_PARAM_EnumFormat:
        if (index == 0) {
          sink->offered = {};
        }
        if (auto offered = pipewire::offeredFormatOf(param)) {
          sink->offered = *std::move(offered);
          sink->adoptChoosableFormats();
          connection.publish();
        }
        break;
      case SPA_PARAM_Props:
        if (auto setting = pipewire::audioFormatSettingOf(param)) {
          sink->audioFormatSetting = std::move(setting);
          sink->adoptChoosableFormats();
          connection.publish();
        }
        if (auto volume = pipewire::volumeOf(param)) {
          sink->state.volume = *std::move(volume);
          connection.publish();
        }
        break;
      default:
        break;
    }
  }

  static int onProperty(void* data, std::uint32_t subject, const char* key, const char* /*type*/,
                        const char* value) {
    auto* self = static_cast<Connection*>(data);
    if (subject != PW_ID_CORE || key == nullptr) {
      return 0;
    }
    const std::string_view name = key;
    if (name == "default.audio.sink") {
      self->defaultSinkName.reset();
      if (value != nullptr) {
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
      self->allowedRates = numbersOf(value != nullptr ? value : "");
    } else {
      return 0;
    }
    self->publish();
    return 0;
  }
};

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

const pw_node_events PipeWireGraph::Connection::kStreamEvents = [] {
  pw_node_events events{};
  events.version = PW_VERSION_NODE_EVENTS;
  events.info = &Connection::onStreamInfo;
  events.param = &Connection::onStreamParam;
  return events;
}();

const pw_metadata_events PipeWireGraph::Connection::kMetadataEvents = [] {
  pw_metadata_events events{};
  events.version = PW_VERSION_METADATA_EVENTS;
  events.property = &Connection::onProperty;
  return events;
}();

PipeWireGraph::PipeWireGraph() = default;

std::shared_ptr<PipeWireGraph> PipeWireGraph::connect(std::chrono::milliseconds timeout) {
  pw_init(nullptr, nullptr);
  std::shared_ptr<PipeWireGraph> graph(new PipeWireGraph());
  graph->loop_ = pw_thread_loop_new("quorvane-pw", nullptr);
  auto& connection = *(graph->connection_ = std::make_unique<Connection>(*graph));
  pw_loop* loop = pw_thread_loop_get_loop(graph->loop_);
  connection.context = pw_context_new(loop, nullptr, 0);
  connection.graceTimer = pw_loop_add_timer(loop, &Connection::onGrace, &connection);
  connection.departureTimer = pw_loop_add_timer(loop, &Connection::onDeparture, &connection);
  connection.retryTimer = pw_loop_add_timer(loop, &Connection::onRetry, &connection);
  pw_thread_loop_lock(graph->loop_);
  pw_thread_loop_start(graph->loop_);
  bool connected = connection.open();
  if (connected) {
    timespec deadline{};
    pw_thread_loop_get_time(graph->loop_, &deadline,
                            std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    // Until the round trips after every bind are answered: the graph is read whole.
    while (!(connection.connected && connection.pendingSync >= 0 && connection.defaultRate != 0)) {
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

PipeWireGraph::~PipeWireGraph() {
  if (loop_ == nullptr) {
    return;
  }
  pw_thread_loop_lock(loop_);
  connection_->flush();
  connection_->close();
  pw_thread_loop_unlock(loop_);
  pw_thread_loop_stop(loop_);
  pw_loop* loop = pw_thread_loop_get_loop(loop_);
  pw_loop_destroy_source(loop, connection_->graceTimer);
  pw_loop_destroy_source(loop, connection_->departureTimer);
  pw_loop_destroy_source(loop, connection_->retryTimer);
  pw_context_destroy(connection_->context);
  pw_thread_loop_destroy(loop_);
  pw_deinit();
}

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
    if (state_ == state) {
      return;
    }
    state_ = state;
  }
  observers_->deliver(state);
}

bool PipeWireGraph::forceRate(std::uint32_t rate) {
  const LoopLock lock(loop_);
  return connection_->writeForcedRate(rate) >= 0;
}

bool PipeWireGraph::setSinkFormat(const std::string& sinkName, std::uint32_t rate,
                                  std::uint32_t bits) {
  const LoopLock lock(loop_);
  return connection_->setSinkFormat(sinkName, rate, bits);
}

}  // namespace quorvane
