#include <iostream>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/termination_signals.hpp"

int main(int argc, char** argv) {
  // Before anything can send them: kept for the watcher that starts with the run.
  quorvane::TerminationSignals::catchFromNow();
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return quorvane::runCommandLine(arguments, std::cout, std::cerr);
}
