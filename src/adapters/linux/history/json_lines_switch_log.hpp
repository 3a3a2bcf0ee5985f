#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>

#include "ports/logger.hpp"
#include "ports/switch_log.hpp"
#include "ports/system_log.hpp"

namespace quorvane {

/// The switch log as a file of lines (the history writes each record's JSON), appended to.
/// Once the file passes `kRotationSize` it becomes the older file (replacing the one
/// before), so the log keeps between one and two files' worth of the latest switches. A line
/// cut short (a crash mid-write) is read as it is, for the history to skip, and the next
/// record starts on a line of its own.
class JsonLinesSwitchLog final : public SwitchLog {
 public:
  static constexpr std::uintmax_t kRotationSize = std::uintmax_t{1024} * 1024;
  static constexpr const char* kFileName = "switch-history.jsonl";
  static constexpr const char* kOlderFileName = "switch-history.1.jsonl";

  /// The log in `directory`, created on the first append. `systemLog` is told what fails.
  JsonLinesSwitchLog(std::filesystem::path directory, std::shared_ptr<SystemLog> systemLog,
                     std::uintmax_t rotationSize = kRotationSize);

  /// $XDG_STATE_HOME/quorvane, else ~/.local/state/quorvane.
  static std::filesystem::path defaultDirectory();

  bool append(const std::string& line) override;
  [[nodiscard]] Reading read() const override;

  [[nodiscard]] std::filesystem::path path() const { return directory_ / kFileName; }
  [[nodiscard]] std::filesystem::path olderPath() const { return directory_ / kOlderFileName; }

 private:
  void rotateIfFull(std::uintmax_t adding) const;
  void readFile(const std::filesystem::path& file, Reading& reading) const;

  std::filesystem::path directory_;
  Logger logger_;
  std::uintmax_t rotationSize_;
  /// Appends of this process one at a time: a rotation never splits one.
  std::mutex appendMutex_;
};

}  // namespace quorvane
