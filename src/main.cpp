#include <iostream>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"
#include "app/termination_signals.hpp"

int main(int argc, char** argv) {
  // Before any thread starts (Qt's, the database client's): only the watcher takes them.
  quorvane::TerminationSignals::blockInThisThread();
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return quorvane::runCommandLine(arguments, std::cout, std::cerr);
}
