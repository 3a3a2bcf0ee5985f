#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/formats/audio_format_cache.hpp"

namespace quorvane {

/// Formats the shared database holds for tracks, kept apart from the formats learnt on this
/// machine: anyone may write to that database, so what it says only prepares the device for a
/// track, until the track itself shows its format. A hint is never stored with the learnt
/// formats, never taught and never reported back; it is let go once the track's format is
/// learnt here. In memory only, bounded; safe to use from any thread.
class FormatHints {
 public:
  /// The most hints kept; past it, the oldest goes.
  static constexpr std::size_t kMostHints = 1000;

  explicit FormatHints(std::size_t mostHints = kMostHints);
  FormatHints(const FormatHints&) = delete;
  FormatHints& operator=(const FormatHints&) = delete;

  void put(const std::string& key, AudioFormatCache::Format format);
  [[nodiscard]] std::optional<AudioFormatCache::Format> get(const std::string& key) const;
  void forget(const std::string& key);
  [[nodiscard]] std::size_t size() const;

 private:
  std::size_t mostHints_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, AudioFormatCache::Format> hints_;
  /// The keys in the order they were first hinted, oldest first.
  std::deque<std::string> order_;
};

}  // namespace quorvane
