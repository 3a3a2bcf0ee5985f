#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "ports/playback_verdict.hpp"
#include "ports/switch_history_model.hpp"
#include "ports/switch_log.hpp"
#include "runtime/publisher.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscriber_list.hpp"
#include "runtime/write_behind.hpp"

namespace quorvane {

/// Every switch of the output device's format, kept in the switch log and shown to the
/// interface with its figures.
///
/// Its state lives on the main executor: `record()` hops there from any thread, and the
/// log is read and written on the utility queue, one append after the other. Switches are
/// kept in the order they were recorded: one recorded after a switch that waits for its
/// verdict waits behind it. A switch that starts a followed player's
/// track waits `kVerdictDelay` there for the verdict on how the track reaches the device.
class SwitchHistory final : public SwitchHistoryModel,
                            public std::enable_shared_from_this<SwitchHistory> {
 public:
  /// How long after the music resumes its verdict is taken: the player's stream reopens at
  /// the new rate within a few hundred milliseconds.
  static constexpr Duration kVerdictDelay = std::chrono::milliseconds(1500);
  /// The most switches kept in memory and shown: about what the log keeps (two files of
  /// 1 MiB). Past it the oldest go, a hundredth at a time, as the log lets them go.
  static constexpr std::size_t kMostRecords = 10'000;

  /// A history over `log` (none: kept for this run only), with the verdicts of `verdicts`
  /// where there are some. The log is read at once, on the utility queue.
  static std::shared_ptr<SwitchHistory> create(
      std::shared_ptr<SwitchLog> log, Scheduler& scheduler,
      std::shared_ptr<PlaybackVerdictSource> verdicts = nullptr);
  /// The process-wide history over the installed platform, created on first use by the composition
  /// root.
  static const std::shared_ptr<SwitchHistory>& shared();

  /// Keeps `record`. From any thread.
  void record(SwitchRecord record);
  /// Keeps the switches still waiting for their verdict, with the verdict now, and writes
  /// every switch kept to the log. On the main executor, or once nothing runs any more.
  void flush();

  [[nodiscard]] Publisher<SwitchHistoryChange> changes() const override;
  /// The records kept so far, oldest first. On the main executor.
  [[nodiscard]] const std::vector<SwitchRecord>& records() const { return records_; }

 private:
  SwitchHistory(std::shared_ptr<SwitchLog> log, Scheduler& scheduler,
                std::shared_ptr<PlaybackVerdictSource> verdicts);

  /// A recorded switch on its way to be kept.
  struct Waiting {
    SwitchRecord record;
    bool weighed = false;
  };

  void load();
  void enqueue(SwitchRecord record);
  void weigh(Waiting& waiting) const;
  void weighOldestUnweighed();
  void keepReady();
  void keep(SwitchRecord record);
  /// Lets the oldest records go while more than kMostRecords are kept; how many went.
  std::size_t trimToBound();
  /// Tells the subscribers, where there are some, that `dropped` of the oldest went and the
  /// last `added` records came.
  void publish(std::size_t dropped, std::size_t added);
  /// Appends the records waiting for the log, in the order they were kept.
  bool writePending();
  [[nodiscard]] static bool startsFollowedTrack(const SwitchRecord& record);

  std::shared_ptr<SwitchLog> log_;
  Scheduler& scheduler_;
  std::shared_ptr<PlaybackVerdictSource> verdicts_;
  std::shared_ptr<SubscriberList<SwitchHistoryChange>> subscribers_ =
      std::make_shared<SubscriberList<SwitchHistoryChange>>();
  // On the main executor.
  std::vector<SwitchRecord> records_;
  std::deque<Waiting> waiting_;
  /// The log has been read: from now on what is kept is written.
  bool loaded_ = false;
  // Kept, not yet in the log; never held while the log writes.
  std::mutex pendingMutex_;
  std::vector<SwitchRecord> pending_;
  /// Last: it writes what is pending as it goes, while the log is still there.
  WriteBehind writer_;
};

}  // namespace quorvane
