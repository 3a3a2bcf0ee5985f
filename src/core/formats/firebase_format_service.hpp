#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/formats/audio_format_cache.hpp"
#include "core/formats/format_hints.hpp"
#include "core/formats/track_format.hpp"
#include "ports/console.hpp"
#include "ports/document_database.hpp"
#include "ports/logger.hpp"
#include "runtime/scheduler.hpp"

namespace quorvane {

/// Shares learnt track formats between users through the "trackFormats" collection: one
/// document per track key, which publishes the format most listeners voted for (see
/// VoteTally). A report is this listener's vote: kept in "trackFormats/KEY/votes/LISTENER",
/// counted once however often it is made, moved when this listener learns another format;
/// it is read and written in one transaction with the track's tally and the listener's own
/// "listeners/LISTENER" (the time and track of its last report), so that the database's
/// rules can hold every listener to one vote, one track per commit and one report per
/// kReportInterval. Reports wait their turn in a queue (a track's latest format only), and
/// one that met an outage is tried again later. Prefetches keep a found format as a hint
/// (FormatHints), apart from the formats learnt here: what others voted prepares the
/// device, and teaches nothing. Without a database sharing is off.
class FirebaseFormatService : public std::enable_shared_from_this<FirebaseFormatService> {
 public:
  // NOLINTNEXTLINE(readability-identifier-naming): the name every caller knows it by.
  static constexpr const char* collectionName = "trackFormats";
  static constexpr const char* kVotes = "votes";
  static constexpr const char* kListeners = "listeners";
  /// A listener's reports are this far apart at least (the rules' bound is 10 s).
  static constexpr auto kReportInterval = std::chrono::seconds(11);
  /// A listener's vote for a track moves once a day at most (the rules' bound), but for a
  /// rate voted alone that the listener now knows the depth of.
  static constexpr auto kVoteChangeInterval = std::chrono::hours(24);
  /// After an outage the queue waits this long, twice as long after each further one, up
  /// to kLongestRetryPause.
  static constexpr auto kFirstRetryPause = std::chrono::seconds(10);
  static constexpr auto kLongestRetryPause = std::chrono::minutes(5);
  /// Past this many tracks waiting, the oldest report goes.
  static constexpr std::size_t kMostQueuedReports = 1000;

  using PrefetchCompletion = std::function<void(std::uint32_t bitDepth, double sampleRate)>;

  /// `database` may be empty: sharing is then off and the system log says so once.
  static std::shared_ptr<FirebaseFormatService> create(std::shared_ptr<DocumentDatabase> database,
                                                       std::shared_ptr<AudioFormatCache> localCache,
                                                       Scheduler& scheduler,
                                                       std::shared_ptr<Console> console,
                                                       std::shared_ptr<SystemLog> systemLog);

  /// The process-wide instance over the installed platform, created on first use by the composition
  /// root.
  static const std::shared_ptr<FirebaseFormatService>& shared();

  /// Hands the key's format to `completion`: at once from the local cache or the hints, else
  /// once the database has it (and it is then a hint). Nothing happens for an empty key or
  /// one with a slash.
  void prefetchFormat(const std::string& key, const std::optional<std::string>& trackName,
                      PrefetchCompletion completion = {});
  /// The same for a track cached under `key` and shared under `sharedKey`: the database is
  /// asked for `sharedKey` (not at all without one), and what it has is hinted under `key`
  /// when `usableRate` (none: any standard rate) takes its rate, else ignored with a line.
  void prefetchFormat(const std::string& key, const std::optional<std::string>& sharedKey,
                      const std::optional<std::string>& trackName,
                      PrefetchCompletion completion = {},
                      std::function<bool(double sampleRate)> usableRate = {});
  /// Reports a learnt format (a depth of 0: the rate alone) as this listener's vote; returns
  /// at once, the report queued.
  void reportFormat(const std::string& key, std::int64_t bitDepth, double sampleRate);

  [[nodiscard]] bool isSharing() const { return database_ != nullptr; }
  /// What the database said of the tracks prefetched.
  [[nodiscard]] const std::shared_ptr<FormatHints>& hints() const { return hints_; }
  /// Reports sent and not yet answered: what is lost if the program ends now.
  [[nodiscard]] int pendingReports() const { return pendingReports_->load(); }
  /// Reports waiting their turn (main executor only).
  [[nodiscard]] std::size_t queuedReports() const { return queue_.size(); }

 private:
  struct QueuedReport {
    std::string key;
    std::string code;
  };
  /// What a report's transaction found, for its answer.
  enum class Outcome { notRead, voted, alreadyCounted, notMoved };

  FirebaseFormatService(std::shared_ptr<DocumentDatabase> database,
                        std::shared_ptr<AudioFormatCache> localCache, Scheduler& scheduler,
                        std::shared_ptr<Console> console, std::shared_ptr<SystemLog> systemLog);

  /// Sends the queue's first report when its turn came, else makes sure it is sent then.
  void sendNextReport();
  void sendReport(QueuedReport report);
  void reported(const QueuedReport& report, Outcome outcome,
                const std::optional<DatabaseError>& error);
  /// The writes of this listener's vote for `report` over what the transaction read.
  [[nodiscard]] std::vector<DocumentWrite> voteWrites(const QueuedReport& report,
                                                      const std::vector<DocumentRead>& reads,
                                                      Outcome& outcome) const;

  std::shared_ptr<DocumentDatabase> database_;
  std::shared_ptr<AudioFormatCache> localCache_;
  std::shared_ptr<FormatHints> hints_ = std::make_shared<FormatHints>();
  Scheduler& scheduler_;
  std::shared_ptr<Console> console_;
  Logger logger_;
  std::deque<QueuedReport> queue_;
  bool sending_ = false;
  bool wakeUpPosted_ = false;
  std::chrono::system_clock::time_point nextReportAt_{};
  std::chrono::seconds retryPause_{0};
  std::shared_ptr<std::atomic<int>> pendingReports_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace quorvane
