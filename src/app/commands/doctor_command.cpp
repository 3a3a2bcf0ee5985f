/*
 * Gathers a report on the way from the player to the device and prints it as text or as JSON.
 * `runDoctor` asks the output session for the findings, or makes a single problem finding when
 * there is no session or no report from it. It then adds Quorvane's own finding, built from the
 * settings, the learnt formats and the switch history. Both printers work from that one finished
 * report, which also decides the exit status.
 */
#include "app/commands/doctor_command.hpp"

#include <ostream>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/formats/audio_format_cache.hpp"
#include "core/history/switch_record_json.hpp"
#include "core/history/switch_summary.hpp"
#include "core/ui/doctor_report_text.hpp"
#include "support/terminal_text.hpp"

namespace quorvane {
namespace {

using Level = DoctorFinding::Level;

constexpr std::string_view kDoctorHelp =
    "Usage: quorvane doctor [--json]\n"
    "Checks the way from the followed player to the output device (the sound server, the\n"
    "sinks on the way, the device, the clock, other streams, the player's stream) and prints\n"
    "each finding as ok, warning or problem, with what it read and exactly what to change.\n"
    "It changes nothing. --json prints the report as one JSON document (its schema:\n"
    "docs/doctor-report.schema.json).\n"
    "Exits with 0 when nothing stands between the current track and the device, 1 when\n"
    "something does.\n";

DoctorReport noSoundServer(const std::string& why) {
  // The fields are area, level, title, evidence and remedy, in that order. The evidence is empty
  // because nothing could be read, and the reason goes into the title.
  return {{{"sound server",
            Level::problem,
            "No sound server answers: " + why,
            {},
            "systemctl --user start pipewire pipewire-pulse wireplumber"}}};
}

/// Quorvane's own part: whom it follows, what it has learnt, what its switches cost.
DoctorFinding quorvaneItself(const SubcommandContext& context) {
  DoctorFinding finding{"quorvane", Level::ok, "Quorvane's own settings and record", {}, ""};
  const auto defaults = context.openDefaults(SettingsAccess::readOnly);
  const auto followed = defaults->value("followedPlayer");
  // Null when the key is absent or holds something other than a string. Either case, and an empty
  // string too, is told as following whichever player plays.
  const auto* name = followed ? std::get_if<std::string>(&*followed) : nullptr;
  finding.evidence.push_back("follows: " + (name != nullptr && !name->empty()
                                                ? *name
                                                : std::string("the MPRIS player that plays")));
  std::size_t learnt = 0;
  // The visitor ignores the key and the format and only counts, so 1 stored format reads "1 track"
  // and 0 or 2 read "tracks".
  AudioFormatCache::visitStoredFormats(
      *defaults, [&learnt](std::string_view, const AudioFormatCache::Format&) { ++learnt; });
  finding.evidence.push_back("learnt formats: " + std::to_string(learnt) + " track" +
                             (learnt == 1 ? "" : "s"));
  if (context.describeSharing) {
    for (std::string& line : context.describeSharing(*defaults)) {
      finding.evidence.push_back(std::move(line));
    }
  }
  const auto log = context.openSwitchLog ? context.openSwitchLog() : nullptr;
  // Without a log an empty reading is summed up instead, so the summary's lines are added in
  // either case.
  const SwitchLogRecords reading = switchRecordsOf(log ? log->read() : SwitchLog::Reading{});
  for (const std::string& line : SwitchSummary::of(reading.records).lines()) {
    finding.evidence.push_back(line);
  }
  return finding;
}

void printText(const DoctorReport& report, std::ostream& out) {
  for (const std::string& line : doctorReportLines(report)) {
    out << terminalSafe(line) << '\n';
  }
}

void printJson(const DoctorReport& report, std::ostream& out) {
  // Started as an array on purpose: a default JSON value is null, and a report without findings
  // would then print null instead of an empty list.
  nlohmann::json findings = nlohmann::json::array();
  for (const DoctorFinding& finding : report.findings) {
    findings.push_back({{"area", finding.area},
                        {"level", doctorLevelName(finding.level)},
                        {"title", finding.title},
                        {"evidence", finding.evidence},
                        {"remedy", finding.remedy}});
  }
  const nlohmann::json document{{"standsInTheWay", report.standsInTheWay()},
                                {"findings", std::move(findings)}};
  // Replaced, not refused: a device's name is the graph's word, not always valid UTF-8.
  out << document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

int runDoctor(Arguments arguments, const SubcommandContext& context, std::ostream& out,
              std::ostream& err) {
  const bool json = arguments.size() == 2 && arguments[1] == "--json";
  if (arguments.size() > 2 || (arguments.size() == 2 && !json)) {
    return usageError(err, "doctor", "takes only --json");
  }
  std::string whyNot;
  const auto session = context.openOutput(whyNot);
  const auto found = session ? session->doctorReport() : std::nullopt;
  // The reason from opening the devices comes first. The fixed words serve when none was given, as
  // with a session that opened but has no report to offer.
  DoctorReport report =
      found ? *found : noSoundServer(whyNot.empty() ? "these devices are no audio graph" : whyNot);
  // Added after the fallback is settled, so Quorvane's own settings and record are shown even when
  // no sound server answers.
  report.findings.push_back(quorvaneItself(context));
  if (json) {
    printJson(report, out);
  } else {
    printText(report, out);
  }
  // The status follows the report in both output forms, so a script gets the same answer with or
  // without --json.
  return report.standsInTheWay() ? kFailureStatus : 0;
}

}  // namespace

const Subcommand& doctorCommand() {
  static const Subcommand kCommand{"doctor", kDoctorHelp, {}, runDoctor};
  return kCommand;
}

}  // namespace quorvane
