/*
 * Keeps the switch records in memory and in a log, and publishes them with their summary lines as
 * one view. The stored records are read on the utility executor and joined on the main one, where
 * records_ is changed and published. New records pass from record() to keep(), which also queues
 * them in pending_ for writePending() to append to the log. Posted work carries weak references,
 * so waiting work does not keep the history alive.
 */
#include "history/switch_history.hpp"

#include <algorithm>
#include <utility>

#include "history/switch_summary.hpp"
#include "platform/platform.hpp"
#include "runtime/weak.hpp"

namespace quorvane {

std::shared_ptr<SwitchHistory> SwitchHistory::create(
    std::shared_ptr<SwitchLog> log, Scheduler& scheduler,
    std::shared_ptr<PlaybackVerdictSource> verdicts) {
  std::shared_ptr<SwitchHistory> history(
      new SwitchHistory(std::move(log), scheduler, std::move(verdicts)));
  // load() uses weak_from_this(), which is empty until a shared_ptr owns the object, so it cannot
  // run in the constructor.
  history->load();
  return history;
}

const std::shared_ptr<SwitchHistory>& SwitchHistory::shared() {
  static const std::shared_ptr<SwitchHistory> instance = [] {
    const Platform& platform = Platform::current();
    return create(platform.switchLog, *platform.scheduler, platform.playbackVerdict);
  }();
  return instance;
}

SwitchHistory::SwitchHistory(std::shared_ptr<SwitchLog> log, Scheduler& scheduler,
                             std::shared_ptr<PlaybackVerdictSource> verdicts)
    : log_(std::move(log)),
      scheduler_(scheduler),
      verdicts_(std::move(verdicts)),
      writer_(scheduler.utility(), [this] { return writePending(); }) {
  view_.set(SwitchHistoryView{{}, SwitchSummary::of({}).lines()});
}

void SwitchHistory::load() {
  if (!log_) {
    return;
  }
  postWeakly(scheduler_.utility(), weak_from_this(), [](SwitchHistory& self) {
    SwitchLog::Reading reading = self.log_->read();
    // Back to the main executor, because records_ has no lock and is changed only there.
    postWeakly(self.scheduler_.main(), self.weak_from_this(),
               [stored = std::move(reading.records)](SwitchHistory& self) {
                 // What this run recorded before the log was read comes after it.
                 std::vector<SwitchRecord> kept = stored;
                 kept.insert(kept.end(), std::make_move_iterator(self.records_.begin()),
                             std::make_move_iterator(self.records_.end()));
                 self.records_ = std::move(kept);
                 self.publish();
               });
  });
}

bool SwitchHistory::startsFollowedTrack(const SwitchRecord& record) {
  return record.reason == SwitchReason::cacheHit || record.reason == SwitchReason::fileHeader ||
         record.reason == SwitchReason::albumInference;
}

void SwitchHistory::record(SwitchRecord record) {
  // Such a record waits kVerdictDelay and takes bitPerfect from the verdict current then; with no
  // verdict it keeps the value it came with. A record that does not wait can therefore enter
  // records_ ahead of one made earlier.
  if (verdicts_ && startsFollowedTrack(record) && !record.failure) {
    postAfterWeakly(scheduler_.main(), kVerdictDelay, weak_from_this(),
                    [record = std::move(record)](SwitchHistory& self) {
                      SwitchRecord weighed = record;
                      if (const auto verdict = self.verdicts_->currentVerdict()) {
                        weighed.bitPerfect = verdict->bitPerfect();
                      }
                      self.keep(std::move(weighed));
                    });
    return;
  }
  postWeakly(scheduler_.main(), weak_from_this(),
             [record = std::move(record)](SwitchHistory& self) { self.keep(record); });
}

void SwitchHistory::keep(SwitchRecord record) {
  if (log_) {
    {
      // The lock covers pending_ alone, which writePending() empties for the writer. The record
      // goes in before markDirty(), so the write asked for finds it.
      std::lock_guard lock(pendingMutex_);
      pending_.push_back(record);
    }
    writer_.markDirty();
  }
  records_.push_back(std::move(record));
  publish();
}

bool SwitchHistory::writePending() {
  std::vector<SwitchRecord> batch;
  {
    std::lock_guard lock(pendingMutex_);
    // Swapping takes the whole batch and leaves pending_ empty, so keep() never waits for the lock
    // while the log is appended to.
    batch.swap(pending_);
  }
  for (const auto& record : batch) {
    log_->append(record);  // one the log cannot take is logged there, and not tried again
  }
  return true;
}

void SwitchHistory::publish() {
  view_.set(SwitchHistoryView{records_, SwitchSummary::of(records_).lines()});
}

Publisher<SwitchHistoryView> SwitchHistory::history() const {
  return view_.publisher();
}

}  // namespace quorvane
