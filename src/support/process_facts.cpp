/*
 * Gathers the name, parent and Flatpak application of a process from text files under procfs.
 * readProcessFacts reads the files and hands their text to parseProcessStat and flatpakAppOf,
 * which touch no files themselves. A process without a usable stat yields nothing, while a missing
 * sandbox file just leaves the application empty.
 */
#include "support/process_facts.hpp"

#include <charconv>
#include <fstream>
#include <sstream>

namespace quorvane {
namespace {

/// At most this much of a file is read: the files read here are a few lines long.
constexpr std::size_t kLargestFile = std::size_t{64} * 1024;

std::optional<std::string> readSmallFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return std::nullopt;
  }
  // The buffer is filled in one read and cut to the count received, since a shorter file would
  // otherwise leave NULs at the tail.
  std::string text(kLargestFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) {
    return {};
  }
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::optional<ProcessFacts> parseProcessStat(std::string_view stat) {
  // "PID (NAME) STATE PPID ..."
  const auto open = stat.find('(');
  // For "7 (a) b) S 1" the last ')' gives the name "a) b"; the state and parent are then read from
  // what follows it.
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  std::istringstream rest{std::string(stat.substr(close + 1))};
  std::string state;
  std::string parentText;
  if (!(rest >> state >> parentText)) {
    return std::nullopt;
  }
  std::int64_t parent = 0;
  const auto [end, error] =
      std::from_chars(parentText.data(), parentText.data() + parentText.size(), parent);
  // The whole word must be a number: "12x" stops the parse before its end and is refused.
  if (error != std::errc() || end != parentText.data() + parentText.size() || parent < 0) {
    return std::nullopt;
  }
  return ProcessFacts{std::string(stat.substr(open + 1, close - open - 1)), parent, ""};
}

std::string flatpakAppOf(std::string_view flatpakInfo) {
  bool inApplication = false;
  std::istringstream lines{std::string(flatpakInfo)};
  for (std::string line; std::getline(lines, line);) {
    const std::string_view text = trimmed(line);
    if (text.starts_with('[')) {
      // Every section header sets the flag anew, so a "name" key in another section is passed
      // over.
      inApplication = text == "[Application]";
      continue;
    }
    const auto equals = text.find('=');
    if (inApplication && equals != std::string_view::npos &&
        trimmed(text.substr(0, equals)) == "name") {
      return std::string(trimmed(text.substr(equals + 1)));
    }
  }
  return {};
}

std::optional<ProcessFacts> readProcessFacts(std::int64_t pid, const std::filesystem::path& proc) {
  if (pid <= 0) {
    return std::nullopt;
  }
  const auto directory = proc / std::to_string(pid);
  const auto stat = readSmallFile(directory / "stat");
  auto facts = stat ? parseProcessStat(*stat) : std::nullopt;
  if (!facts) {
    return std::nullopt;
  }
  // Seen through the process's own root: a sandbox's file, which only a sandbox has.
  if (const auto info = readSmallFile(directory / "root" / ".flatpak-info")) {
    facts->flatpakApp = flatpakAppOf(*info);
  }
  return facts;
}

}  // namespace quorvane
