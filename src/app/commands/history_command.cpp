/*
 * Shows the recorded switches of the output device as a table, as JSON lines or as summary
 * figures. `historyRequest` turns the arguments into a request or a problem in words, using
 * `durationOf` for the time span. `runHistory` then reads the log, reports what could not be read,
 * drops the records older than the span and hands the rest to one of the three forms. Messages
 * about the log go to `err`, so `out` carries only the result.
 */
#include "app/commands/history_command.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <ctime>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/formats/decimal_text.hpp"
#include "core/history/switch_record_json.hpp"
#include "core/history/switch_summary.hpp"
#include "support/grapheme_clusters.hpp"
#include "support/milliseconds_text.hpp"
#include "support/terminal_text.hpp"

namespace quorvane {
namespace {

/// A span of time as "--since" takes it: "90s", "30m", "2h", "7d", "1w", "1h30m".
std::optional<std::chrono::seconds> durationOf(std::string_view text) {
  constexpr std::array<std::pair<char, std::int64_t>, 5> kUnits = {
      {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}, {'w', 604800}}};
  // A century at most: enough for any history, far from overflowing the clock.
  constexpr std::int64_t kLongest = 100LL * 365 * 86400;
  std::int64_t total = 0;
  while (!text.empty()) {
    std::int64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    const auto digits = static_cast<std::size_t>(end - text.data());
    // Refuses a part without a number ("h"), a negative one ("-5m"), and one with no unit after it
    // ("90"). The last check also keeps `text[digits]` below from reading past the end.
    if (error != std::errc() || count < 0 || digits == text.size()) {
      return std::nullopt;
    }
    const auto unit = std::find_if(kUnits.begin(), kUnits.end(),
                                   [c = text[digits]](const auto& u) { return u.first == c; });
    // Dividing the limit instead of multiplying the count keeps a huge number from overflowing.
    // For weeks, 3153600000 / 604800 gives 5214, so "5214w" passes here and "5215w" does not.
    if (unit == kUnits.end() || count > kLongest / unit->second) {
      return std::nullopt;
    }
    // The parts add up: "1h30m" gives 1 * 3600, then 30 * 60 more, 5400 seconds in all. Order and
    // repeats do not matter, so "30m1h" gives the same.
    total += count * unit->second;
    if (total > kLongest) {
      return std::nullopt;
    }
    text.remove_prefix(digits + 1);
  }
  // An empty text and a span of nothing, such as "0s", both end here with a total of 0 and give
  // none.
  return total > 0 ? std::optional(std::chrono::seconds(total)) : std::nullopt;
}

/// What "history" was asked for.
struct HistoryRequest {
  std::optional<std::chrono::seconds> since;
  bool json = false;
  bool summary = false;
};

/// The request in `arguments`, or the problem with them in words.
std::variant<HistoryRequest, std::string> historyRequest(Arguments arguments) {
  HistoryRequest request;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (argument == "--json") {
      request.json = true;
    } else if (argument == "--summary") {
      request.summary = true;
    } else if (argument == "--since" || argument.starts_with("--since=")) {
      // "--since=" has 8 characters, so "--since=2h" leaves "2h". Plain "--since" has 7, and
      // without the `min` its `substr` would throw; it gives an empty value, replaced just below.
      std::string_view value = argument.substr(std::min(argument.size(), std::size_t{8}));
      if (argument == "--since") {
        // Steps onto the next argument so that the loop does not take the duration for an option
        // of its own.
        if (++i == arguments.size()) {
          return std::string("--since needs a duration");
        }
        value = arguments[i];
      }
      request.since = durationOf(value);
      if (!request.since) {
        return "'" + std::string(value) + "' is not a duration (give 30m, 2h, 7d, 1h30m)";
      }
    } else {
      return "unexpected '" + std::string(argument) + "'";
    }
  }
  if (request.json && request.summary) {
    return std::string("--json and --summary do not go together");
  }
  return request;
}

std::string localTimeText(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  std::array<char, 32> text{};
  // A time that cannot be converted or written shows as "?" so that one odd record does not stop
  // the table.
  if (::localtime_r(&seconds, &local) == nullptr ||
      std::strftime(text.data(), text.size(), "%Y-%m-%d %H:%M:%S", &local) == 0) {
    return "?";
  }
  return text.data();
}

std::string deviceFormatText(const DeviceFormat& format) {
  // A depth of 0 is no depth to show, so only the rate is printed.
  if (format.bitDepth == 0) {
    return kilohertzText(format.sampleRate) + "kHz";
  }
  return formatText(format.bitDepth, format.sampleRate);
}

std::string figureText(const std::optional<double>& milliseconds) {
  return milliseconds ? millisecondsText(*milliseconds) : "\u2014";
}

