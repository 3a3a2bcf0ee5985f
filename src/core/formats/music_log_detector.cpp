#include "core/formats/music_log_detector.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <locale.h>

#include "core/formats/decimal_text.hpp"
#include "core/formats/plausible_format.hpp"

namespace quorvane {
namespace {

using Clock = std::chrono::system_clock;

constexpr std::string_view kMusicProcess = "Music";
constexpr auto kQueryLead = std::chrono::milliseconds(500);

/// How one kind of decoder line names a rate and a bit depth.
struct LineKind {
  std::string_view subsystem;
  std::string_view firstMarker;
  std::string_view secondMarker;
  std::string_view rateAfter;
  std::string_view rateUpTo;
  std::string_view depthAfter;
  std::string_view depthUpTo;
  bool trimmed;
  double rateScale;
  std::optional<std::int64_t> depthWhenUnreadable;
  std::string_view source;
};

constexpr LineKind kLineKinds[] = {
    {"com.apple.coreaudio", "ACAppleLosslessDecoder", "Input format", "ch,", " Hz", "from ", "-bit",
     true, 1, std::nullopt, "ALAC"},
    {"com.apple.coremedia", "fpfs_ReportAudioPlaybackThroughFigLog", "[SampleRate", "[SampleRate ",
     "]", "[BitDepth ", "]", true, 1, std::nullopt, "FigStreamPlayer"},
    {"com.apple.Music", "audioCapabilities", "asbdSampleRate", "asbdSampleRate = ", " kHz",
     "sdBitDepth = ", " bit", false, 1000, 16, "audioCapabilities"},
};

struct Reading {
  Clock::time_point date;
  double rate;
  std::int64_t bitDepth;
  std::string source;
  PlaybackReading::Origin origin = PlaybackReading::Origin::decoder;
  bool standing = false;
  bool tellsDepth = true;

