#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "adapters/linux/pipewire/audio_graph.hpp"
#include "adapters/linux/pipewire/forced_device_record.hpp"
#include "runtime/subscriber_list.hpp"
#include "runtime/thread_pool_executor.hpp"

struct pw_thread_loop;

namespace quorvane {

/// The PipeWire graph of this session, followed on a thread loop of its own. The binding is
/// thin: it hands what the registry, the nodes and the metadata say to a GraphModel, which
/// makes the graph's state of it, and writes what it is asked to. Calls from other threads
/// take the loop's lock; the loop's callbacks only update the model and publish its state
/// (under a lock of its own, taken after the loop's). When the daemon goes away the state says
/// so and the loop reconnects with back-off.
class PipeWireGraph final : public AudioGraph {
 public:
  /// Where what the graph changes is recorded until it is put back.
  struct ChangeRecord {
    /// The record's file: each new change is recorded there before it is made, and put back
    /// by `restore` (also what an earlier run recorded and left). None: this run's changes
    /// are kept in memory.
    std::optional<std::filesystem::path> file;
    /// Set where no record could be kept safely (no private directory for it): then nothing
    /// is changed, since a change that cannot be recorded could not be put back after a
    /// crash. Why, in words.
    std::optional<std::string> refusal;
  };

  /// Connects and reads the graph once; none when no PipeWire answers within `timeout`.
  static std::shared_ptr<PipeWireGraph> connect(std::chrono::milliseconds timeout,
                                                ChangeRecord record = {});
  ~PipeWireGraph() override;
  PipeWireGraph(const PipeWireGraph&) = delete;
  PipeWireGraph& operator=(const PipeWireGraph&) = delete;

  [[nodiscard]] GraphState state() const override;
  [[nodiscard]] Subscription observe(Changed changed) override;
  bool forceRate(std::uint32_t rate) override;
  /// Sets the sink's "audio.format" and suspends it so that it renegotiates; sinks without
  /// that setting (PipeWire's null sink) refuse.
  bool setSinkFormat(const std::string& sinkName, std::uint32_t rate, std::uint32_t bits) override;
  bool restore() override;

  /// Whether an earlier run left changes recorded that it did not put back.
  [[nodiscard]] bool hasLeftovers() const;
  /// Whether the record an earlier run left is damaged: `restore` then only lets the clock go.
  [[nodiscard]] bool leftoversDamaged() const;
  /// The clock rate this program last forced, as the record (a running Quorvane's, or an
  /// earlier run's) says; 0 where it forced none.
  [[nodiscard]] std::uint32_t recordedForcedRate() const;

  /// What the loop thread works on; its own file, as it speaks libpipewire.
  struct Connection;

 private:
  PipeWireGraph();
  /// Called by the loop thread with the state changed under the state lock.
  void publish(const GraphState& state);
  /// Asks the system of the processes `pids` off the loop thread (it reads files), and hands
  /// the answers to the model under the loop's lock.
  void lookUpProcesses(std::vector<std::int64_t> pids);
  /// Records `change` before it is made: a setting new to the record with what it holds now,
  /// and each with the value written (the record is read first: a command, or an earlier
  /// run, may have written it). Not under the loop's lock: it writes a file.
  void recordBefore(const ForcedDeviceRecord::Contents& change);
  /// The clock's forced rate now, under the loop's lock.
  [[nodiscard]] std::uint32_t forcedRateNow() const;
  /// What the record holds, or this run's changes where there is no record file.
  [[nodiscard]] ForcedDeviceRecord::Contents recordedChanges() const;

  pw_thread_loop* loop_ = nullptr;
  std::unique_ptr<Connection> connection_;
  mutable std::mutex stateMutex_;
  GraphState state_;
  std::shared_ptr<SubscriberList<GraphState>> observers_ =
      std::make_shared<SubscriberList<GraphState>>();
  /// Where processes are looked up; shut down first, as its work takes the loop's lock.
  ThreadPoolExecutor lookups_{"quorvane-pw-processes", 1};
  std::optional<ForcedDeviceRecord> record_;
  bool changesRefused_ = false;
  mutable std::mutex recordMutex_;
  ForcedDeviceRecord::Contents recorded_;

  friend struct Connection;
};

}  // namespace quorvane
