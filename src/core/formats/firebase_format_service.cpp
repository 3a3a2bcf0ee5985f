#include "core/formats/firebase_format_service.hpp"

#include <limits>
#include <utility>

#include "core/formats/decimal_text.hpp"
#include "core/formats/format_quality.hpp"
#include "core/formats/plausible_format.hpp"

namespace quorvane {
namespace {

/// Sets a track's count of lower reports in a row; a count of 0 is kept as none, so that the
/// table holds only tracks with a vote under way, not every track ever reported.
void setLowerCount(std::map<std::string, int>& counts, const std::string& key, int count) {
  if (count == 0) {
    counts.erase(key);
  } else {
    counts[key] = count;
  }
}

constexpr int kLowerReportsToReplace = 3;

bool isUsableKey(const std::string& key) {
  return !key.empty() && key.find('/') == std::string::npos;
}

std::int64_t incremented(std::int64_t count) {
  return count == std::numeric_limits<std::int64_t>::max() ? count : count + 1;
}

}  // namespace

std::shared_ptr<FirebaseFormatService> FirebaseFormatService::create(
    std::shared_ptr<DocumentDatabase> database, std::shared_ptr<AudioFormatCache> localCache,
    const Scheduler& scheduler, std::shared_ptr<Console> console,
    std::shared_ptr<SystemLog> systemLog) {
  return std::shared_ptr<FirebaseFormatService>(
      new FirebaseFormatService(std::move(database), std::move(localCache), scheduler,
                                std::move(console), std::move(systemLog)));
}

FirebaseFormatService::FirebaseFormatService(std::shared_ptr<DocumentDatabase> database,
                                             std::shared_ptr<AudioFormatCache> localCache,
                                             const Scheduler& scheduler,
                                             std::shared_ptr<Console> console,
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

int FirebaseFormatService::lowerQualityCount(const std::string& key) const {
  auto found = lowerQualityCount_.find(key);
  return found == lowerQualityCount_.end() ? 0 : found->second;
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
  // What the database's rules refuse is not sent: an odd rate, or a rate without its depth
  // (a float stream's reading).
  if (!isUsableKey(key) || !database_ || bitDepth == 0 ||
      !isStandardSharedFormat(sampleRate, bitDepth)) {
    return;
  }
  // The transaction may read again after contention; the decision of its last read counts.
  auto decision = std::make_shared<std::optional<ReportDecision>>();
  std::weak_ptr<FirebaseFormatService> weakSelf = weak_from_this();
  pendingReports_->fetch_add(1);
  database_->runTransaction(
      collectionName, key,
      [weakSelf, decision, key, bitDepth, sampleRate](const DocumentRead& read) {
        auto self = weakSelf.lock();
        if (!self) {
          return std::optional<DocumentFields>();
        }
        *decision = self->decideReport(key, read, bitDepth, sampleRate);
        return (*decision)->write;
      },
      [weakSelf, decision, key,
       pending = pendingReports_](const std::optional<DatabaseError>& error) {
        pending->fetch_sub(1);
        auto self = weakSelf.lock();
        if (!self) {
          return;
        }
        if (!*decision) {
          if (error) {
            self->logger_.error("Firebase fetch error: " + error->localizedDescription());
          }
          return;
        }
        // A failed write is neither logged nor retried; the vote still happened.
        if (const auto lowerCount = (*decision)->lowerCount) {
          setLowerCount(self->lowerQualityCount_, key, *lowerCount);
        }
      });
}

FirebaseFormatService::ReportDecision FirebaseFormatService::decideReport(const std::string& key,
                                                                          const DocumentRead& read,
                                                                          std::int64_t bitDepth,
                                                                          double sampleRate) const {
  const auto stored =
      read.fields ? TrackFormat::fromFields(*read.fields, scheduler_.now()) : std::nullopt;
  if (!stored) {
    return {freshDocument(bitDepth, sampleRate, 1), std::nullopt};
  }
  switch (compareQuality(sampleRate, bitDepth, stored->sampleRate, stored->bitDepth)) {
    case FormatQuality::same:
      return {freshDocument(bitDepth, sampleRate, incremented(stored->reportCount)), 0};
    case FormatQuality::higher:
      return {freshDocument(bitDepth, sampleRate, 1), 0};
    case FormatQuality::lower:
      break;
  }
  const int lowerCount = lowerQualityCount(key) + 1;
  if (lowerCount < kLowerReportsToReplace) {
    return {std::nullopt, lowerCount};
  }
  return {freshDocument(bitDepth, sampleRate, 1), 0};
}

DocumentFields FirebaseFormatService::freshDocument(std::int64_t bitDepth, double sampleRate,
                                                    std::int64_t reportCount) const {
  DocumentFields fields =
      TrackFormat{sampleRate, bitDepth, scheduler_.now(), reportCount}.toFields();
  // Stamped by the database itself: its rules hold a write's time to the request's.
  fields["updatedAt"] = RequestTime{};
  return fields;
}

}  // namespace quorvane
