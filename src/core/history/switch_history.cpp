/*
 * Takes in switches from any thread, holds those that need a verdict, then keeps, shows and logs
 * them in order. A record goes from `record` through `enqueue` into `waiting_`; `keepReady` passes
 * it to `keep`, which adds it to `records_` for the subscribers and to `pending_` for the log.
 * `writePending` empties `pending_` through the writer, so the mutex guards that list alone, while
 * the rest of the changing state stays on the main executor.
 */
#include "core/history/switch_history.hpp"

#include <algorithm>
#include <utility>

#include "core/history/switch_record_json.hpp"
#include "core/history/switch_summary.hpp"
#include "runtime/weak.hpp"

namespace quorvane {

std::shared_ptr<SwitchHistory> SwitchHistory::create(
    std::shared_ptr<SwitchLog> log, Scheduler& scheduler,
    std::shared_ptr<PlaybackVerdictSource> verdicts) {
  std::shared_ptr<SwitchHistory> history(
      new SwitchHistory(std::move(log), scheduler, std::move(verdicts)));
  // Not in the constructor: `weak_from_this` is empty until a shared_ptr owns the object.
  history->load();
  return history;
}

SwitchHistory::SwitchHistory(std::shared_ptr<SwitchLog> log, Scheduler& scheduler,
                             std::shared_ptr<PlaybackVerdictSource> verdicts)
    : log_(std::move(log)),
      scheduler_(scheduler),
      verdicts_(std::move(verdicts)),
      writer_(scheduler.utility(), [this] { return writePending(); }) {}

void SwitchHistory::load() {
  if (!log_) {
    return;
  }
  postWeakly(scheduler_.utility(), weak_from_this(), [](SwitchHistory& self) {
    SwitchLogRecords reading = switchRecordsOf(self.log_->read());
    postWeakly(self.scheduler_.main(), self.weak_from_this(),
               [stored = std::move(reading.records)](SwitchHistory& self) {
                 // What this run recorded before the log was read comes after it.
                 std::vector<SwitchRecord> kept = stored;
                 // Counted before the merge, since subscribers must drop just what they were
                 // shown. With 3 records shown and 200 read, the change says 3 dropped and 203
                 // added.
                 const std::size_t shown = self.records_.size();
                 kept.insert(kept.end(), std::make_move_iterator(self.records_.begin()),
                             std::make_move_iterator(self.records_.end()));
                 self.records_ = std::move(kept);
                 self.trimToBound();
                 self.publish(shown, self.records_.size());  // all of it anew
                 self.loaded_ = true;
                 self.writer_.markDirty();  // what was kept meanwhile
               });
  });
}

bool SwitchHistory::startsFollowedTrack(const SwitchRecord& record) {
  return record.reason == SwitchReason::cacheHit || record.reason == SwitchReason::fileHeader ||
         record.reason == SwitchReason::albumInference ||
         record.reason == SwitchReason::playerStream || record.reason == SwitchReason::sharedHint ||
         record.reason == SwitchReason::noSwitch;
}

void SwitchHistory::record(SwitchRecord record) {
  postWeakly(scheduler_.main(), weak_from_this(),
             [record = std::move(record)](SwitchHistory& self) { self.enqueue(record); });
}

void SwitchHistory::enqueue(SwitchRecord record) {
  const bool awaitsVerdict = verdicts_ && startsFollowedTrack(record) && !record.failure;
  // A switch that needs no verdict enters as weighed already, but still queues behind those that
  // wait.
  waiting_.push_back(Waiting{std::move(record), !awaitsVerdict});
  if (awaitsVerdict) {
    // Every wait is as long: the one that ends is the oldest's.
    postAfterWeakly(scheduler_.main(), kVerdictDelay, weak_from_this(),
                    [](SwitchHistory& self) { self.weighOldestUnweighed(); });
  }
  keepReady();
}

void SwitchHistory::weigh(Waiting& waiting) const {
  // Without a verdict `bitPerfect` stays as it was, yet the switch counts as weighed, or it would
  // hold up all those behind it.
  if (const auto verdict = verdicts_->currentVerdict()) {
    waiting.record.bitPerfect = verdict->bitPerfect();
  }
  waiting.weighed = true;
}

void SwitchHistory::weighOldestUnweighed() {
  const auto found = std::find_if(waiting_.begin(), waiting_.end(),
                                  [](const Waiting& waiting) { return !waiting.weighed; });
  if (found != waiting_.end()) {
    weigh(*found);
  }
  keepReady();
}

void SwitchHistory::keepReady() {
  // Stops at the first switch still unweighed. With A waiting, B ready and C waiting, A's verdict
  // lets A and B go, and C stays.
  while (!waiting_.empty() && waiting_.front().weighed) {
    keep(std::move(waiting_.front().record));
    waiting_.pop_front();
  }
}

void SwitchHistory::flush() {
  for (auto& waiting : waiting_) {
    if (!waiting.weighed) {
      weigh(waiting);
    }
  }
  keepReady();
  // Marked here too because `keep` marks nothing before the log was read, and those records are to
  // be written as well.
  writer_.markDirty();
  writer_.flush();
}

void SwitchHistory::keep(SwitchRecord record) {
  if (log_) {
    {
      std::lock_guard lock(pendingMutex_);
      pending_.push_back(record);
    }
    // Not before the log was read: the read would find this run's switches a second time.
    if (loaded_) {
      writer_.markDirty();
    }
  }
  records_.push_back(std::move(record));
  // Trimming takes from the front, so the record just added is still the last one when it is
  // published.
  publish(trimToBound(), 1);
}

std::size_t SwitchHistory::trimToBound() {
  if (records_.size() <= kMostRecords) {
    return 0;
  }
  // Goes down to 9,900 and not just to the bound: at 10,001 records 101 go, and the next trim
  // comes only after 101 more. Erasing from the front of a vector moves all that remain, so it is
  // not done for each record.
  const std::size_t excess = records_.size() - (kMostRecords - kMostRecords / 100);
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(excess));
  return excess;
}

bool SwitchHistory::writePending() {
  std::vector<SwitchRecord> batch;
  {
    std::lock_guard lock(pendingMutex_);
    // Swapped out under the lock so that the appends run without it and `keep` does not wait for
    // the log.
    batch.swap(pending_);
  }
  for (const auto& record : batch) {
    log_->append(
        switchRecordJson(record));  // one the log cannot take is logged there, and not tried again
  }
  return true;
}

void SwitchHistory::publish(std::size_t dropped, std::size_t added) {
  if (subscribers_->size() == 0) {
    return;  // a hidden window costs nothing
  }
  subscribers_->deliver(
      SwitchHistoryChange{dropped,
                          std::vector<SwitchRecord>(
                              records_.end() - static_cast<std::ptrdiff_t>(added), records_.end()),
                          SwitchSummary::of(records_).lines()});
}

Publisher<SwitchHistoryChange> SwitchHistory::changes() const {
  return Publisher<SwitchHistoryChange>(
      [weakSelf = weak_from_this()](Sink<SwitchHistoryChange> receive) {
        const auto self = weakSelf.lock();
        if (!self) {
          return Subscription();
        }
        // The new subscriber gets the full list before it is added, so that later changes, which
        // tell only what went and came, have a base to apply to.
        receive(SwitchHistoryChange{0, self->records_, SwitchSummary::of(self->records_).lines()});
        return self->subscribers_->add(std::move(receive));
      });
}

}  // namespace quorvane
