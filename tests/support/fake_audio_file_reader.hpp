#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/audio_file_reader.hpp"

namespace quorvane::testing {

/// Files as their headers would read; the test says what each holds.
class FakeAudioFileReader final : public AudioFileReader {
 public:
  [[nodiscard]] std::optional<AudioFileInfo> read(
      const std::filesystem::path& path) const override {
    const auto found = files.find(path.string());
    return found == files.end() ? std::nullopt : std::optional(found->second);
  }
  std::map<std::string, AudioFileInfo> files;
};

}  // namespace quorvane::testing
