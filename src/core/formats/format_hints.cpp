/*
 * Keeps a size-bounded map of hints and a queue of its keys in step, both changed under one mutex.
 */
#include "core/formats/format_hints.hpp"

#include <algorithm>

namespace quorvane {

FormatHints::FormatHints(std::size_t mostHints) : mostHints_(std::max<std::size_t>(mostHints, 1)) {}

void FormatHints::put(const std::string& key, AudioFormatCache::Format format) {
  std::lock_guard lock(mutex_);
  // True only for a new key: hinting a known one replaces its format but keeps its place in the
  // queue.
  if (hints_.insert_or_assign(key, format).second) {
    order_.push_back(key);
  }
  while (hints_.size() > mostHints_ && !order_.empty()) {
    hints_.erase(order_.front());
    order_.pop_front();
  }
}

std::optional<AudioFormatCache::Format> FormatHints::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  const auto found = hints_.find(key);
  return found != hints_.end() ? std::optional(found->second) : std::nullopt;
}

void FormatHints::forget(const std::string& key) {
  std::lock_guard lock(mutex_);
  if (hints_.erase(key) != 0) {
    // A key left behind would queue twice once hinted again, and its old place would evict the new
    // hint early.
    order_.erase(std::find(order_.begin(), order_.end(), key));
  }
}

std::size_t FormatHints::size() const {
  std::lock_guard lock(mutex_);
  return hints_.size();
}

}  // namespace quorvane
