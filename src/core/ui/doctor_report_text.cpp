/*
 * Turns a doctor report into plain text lines, findings in their given order and the verdict last.
 */
#include "core/ui/doctor_report_text.hpp"

#include <algorithm>

namespace quorvane {

std::string_view doctorLevelName(DoctorFinding::Level level) {
  switch (level) {
    case DoctorFinding::Level::ok:
      return "ok";
    case DoctorFinding::Level::warning:
      return "warning";
    case DoctorFinding::Level::problem:
      return "problem";
  }
  // Reached only by a value outside the enumeration, which then reads as the worst level.
  return "problem";
}

std::vector<std::string> doctorReportLines(const DoctorReport& report) {
  constexpr std::size_t kLevelWidth = 10;
  std::vector<std::string> lines;
  for (const DoctorFinding& finding : report.findings) {
    std::string level = "[" + std::string(doctorLevelName(finding.level)) + "]";
    // Pads to a common column: "[ok]" gains six spaces, "[warning]" one. The max keeps a longer
    // tag from being cut.
    level.resize(std::max(level.size(), kLevelWidth), ' ');
    lines.push_back(level + finding.area + ": " + finding.title);
    for (const std::string& line : finding.evidence) {
      lines.push_back("            " + line);
    }
    if (!finding.remedy.empty()) {
      // Ten spaces put the remedy under the area name; evidence sits two deeper.
      lines.push_back("          what to do: " + finding.remedy);
    }
  }
  // Added even without findings, so the result is never empty.
  lines.emplace_back(report.standsInTheWay() ? "Something stands between the track and the device."
                                             : "Nothing stands between the track and the device.");
  return lines;
}

}  // namespace quorvane
