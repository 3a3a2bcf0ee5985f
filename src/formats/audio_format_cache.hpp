#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/defaults_store.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/write_behind.hpp"

namespace quorvane {

/// The formats learnt per track key, kept in memory and written whole to the defaults store
/// behind every change, on the utility queue: the changes made before a write runs go out
/// in that one write. The entries are guarded by one lock, never held while the store is
/// called; `flush()` (and the destructor) store what is pending.
///
/// Stored form: one data value under "AudioFormatCache", the UTF-8 text of a JSON object
/// from track key to {"sampleRate": number, "bitDepth": whole number, "learnedAt": seconds
/// since 2001-01-01 00:00:00 UTC}. Peers read this form; it does not change.
class AudioFormatCache {
 public:
  // NOLINTNEXTLINE(readability-identifier-naming): the name every caller knows it by.
  static constexpr const char* userDefaultsKey = "AudioFormatCache";

  struct CachedFormat {
    double sampleRate = 0;
    std::uint32_t bitDepth = 0;
    std::chrono::system_clock::time_point learnedAt;
  };
  struct Format {
    double sampleRate = 0;
    std::uint32_t bitDepth = 0;
    bool operator==(const Format&) const = default;
  };

  /// Loads the stored cache; `scheduler` dates the entries.
  AudioFormatCache(std::shared_ptr<DefaultsStore> defaults, Scheduler& scheduler);
  AudioFormatCache(const AudioFormatCache&) = delete;
  AudioFormatCache& operator=(const AudioFormatCache&) = delete;

  /// The process-wide instance over the installed platform, created on first use.
  static const std::shared_ptr<AudioFormatCache>& shared();

  [[nodiscard]] std::optional<Format> getFormat(const std::string& key) const;
  /// Puts the format under `key` with the current time; the whole cache is saved behind.
  void storeFormat(const std::string& key, double sampleRate, std::uint32_t bitDepth);
  /// Removes the entry under `key` (saved behind); false when there was none.
  bool forgetFormat(const std::string& key);
  /// Every entry, by key.
  [[nodiscard]] std::map<std::string, Format> allFormats() const;
  /// Saves the whole cache now.
  void saveCache();
  /// Returns once every change made so far is saved.
  void flush();
  /// Replaces the cache with the stored one; keeps it when nothing readable is stored.
  void loadCache();

  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    CachedFormat format;
    /// The entry's JSON member, "key":{...}, kept so a save only encodes what changed;
    /// empty when the entry cannot be encoded (a rate that is not finite).
    std::string encodedMember;
  };
  static Entry makeEntry(std::string_view key, const CachedFormat& format);
  [[nodiscard]] std::optional<Data> encodeLocked() const;
  bool store();

  std::shared_ptr<DefaultsStore> defaults_;
  Scheduler& scheduler_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> cache_;
  // Last: it saves what is pending before the members above go.
  WriteBehind writeBehind_;
};

}  // namespace quorvane
