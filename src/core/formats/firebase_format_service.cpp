/*
 * Looks up formats that listeners voted for and sends this listener's own votes, one transaction
 * at a time. A prefetch tries the local cache, then the hints, then the database, whose answer it
 * keeps as a hint. A report is queued by reportFormat, taken by sendNextReport, sent by
 * sendReport, turned into writes by voteWrites and settled by reported, which calls sendNextReport
 * again. The queue, sending_ and nextReportAt_ decide when the next one goes; they have no lock
 * and rely on the main executor, where the wake-ups run.
 */
#include "core/formats/firebase_format_service.hpp"

#include <algorithm>
#include <utility>

#include "core/formats/decimal_text.hpp"
#include "core/formats/format_quality.hpp"
#include "core/formats/plausible_format.hpp"
#include "core/formats/vote_tally.hpp"

namespace quorvane {
namespace {

// A slash separates the parts of a document path, so a key holding one would not name a single
// document.
bool isUsableKey(const std::string& key) {
  return !key.empty() && key.find('/') == std::string::npos;
}

}  // namespace

std::shared_ptr<FirebaseFormatService> FirebaseFormatService::create(
    std::shared_ptr<DocumentDatabase> database, std::shared_ptr<AudioFormatCache> localCache,
    Scheduler& scheduler, std::shared_ptr<Console> console, std::shared_ptr<SystemLog> systemLog) {
  // The callbacks rely on weak_from_this, so the object must be owned by a shared_ptr;
  // std::make_shared cannot reach the private constructor.
  return std::shared_ptr<FirebaseFormatService>(
      new FirebaseFormatService(std::move(database), std::move(localCache), scheduler,
                                std::move(console), std::move(systemLog)));
}

FirebaseFormatService::FirebaseFormatService(std::shared_ptr<DocumentDatabase> database,
                                             std::shared_ptr<AudioFormatCache> localCache,
                                             Scheduler& scheduler, std::shared_ptr<Console> console,
                                             std::shared_ptr<SystemLog> systemLog)
    : database_(std::move(database)),
      localCache_(std::move(localCache)),
      scheduler_(scheduler),
      console_(std::move(console)),
      logger_(std::move(systemLog), "FirebaseFormat") {
  logger_.info("FirebaseFormatService initialized");
  if (!database_) {
    logger_.info("No shared format database is configured; formats are not shared");
  }
}

void FirebaseFormatService::prefetchFormat(const std::string& key,
                                           const std::optional<std::string>& trackName,
                                           PrefetchCompletion completion) {
  prefetchFormat(key, key, trackName, std::move(completion));
}

void FirebaseFormatService::prefetchFormat(const std::string& key,
                                           const std::optional<std::string>& sharedKey,
                                           const std::optional<std::string>& trackName,
                                           PrefetchCompletion completion,
                                           std::function<bool(double sampleRate)> usableRate) {
  // Here and on the other paths that find no usable format, `completion` is not called at all, so
  // a caller must not wait for it.
  if (!isUsableKey(key)) {
    return;
  }
  const std::string name = trackName.value_or("Unknown");
  if (auto cached = localCache_->getFormat(key)) {
    console_->line("[Next] " + name + " already in cache");
    if (completion) {
      completion(cached->bitDepth, cached->sampleRate);
    }
    return;
  }
  if (auto hinted = hints_->get(key)) {
    console_->line("[Next] " + name + " already prefetched from firebase");
    if (completion) {
      completion(hinted->bitDepth, hinted->sampleRate);
    }
    return;
  }
  if (!database_ || !sharedKey || !isUsableKey(*sharedKey)) {
    return;
  }
  // The console and the hints are captured as shared pointers, so an answer can be handled after
  // the service is gone. The scheduler is captured by reference and must outlive the pending read.
  database_->getDocument(
      collectionName, *sharedKey,
      [weakSelf = weak_from_this(), console = console_, hints = hints_, &clock = scheduler_, key,
       name, completion = std::move(completion),
       usableRate = std::move(usableRate)](const DocumentRead& read) {
        if (read.error) {
          console->line("[Next] " + name + " firebase error");
          return;
        }
        const auto format =
            read.fields ? TrackFormat::fromFields(*read.fields, clock.now()) : std::nullopt;
        if (!format) {
          console->line("[Next] " + name + " not in firebase");
          return;
        }
        // This comes before the depth is narrowed to 32 bits below, so a depth that is no standard
        // format is refused at its full value.
        if (!isStandardSharedFormat(format->sampleRate, format->bitDepth)) {
          console->line("[Next] " + name +
                        " ignored from firebase: " + kilohertzText(format->sampleRate) + " kHz, " +
                        std::to_string(format->bitDepth) + " bit is no standard format");
          return;
        }
        if (usableRate && !usableRate(format->sampleRate)) {
          console->line("[Next] " + name + " ignored from firebase: the device does not offer " +
                        kilohertzText(format->sampleRate) + " kHz");
          return;
        }
        const auto bitDepth = static_cast<std::uint32_t>(format->bitDepth);
        // Without the service the hint is skipped, but the line is still written and `completion`
        // still called.
        if (weakSelf.lock()) {
          hints->put(key, {format->sampleRate, bitDepth});
        }
        console->line("[Next] " + name + " prefetched from firebase, " + std::to_string(bitDepth) +
                      " bit, " + kilohertzText(format->sampleRate) + " kHz");
        if (completion) {
          completion(bitDepth, format->sampleRate);
        }
      });
}

void FirebaseFormatService::reportFormat(const std::string& key, std::int64_t bitDepth,
                                         double sampleRate) {
  // What the database's rules refuse is not sent: an odd rate or depth.
  const auto code = VoteTally::codeOf(sampleRate, bitDepth);
  if (!isUsableKey(key) || !database_ || !code) {
    return;
  }
  // A track's latest format is the vote: one reported before and still waiting gives way.
  std::erase_if(queue_, [&key](const QueuedReport& queued) { return queued.key == key; });
  queue_.push_back({key, *code});
  // Each call adds at most one entry, so dropping one is enough: with 1000 waiting, a report for
  // another track pushes out the front one.
  if (queue_.size() > kMostQueuedReports) {
    queue_.pop_front();
  }
  sendNextReport();
}

void FirebaseFormatService::sendNextReport() {
  // Callers need not check anything first: while a report is out this does nothing, and its answer
  // calls here again.
  if (sending_ || queue_.empty()) {
    return;
  }
  const auto now = scheduler_.now();
  if (now < nextReportAt_) {
    // At most one wake-up is outstanding. It checks the time again when it runs, so one that comes
    // too early posts another for the rest of the wait.
    if (!wakeUpPosted_) {
      wakeUpPosted_ = true;
      scheduler_.main().postAfter(nextReportAt_ - now, [weakSelf = weak_from_this()] {
        if (const auto self = weakSelf.lock()) {
          // Cleared before the call below, which could otherwise not post a further wake-up and
          // would leave the queue waiting.
          self->wakeUpPosted_ = false;
          self->sendNextReport();
        }
      });
    }
    return;
  }
  QueuedReport report = std::move(queue_.front());
  queue_.pop_front();
  sendReport(std::move(report));
}

void FirebaseFormatService::sendReport(QueuedReport report) {
  // Set before the transaction starts: if the answer came within that call, setting it afterwards
  // would undo what reported cleared and block the queue.
  sending_ = true;
  pendingReports_->fetch_add(1);
  // The transaction may read again after contention; the outcome of its last read counts.
  auto outcome = std::make_shared<Outcome>(Outcome::notRead);
  std::weak_ptr<FirebaseFormatService> weakSelf = weak_from_this();
  // voteWrites relies on the order of these two paths: the track's tally first, this listener's
  // vote second.
  database_->runTransaction(
      {DocumentPath{{{collectionName, report.key}}},
       DocumentPath{{{collectionName, report.key}, {kVotes, DocumentPath::kListener}}}},
      [weakSelf, report, outcome](const std::vector<DocumentRead>& reads) {
        const auto self = weakSelf.lock();
        return self ? self->voteWrites(report, reads, *outcome) : std::vector<DocumentWrite>{};
      },
      [weakSelf, report, outcome,
       pending = pendingReports_](const std::optional<DatabaseError>& error) {
        // The counter is shared, so it is counted down even when the service is gone. It goes
        // first because reported may send the next report and count up again.
        pending->fetch_sub(1);
        if (const auto self = weakSelf.lock()) {
          self->reported(report, *outcome, error);
        }
      });
}

std::vector<DocumentWrite> FirebaseFormatService::voteWrites(const QueuedReport& report,
                                                             const std::vector<DocumentRead>& reads,
                                                             Outcome& outcome) const {
  const std::optional<DocumentFields>& track = reads.at(0).fields;
  const std::optional<DocumentFields>& vote = reads.at(1).fields;
  // Gives null when there is no vote document or it lacks the field. The default-made iterator is
  // never compared, since `vote` is tested first.
  const auto field = [&vote](const char* name) -> const DocumentValue* {
    const auto found = vote ? vote->find(name) : DocumentFields::const_iterator();
    return vote && found != vote->end() ? &found->second : nullptr;
  };
  const auto* previousCode = field("format") ? std::get_if<std::string>(field("format")) : nullptr;
  const std::optional<std::string> previous =
      previousCode ? std::optional(*previousCode) : std::nullopt;
  // Nothing is written for a repeated vote, so its "at" keeps the time of the last move and
  // repeating does not prolong the wait for the next one. With no previous vote this is never
  // equal.
  if (previous == report.code) {
    outcome = Outcome::alreadyCounted;
    return {};
  }
  const auto* votedAt = field("at") ? std::get_if<DocumentTimestamp>(field("at")) : nullptr;
  const auto tally = VoteTally::of(track).moved(previous, report.code);
  // A vote for 96 kHz alone may become 24 bit at 96 kHz at once, while a move from 24 to 16 bit
  // waits until 24 hours after the stored "at". A first vote, or one without a readable time, does
  // not wait.
  const bool toldMore = previous && *previous == VoteTally::rateAloneOf(report.code);
  if (!tally ||
      (previous && !toldMore && votedAt && scheduler_.now() < *votedAt + kVoteChangeInterval)) {
    outcome = Outcome::notMoved;
    return {};
  }
  outcome = Outcome::voted;
  // The tally here comes from the same read as the vote. If the transaction has to read again,
  // this function runs again on the new counts, so it changes nothing but `outcome`.
  return {
      {DocumentPath{{{kListeners, DocumentPath::kListener}}},
       {{"lastReport", RequestTime{}}, {"lastTrack", report.key}}},
      {DocumentPath{{{collectionName, report.key}, {kVotes, DocumentPath::kListener}}},
       {{"format", report.code}, {"at", RequestTime{}}}},
      {DocumentPath{{{collectionName, report.key}}}, tally->toFields()},
  };
}

void FirebaseFormatService::reported(const QueuedReport& report, Outcome outcome,
                                     const std::optional<DatabaseError>& error) {
  // Cleared on every answer, error or not; otherwise the sendNextReport at the end would return at
  // once and no report would go again.
  sending_ = false;
  const auto now = scheduler_.now();
  if (error && error->transient) {
    // Said once an outage begins; the report waits at the front, as long again each time.
    if (retryPause_.count() == 0 && outcome == Outcome::notRead) {
      logger_.error("Firebase fetch error: " + error->localizedDescription());
    }
    // Repeated outages give pauses of 10, 20, 40, 80, 160 and then 300 seconds, as 320 exceeds the
    // limit. Any answer that is not a transient error sets the pause back to 0.
    retryPause_ = retryPause_.count() == 0
                      ? std::chrono::seconds(kFirstRetryPause)
                      : std::min(retryPause_ * 2, std::chrono::seconds(kLongestRetryPause));
    nextReportAt_ = now + retryPause_;
    // A newer report for the same track may have been queued while this one was out; it holds the
    // later format, so this one is then dropped.
    if (std::none_of(queue_.begin(), queue_.end(),
                     [&report](const QueuedReport& queued) { return queued.key == report.key; })) {
      queue_.push_front(report);
    }
  } else {
    retryPause_ = std::chrono::seconds(0);
    if (error && outcome == Outcome::notRead) {
      logger_.error("Firebase fetch error: " + error->localizedDescription());
    }
    // A failed commit is neither logged nor tried again: the rules refused it.
    if (outcome == Outcome::voted) {
      // Only a report that tried to write starts the interval, even if its commit was refused. One
      // already counted or not moved lets the next go without this wait.
      nextReportAt_ = now + kReportInterval;
    }
  }
  // Sends the next report or posts the wake-up for it, so the queue moves on without another
  // reportFormat.
  sendNextReport();
}

}  // namespace quorvane
