// The player's decoder log lines of the three kinds, and the vote over the timeline of their
// readings and those of the other sources. The input is lines: the first byte of a line says
// where it goes (which subsystem, or a source's reading written as "rate depth"), whether it
// is a plain log message and whether it is dated before the change; the rest is the message.
//
// Invariants: a line read alone gives at most one reading, whose rate and bit depth are a
// real format (finite, positive rate; depth not negative); the vote over all the lines
// answers with one of the readings the lines give alone, and answers whenever one does; a
// reading of the track's own truth decides over the others.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/sim/in_memory_log_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "core/formats/decimal_text.hpp"
#include "core/formats/music_log_detector.hpp"
#include "fuzz_check.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr std::string_view kSubsystems[] = {"com.apple.coreaudio", "com.apple.coremedia",
                                            "com.apple.Music"};
constexpr std::size_t kMostLines = 24;
constexpr auto kSpacing = 100ms;

/// One input line: a log entry, or a reading of another source.
struct Line {
  std::optional<std::string_view> subsystem;
  StoredLogEntry entry;
  std::optional<PlaybackReading> reading;
};

/// Readings handed over as they are, dated as the lines they came from.
class GivenReadings final : public PlaybackReadingSource {
 public:
  explicit GivenReadings(std::vector<PlaybackReading> readings) : readings_(std::move(readings)) {}
  std::vector<PlaybackReading> readings(const std::optional<std::string>& /*location*/,
                                        Clock::time_point /*since*/,
                                        Clock::time_point /*until*/) override {
    return readings_;
  }

 private:
  std::vector<PlaybackReading> readings_;
};

/// "rate depth" as the C library reads them: any double (nan and infinities too), any integer.
PlaybackReading readingOf(std::string_view message, Clock::time_point date, bool authoritative) {
  const std::string text(message);
  char* end = nullptr;
  const double rate = std::strtod(text.c_str(), &end);
  const long long depth = std::strtoll(end, nullptr, 10);
  return PlaybackReading{
      .date = date,
      .sampleRate = rate,
      .bitDepth = depth,
      .source = authoritative ? "FILE" : "stream",
      .origin = authoritative ? PlaybackReading::Origin::fileHeader
                              : PlaybackReading::Origin::outputStream,
      .standing = !authoritative && (depth % 2) != 0,  // some standing, some changes
      .tellsDepth = authoritative};
}

std::vector<Line> linesOf(std::string_view input, Clock::time_point changeTime) {
  std::vector<Line> lines;
  while (!input.empty() && lines.size() < kMostLines) {
    const auto end = input.find('\n');
    std::string_view text = input.substr(0, end);
    input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    if (text.empty()) {
      continue;
    }
    const auto control = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
    const bool early = (control & 0x40) != 0;
    const Clock::time_point date =
        early ? changeTime - 300ms : changeTime + kSpacing * static_cast<int>(lines.size() + 1);
    Line line;
    if (control % 4 == 3) {
      line.reading = readingOf(text, date, (control & 0x20) != 0);
    } else {
      line.subsystem = kSubsystems[control % 4];
      line.entry = StoredLogEntry{(control & 0x80) == 0, date, std::string(text)};
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

/// What the detector answers over `lines`, at `now`.
std::optional<DetectedFormat> detect(const std::vector<const Line*>& lines,
                                     const ManualScheduler& scheduler,
                                     Clock::time_point changeTime) {
  auto store = std::make_shared<InMemoryLogStore>();
  std::vector<PlaybackReading> readings;
  for (const Line* line : lines) {
    if (line->reading) {
      readings.push_back(*line->reading);
    } else {
      store->append(std::string(*line->subsystem), "Music", line->entry);
    }
  }
  const MusicLogDetector detector(store, scheduler, std::make_shared<RecordingConsole>(),
                                  {std::make_shared<GivenReadings>(std::move(readings))});
  return detector.detectFormatFromLogs(changeTime);
}

std::string describe(const DetectedFormat& format) {
  return format.source + " " + decimalText(format.sampleRate) + " Hz " +
         std::to_string(format.bitDepth) + " bit";
}

bool sameReading(const DetectedFormat& a, const DetectedFormat& b) {
  return a.sampleRate == b.sampleRate && a.bitDepth == b.bitDepth && a.source == b.source;
}

}  // namespace
}  // namespace quorvane

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  ManualScheduler scheduler;
  const Clock::time_point changeTime = scheduler.now();
  const auto lines =
      linesOf(std::string_view(reinterpret_cast<const char*>(data), size), changeTime);
  scheduler.advance(kSpacing * static_cast<int>(lines.size() + 1));

  std::vector<DetectedFormat> alone;
  bool ownTruth = false;
  for (const Line& line : lines) {
    const auto format = detect({&line}, scheduler, changeTime);
    if (!format) {
      continue;
    }
    FUZZ_CHECK(std::isfinite(format->sampleRate) && format->sampleRate > 0, describe(*format));
    FUZZ_CHECK(format->bitDepth >= 0, describe(*format));
    ownTruth = ownTruth || format->priority == DetectedFormat::kTracksOwnPriority;
    alone.push_back(*format);
  }

  std::vector<const Line*> all;
  all.reserve(lines.size());
  for (const Line& line : lines) {
    all.push_back(&line);
  }
  const auto voted = detect(all, scheduler, changeTime);
  FUZZ_CHECK(voted.has_value() == !alone.empty());
  if (voted) {
    FUZZ_CHECK(
        std::any_of(alone.begin(), alone.end(),
                    [&](const DetectedFormat& format) { return sameReading(format, *voted); }),
        describe(*voted));
    FUZZ_CHECK((voted->priority == DetectedFormat::kTracksOwnPriority) == ownTruth,
               describe(*voted));
  }
  return 0;
}
