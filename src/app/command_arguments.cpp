/*
 * Holds what commands share in reading their arguments: finding a request for help, dropping the
 * end-of-options mark and reporting wrong usage.
 */
#include "app/command_arguments.hpp"

#include <algorithm>
#include <ostream>

namespace quorvane {

bool asksForHelp(Arguments arguments) {
  for (const std::string_view argument : arguments) {
    if (argument == "--") {
      return false;
    }
    if (argument == "--help" || argument == "-h") {
      return true;
    }
  }
  return false;
}

std::vector<std::string_view> withoutEndOfOptions(Arguments arguments) {
  std::vector<std::string_view> kept(arguments.begin(), arguments.end());
  // Only the first mark goes: "a -- -- b" becomes "a -- b". The views still point into the
  // caller's text.
  if (const auto end = std::find(kept.begin(), kept.end(), "--"); end != kept.end()) {
    kept.erase(end);
  }
  return kept;
}

int usageError(std::ostream& err, std::string_view command, const std::string& problem) {
  err << "quorvane " << command << ": " << problem << "\nTry 'quorvane " << command
      << " --help' for more information.\n";
  return kUsageStatus;
}

}  // namespace quorvane
