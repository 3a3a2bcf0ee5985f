#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json_fwd.hpp>

#include "ports/playback_reading_source.hpp"

namespace quorvane {

/// mpv's own word on what it plays, its `audio-params` over the JSON IPC socket: the rate
/// and sample format its decoder hands to the output. A snapshot when asked, while mpv is the
/// player followed. mpv widens 24-bit sources to s32: the file's header knows better.
class MpvAudioParamsReadings final : public PlaybackReadingSource {
 public:
  /// Whether the player followed now is the mpv behind the socket.
  using FollowsMpv = std::function<bool()>;

  MpvAudioParamsReadings(std::filesystem::path socket, FollowsMpv followsMpv);

  [[nodiscard]] std::vector<PlaybackReading> readings(
      const std::optional<std::string>& location, std::chrono::system_clock::time_point since,
      std::chrono::system_clock::time_point until) override;

  /// The rate and bits of an `audio-params` value ({"samplerate": 96000, "format": "s32",
  /// ...}); none for anything else.
  static std::optional<std::pair<double, std::int64_t>> formatOf(const nlohmann::json& params);

 private:
  std::filesystem::path socket_;
  FollowsMpv followsMpv_;
};

}  // namespace quorvane