  /// The depth it teaches: none (0) where its depth is not the track's.
  [[nodiscard]] std::int64_t taughtDepth() const { return tellsDepth ? bitDepth : 0; }
};

struct Group {
  std::string key;
  int count = 0;
  double rate = 0;
  std::int64_t bitDepth = 0;
  std::string source;
  std::size_t latestPosition = 0;
};

/// The text after the first `after`, up to the first `upTo` that follows it.
std::optional<std::string_view> textBetween(std::string_view message, std::string_view after,
                                            std::string_view upTo) {
  const auto start = message.find(after);
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view rest = message.substr(start + after.size());
  const auto end = rest.find(upTo);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  return rest.substr(0, end);
}

/// Spaces and tabs only: a line break is part of the value.
std::string_view trimSpacesAndTabs(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

/// The whole text as one number the C library reads in the C locale, with no leading
/// space and nothing left over.
std::optional<double> wholeNumber(std::string_view text) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  if (text.empty() || text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
      text.front() == '\r' || text.front() == '\v' || text.front() == '\f') {
    return std::nullopt;
  }
  const std::string copy(text);  // strtod needs a terminated string
  char* end = nullptr;
  const double value = strtod_l(copy.c_str(), &end, cLocale);
  if (end != copy.c_str() + copy.size()) {
    return std::nullopt;
  }
  return value;
}

/// An optional sign followed by decimal digits only, within the signed 64-bit range.
std::optional<std::int64_t> wholeInteger(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') {
      return std::nullopt;
    }
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

/// A reading's rate must be a real rate: finite, above zero, and small enough that its
/// whole hertz fit a 64-bit integer (the group key and the timeline use them).
bool isPlausibleRate(double rate) {
  return std::isfinite(rate) && rate > 0 && rate < 9.2e18;
}

std::optional<Reading> readLine(const LineKind& kind, const StoredLogEntry& entry) {
  const std::string_view message = entry.composedMessage;
  if (message.find(kind.firstMarker) == std::string_view::npos ||
      message.find(kind.secondMarker) == std::string_view::npos) {
    return std::nullopt;
  }
  auto clean = [&kind](std::string_view text) {
    return kind.trimmed ? trimSpacesAndTabs(text) : text;
  };
  const auto rateText = textBetween(message, kind.rateAfter, kind.rateUpTo);
  const auto rate = rateText ? wholeNumber(clean(*rateText)) : std::nullopt;
  if (!rate || !isPlausibleRate(*rate * kind.rateScale)) {
    return std::nullopt;
  }
  const auto depthText = textBetween(message, kind.depthAfter, kind.depthUpTo);
  auto depth = depthText ? wholeInteger(clean(*depthText)) : std::nullopt;
  if (depth && *depth < 0) {
    depth.reset();  // no number of bits: as unreadable as text
  }
  if (!depth) {
    depth = kind.depthWhenUnreadable;
  }
  if (!depth) {
    return std::nullopt;
  }
  return Reading{entry.date, *rate * kind.rateScale, *depth, std::string(kind.source)};
}

std::string groupKey(const Reading& reading) {
  return std::to_string(static_cast<std::int64_t>(reading.rate)) + "_" +
         std::to_string(reading.taughtDepth());
}

/// Groups in order of first appearance; each carries its latest reading's values.
std::vector<Group> groupReadings(std::span<const Reading> readings, std::size_t firstPosition) {
  std::vector<Group> groups;
  std::unordered_map<std::string, std::size_t> indexOfKey;
  for (std::size_t i = 0; i < readings.size(); ++i) {
    const Reading& reading = readings[i];
    std::string key = groupKey(reading);
    auto [found, inserted] = indexOfKey.try_emplace(key, groups.size());
    if (inserted) {
      Group group;
      group.key = std::move(key);
      groups.push_back(std::move(group));
    }
    Group& group = groups[found->second];
    ++group.count;
    group.rate = reading.rate;
    group.bitDepth = reading.taughtDepth();
    group.source = reading.source;
    group.latestPosition = firstPosition + i;
  }
  return groups;
}

/// The group with the highest count; among equals, the one read most recently, since a
/// stray line of the previous track comes first.
const Group& mostReadGroup(const std::vector<Group>& groups) {
  return *std::max_element(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
    return a.count != b.count ? a.count < b.count : a.latestPosition < b.latestPosition;
  });
}

std::string formatOf(const Group& group) {
  return formatText(group.bitDepth, group.rate);
}

std::string timelineLine(double elapsedSeconds, std::span<const Reading> readings) {
  char elapsed[64];
  std::snprintf(elapsed, sizeof elapsed, "%.1f", elapsedSeconds);
  std::string line = std::string("[Detect] Timeline (") + elapsed + "s): ";
  for (std::size_t i = 0; i < readings.size(); ++i) {
    if (i > 0) {
      line += " \u2192 ";
    }
    line += std::string(readings[i].source) + ":" +
            std::to_string(static_cast<std::int64_t>(readings[i].rate / 1000)) + "kHz";
    if (readings[i].bitDepth != 0) {  // else it read the rate alone (a float stream)
      line += "/" + std::to_string(readings[i].bitDepth) + "bit";
    }
  }
  return line;
}

/// The decoder lines of the log store dated from `changeTime` up to `now`.
void readLog(LogStore::Session& store, Clock::time_point changeTime, Clock::time_point now,
             std::vector<Reading>& readings) {
  const Clock::time_point position = changeTime - kQueryLead;
  for (const LineKind& kind : kLineKinds) {
    const auto entries = store.entries(kind.subsystem, kMusicProcess, position);
    if (!entries) {
      continue;
    }
    for (const StoredLogEntry& entry : *entries) {
      if (!entry.isLogMessage || entry.date < changeTime || entry.date > now) {
        continue;
      }
      if (auto reading = readLine(kind, entry)) {
        readings.push_back(*reading);
      }
    }
  }
}

/// The readings that may teach the track's format, of the nearest origin there is: the file's
/// header, else what the decoder put out, else the player's output stream (which the player
/// may have resampled). A standing reading (a format as it stood when asked, maybe still the
/// previous track's) teaches nothing.
std::vector<Reading> teachingReadings(const std::vector<Reading>& readings) {
  for (const auto origin : {PlaybackReading::Origin::fileHeader, PlaybackReading::Origin::decoder,
                            PlaybackReading::Origin::outputStream}) {
    std::vector<Reading> teaching;
    std::copy_if(
        readings.begin(), readings.end(), std::back_inserter(teaching),
        [origin](const Reading& reading) { return reading.origin == origin && !reading.standing; });
    if (!teaching.empty()) {
      return teaching;
    }
  }
  return {};
}

/// What a source read from `changeTime` up to `now`; readings of another time or of no
/// plausible format are left out.
void addReadings(const std::vector<PlaybackReading>& read, Clock::time_point changeTime,
                 Clock::time_point now, std::vector<Reading>& readings) {
  for (const PlaybackReading& reading : read) {
    if (reading.date >= changeTime && reading.date <= now &&
        isPlausibleFormat(reading.sampleRate, reading.bitDepth)) {
      readings.push_back(Reading{reading.date, reading.sampleRate, reading.bitDepth, reading.source,
                                 reading.origin, reading.standing, reading.tellsDepth});
    }
  }
}

/// The vote over `readings` (of one origin, the file's header excepted), said on `console`.
std::optional<DetectedFormat> vote(const std::vector<Reading>& readings, Clock::time_point now,
                                   Console& console) {
  const auto groups = groupReadings(readings, 0);
  const std::string total = std::to_string(readings.size());
  const Group* chosen = nullptr;
  if (groups.size() == 1) {
    chosen = &groups.front();
    console.line("[Detect] CONSISTENT: " + formatOf(*chosen) + " (" +
                 std::to_string(chosen->count) + " logs)");
  } else if (readings.size() >= 3 && groupKey(readings.front()) != groupKey(readings.back())) {
    const auto middle = groupReadings(std::span(readings).subspan(1, readings.size() - 2), 1);
    const Group& winner = mostReadGroup(middle);
    console.line("[Detect] OVERLAP: " + formatOf(winner) + " (middle " +
                 std::to_string(winner.count) + " of " + total + " logs)");
    return DetectedFormat{winner.rate, winner.bitDepth, DetectedFormat::kLoggedPriority, now,
                          std::string(winner.source)};
  } else {
    chosen = &mostReadGroup(groups);
    console.line("[Detect] MAJORITY: " + formatOf(*chosen) + " (" + std::to_string(chosen->count) +
                 " of " + total + " logs)");
  }
  return DetectedFormat{chosen->rate, chosen->bitDepth, DetectedFormat::kLoggedPriority, now,
                        std::string(chosen->source)};
}

}  // namespace