/// A cell padded to `width` columns; each character of these cells is one column wide.
std::string padded(const std::string& text, std::size_t width) {
  // Counts characters as seen, not bytes: the dash for a missing figure is three bytes but one
  // column, so in a column of 10 it gets 9 spaces. A cell wider than its column is left whole and
  // pushes the rest of its row to the right.
  const std::size_t columns = splitGraphemeClusters(text).size();
  return text + std::string(columns < width ? width - columns : 0, ' ');
}

void printHistoryTable(const std::vector<SwitchRecord>& records, std::ostream& out) {
  constexpr std::array<std::size_t, 7> kWidths = {19, 14, 14, 22, 10, 9, 11};
  const std::array<std::string, 7> header = {"When",      "From",    "To",         "Why",
                                             "Confirmed", "Silence", "Bit-perfect"};
  // The track is passed apart from the cells because it comes last and needs no padding, whatever
  // its length.
  const auto row = [&out, &kWidths](const std::array<std::string, 7>& cells,
                                    const std::string& last) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
      out << padded(cells[i], kWidths[i]) << "  ";
    }
    out << last << '\n';
  };
  row(header, "Track");
  for (const auto& record : records) {
    const std::string verdict = record.bitPerfect ? (*record.bitPerfect ? "yes" : "no") : "\u2014";
    const std::string confirmed = record.failure ? "failed" : figureText(record.confirmationMs);
    std::string track = record.trackName();
    if (record.failure) {
      // The space is added only after a track name, so a failed switch without one reads "(failed:
      // ...)" from the start of the column.
      track += (track.empty() ? "" : " ") + std::string("(failed: ") + *record.failure + ")";
    }
    // Music that did not start again has no end to its silence to measure, so "stalled" takes the
    // place of the figure.
    const std::string silence =
        record.playedAgain == false ? "stalled" : figureText(record.silenceMs);
    row({localTimeText(record.at), deviceFormatText(record.from), deviceFormatText(record.to),
         std::string(reasonWords(record.reason)), confirmed, silence, verdict},
        track.empty() ? "\u2014" : terminalSafe(track));
  }
}

constexpr std::string_view kHistoryHelp =
    "Usage: quorvane history [--since DURATION] [--json] [--summary]\n"
    "The switches of the output device, oldest first: when (local time), from which format\n"
    "to which, why, how long the hardware took to confirm, how long the music was silent\n"
    "for it, and whether the track then reached the device bit-perfect.\n"
    "\n"
    "Options:\n"
    "  --since DURATION  only the switches of the last DURATION: a number and a unit, s, m,\n"
    "                    h, d or w, or several (1h30m)\n"
    "  --json            one JSON object a line, as kept\n"
    "  --summary         the figures instead: the median and 95th percentile of the silence\n"
    "                    and of the confirmation, and the share that started bit-perfect\n"
    "Damaged lines of the history are skipped, and their number said on standard error.\n";

int runHistory(Arguments arguments, const SubcommandContext& context, std::ostream& out,
               std::ostream& err) {
  const auto parsed = historyRequest(arguments);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    return usageError(err, "history", *problem);
  }
  const auto& request = std::get<HistoryRequest>(parsed);
  const auto log = context.openSwitchLog ? context.openSwitchLog() : nullptr;
  SwitchLogRecords reading = switchRecordsOf(log ? log->read() : SwitchLog::Reading{});
  if (reading.problem) {
    err << "quorvane history: " << *reading.problem << '\n';
    // A problem in reading ends the command only when it left nothing to show. With some records
    // read, the message stands on `err` and the command goes on to print them.
    if (reading.records.empty()) {
      return kFailureStatus;
    }
  }
  if (reading.skippedLines > 0) {
    err << "quorvane history: " << reading.skippedLines << " damaged line"
        << (reading.skippedLines == 1 ? "" : "s") << " skipped\n";
  }
  std::vector<SwitchRecord> records = std::move(reading.records);
  if (request.since) {
    const auto from =
        (context.now ? context.now() : std::chrono::system_clock::now()) - *request.since;
    // A record exactly at the limit is kept: at 12:00 with "2h", one from 10:00 stays and one from
    // 9:59 goes.
    std::erase_if(records, [from](const SwitchRecord& record) { return record.at < from; });
  }
  // The summary and JSON forms come before the check for no records, so with none the summary
  // still prints its lines and --json prints nothing. Only the table form says "No switches".
  if (request.summary) {
    for (const auto& line : SwitchSummary::of(records).lines()) {
      out << terminalSafe(line) << '\n';
    }
  } else if (request.json) {
    for (const auto& record : records) {
      out << terminalSafeJson(switchRecordJson(record)) << '\n';
    }
  } else if (records.empty()) {
    out << "No switches" << (request.since ? " in that time" : " yet") << '\n';
  } else {
    printHistoryTable(records, out);
  }
  return 0;
}

}  // namespace

const Subcommand& historyCommand() {
  static const Subcommand kCommand{"history", kHistoryHelp, {}, runHistory};
  return kCommand;
}

}  // namespace quorvane
