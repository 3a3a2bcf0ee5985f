#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ports/doctor_report.hpp"

namespace quorvane {

/// "ok", "warning" or "problem": a level as the report prints and stores it.
std::string_view doctorLevelName(DoctorFinding::Level level);

/// The report as a person reads it, a line each: "[problem] clock: …", the evidence indented
/// beneath, "what to do: …", and last whether anything stands between the track and the
/// device. The texts are the graph's and the settings' words: a terminal makes them safe.
std::vector<std::string> doctorReportLines(const DoctorReport& report);

}  // namespace quorvane