MusicLogDetector::MusicLogDetector(std::shared_ptr<LogStore> logStore, const Scheduler& scheduler,
                                   std::shared_ptr<Console> console,
                                   std::vector<std::shared_ptr<PlaybackReadingSource>> sources)
    : logStore_(std::move(logStore)),
      scheduler_(scheduler),
      console_(std::move(console)),
      sources_(std::move(sources)) {}

std::optional<DetectedFormat> MusicLogDetector::detectFormatFromLogs(
    Clock::time_point changeTime, const std::optional<std::string>& location,
    const std::vector<PlaybackReading>& known) const {
  auto store = logStore_->openLocal();
  if (!store && sources_.empty() && known.empty()) {
    return std::nullopt;
  }
  const Clock::time_point now = scheduler_.now();
  const double elapsed = std::chrono::duration<double>(now - changeTime).count();

  std::vector<Reading> readings;
  if (store) {
    readLog(*store, changeTime, now, readings);
  }
  // What the caller saw of the track is the track's, whenever it was dated.
  addReadings(known, Clock::time_point::min(), now, readings);
  for (const auto& source : sources_) {
    addReadings(source->readings(location, changeTime, now), changeTime, now, readings);
  }
  if (readings.empty()) {
    return std::nullopt;
  }
  std::stable_sort(readings.begin(), readings.end(),
                   [](const Reading& a, const Reading& b) { return a.date < b.date; });
  const std::vector<Reading> teaching = teachingReadings(readings);
  if (teaching.empty()) {
    return std::nullopt;  // nothing that changed with the track: nothing to tell yet
  }
  console_->line(timelineLine(elapsed, readings));

  const auto truth = std::find_if(teaching.rbegin(), teaching.rend(), [](const Reading& reading) {
    return reading.origin == PlaybackReading::Origin::fileHeader;
  });
  if (truth != teaching.rend()) {
    console_->line("[Detect] " + truth->source + ": " + formatText(truth->bitDepth, truth->rate) +
                   " (the track's own, over " + std::to_string(readings.size()) + " readings)");
    return DetectedFormat{truth->rate, truth->bitDepth, DetectedFormat::kTracksOwnPriority, now,
                          truth->source};
  }
  return vote(teaching, now, *console_);
}

}  // namespace quorvane
