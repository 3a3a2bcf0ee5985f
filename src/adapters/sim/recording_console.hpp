#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "ports/console.hpp"

namespace quorvane {

/// Keeps console lines in memory for tests, optionally passing them on (to stdout, say).
class RecordingConsole final : public Console {
 public:
  RecordingConsole() = default;
  explicit RecordingConsole(Console* passOnTo) : passOnTo_(passOnTo) {}

  void line(std::string_view text) override;
  [[nodiscard]] std::vector<std::string> lines() const;
  /// The lines that begin with `prefix`, such as "[Cache] ".
  [[nodiscard]] std::vector<std::string> linesStartingWith(std::string_view prefix) const;

 private:
  Console* passOnTo_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quorvane
