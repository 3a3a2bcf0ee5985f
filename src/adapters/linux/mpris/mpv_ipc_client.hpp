#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace quorvane {

/// Asks a running mpv over its JSON IPC socket (`--input-ipc-server`) for properties, one
/// request per connection, on the calling thread.
class MpvIpcClient {
 public:
  explicit MpvIpcClient(std::filesystem::path socket,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(500));

  /// The value of `property`; none when mpv is not there, refuses, or takes too long.
  [[nodiscard]] std::optional<nlohmann::json> property(const std::string& property) const;

  /// The absolute path of the local file after the current one in mpv's playlist; none at
  /// the end, for a stream, or when mpv does not answer.
  [[nodiscard]] std::optional<std::filesystem::path> nextFile() const;

  /// The reply to request `requestId` in one line mpv sent; none for an event, another
  /// request's reply, or a line that is not a JSON object.
  static std::optional<nlohmann::json> replyIn(std::string_view line, int requestId);
  /// What a reply gives: its "data" when its "error" is "success"; none otherwise.
  static std::optional<nlohmann::json> dataOf(const nlohmann::json& reply);

 private:
  std::filesystem::path socket_;
  std::chrono::milliseconds limit_;
};

}  // namespace quorvane
