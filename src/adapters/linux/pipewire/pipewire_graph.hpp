#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "adapters/linux/pipewire/audio_graph.hpp"
#include "runtime/subscriber_list.hpp"

struct pw_thread_loop;

namespace quorvane {

/// The PipeWire graph of this session, followed on a thread loop of its own: the sinks (their
/// names, running formats, offered rates), the programs' output streams (their processes and
/// formats), the default sink from the "default" metadata and the clock from the "settings"
/// metadata. Calls from other threads take the loop's lock;
/// the loop's callbacks only update the state copy (under a lock of its own, taken after the
/// loop's) and hand it to the change callback. When the daemon goes away the state says so
/// and the loop reconnects with back-off.
class PipeWireGraph final : public AudioGraph {
 public:
  /// Connects and reads the graph once; none when no PipeWire answers within `timeout`.
  static std::shared_ptr<PipeWireGraph> connect(std::chrono::milliseconds timeout);
  ~PipeWireGraph() override;
  PipeWireGraph(const PipeWireGraph&) = delete;
  PipeWireGraph& operator=(const PipeWireGraph&) = delete;

  [[nodiscard]] GraphState state() const override;
  [[nodiscard]] Subscription observe(Changed changed) override;
  bool forceRate(std::uint32_t rate) override;
  /// Sets the sink's "audio.format" and suspends it so that it renegotiates; sinks without
  /// that setting (PipeWire's null sink) refuse.
  bool setSinkFormat(const std::string& sinkName, std::uint32_t rate, std::uint32_t bits) override;

  /// What the loop thread works on; its own file, as it speaks libpipewire.
  struct Connection;

 private:
  PipeWireGraph();
  /// Called by the loop thread with the state changed under the state lock.
  void publish(const GraphState& state);

  pw_thread_loop* loop_ = nullptr;
  std::unique_ptr<Connection> connection_;
  mutable std::mutex stateMutex_;
  GraphState state_;
  std::shared_ptr<SubscriberList<GraphState>> observers_ =
      std::make_shared<SubscriberList<GraphState>>();

  friend struct Connection;
};

}  // namespace quorvane
