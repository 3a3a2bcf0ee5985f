#pragma once

#include <atomic>
#include <cstdint>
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
/// document per track key. Reports are voted on (same raises the count, higher replaces at
/// once, lower replaces only after three lower reports in a row from this instance), each
/// report read and written in one transaction so concurrent reporters lose no count.
/// Prefetches keep a found format as a hint (FormatHints), apart from the formats learnt
/// here: what anyone may write prepares the device, and teaches nothing. Without a database
/// sharing is off.
class FirebaseFormatService : public std::enable_shared_from_this<FirebaseFormatService> {
 public:
  // NOLINTNEXTLINE(readability-identifier-naming): the name every caller knows it by.
  static constexpr const char* collectionName = "trackFormats";

  using PrefetchCompletion = std::function<void(std::uint32_t bitDepth, double sampleRate)>;

  /// `database` may be empty: sharing is then off and the system log says so once.
  static std::shared_ptr<FirebaseFormatService> create(std::shared_ptr<DocumentDatabase> database,
                                                       std::shared_ptr<AudioFormatCache> localCache,
                                                       const Scheduler& scheduler,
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
  /// Reports a learnt format; returns at once.
  void reportFormat(const std::string& key, std::int64_t bitDepth, double sampleRate);

  [[nodiscard]] bool isSharing() const { return database_ != nullptr; }
  /// What the database said of the tracks prefetched.
  [[nodiscard]] const std::shared_ptr<FormatHints>& hints() const { return hints_; }
  /// Reports sent and not yet answered: what is lost if the program ends now.
  [[nodiscard]] int pendingReports() const { return pendingReports_->load(); }
  /// Consecutive lower reports seen for `key` (main executor only).
  [[nodiscard]] int lowerQualityCount(const std::string& key) const;
  /// How many tracks have a count above 0 kept: the others take no room.
  [[nodiscard]] std::size_t lowerQualityCountsKept() const { return lowerQualityCount_.size(); }

 private:
  /// What one report decided about the document it read.
  struct ReportDecision {
    std::optional<DocumentFields> write;
    std::optional<int> lowerCount;
  };

  FirebaseFormatService(std::shared_ptr<DocumentDatabase> database,
                        std::shared_ptr<AudioFormatCache> localCache, const Scheduler& scheduler,
                        std::shared_ptr<Console> console, std::shared_ptr<SystemLog> systemLog);

  [[nodiscard]] ReportDecision decideReport(const std::string& key, const DocumentRead& read,
                                            std::int64_t bitDepth, double sampleRate) const;
  [[nodiscard]] DocumentFields freshDocument(std::int64_t bitDepth, double sampleRate,
                                             std::int64_t reportCount) const;

  std::shared_ptr<DocumentDatabase> database_;
  std::shared_ptr<AudioFormatCache> localCache_;
  std::shared_ptr<FormatHints> hints_ = std::make_shared<FormatHints>();
  const Scheduler& scheduler_;
  std::shared_ptr<Console> console_;
  Logger logger_;
  std::map<std::string, int> lowerQualityCount_;
  std::shared_ptr<std::atomic<int>> pendingReports_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace quorvane
