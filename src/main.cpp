#include <iostream>
#include <string_view>
#include <vector>

#include "app/command_line.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  return quorvane::runCommandLine(arguments, std::cout, std::cerr);
}
