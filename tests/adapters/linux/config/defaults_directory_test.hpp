#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "fixtures/temporary_directory.hpp"

namespace quorvane::testing {

/// A settings directory of a test's own, and stores over it as the program opens them.
class DefaultsDirectoryTest : public ::testing::Test {
 protected:
  /// A store that writes each change through, as a terminal command's does.
  std::unique_ptr<JsonFileDefaultsStore> open() {
    return std::make_unique<JsonFileDefaultsStore>(directory.path(), log);
  }
  [[nodiscard]] std::filesystem::path file() const {
    return directory.path() / JsonFileDefaultsStore::kFileName;
  }
  [[nodiscard]] std::vector<std::filesystem::path> entriesOfDirectory() const {
    std::vector<std::filesystem::path> entries;
    for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
      entries.push_back(entry.path().filename());
    }
    return entries;
  }

  TemporaryDirectory directory;
  std::shared_ptr<RecordingSystemLog> log = std::make_shared<RecordingSystemLog>();
};

}  // namespace quorvane::testing
