#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/formats/shared_text.hpp"
#include "ports/defaults_store.hpp"
#include "ports/logger.hpp"
#include "runtime/scheduler.hpp"
#include "runtime/subscription.hpp"
#include "runtime/write_behind.hpp"

namespace quorvane {

/// The formats learnt per track key, kept in memory and saved to the defaults store behind
/// every change, on the utility queue: the changes made before a save runs go out in that
/// one save. A save applies this process's changes to the value as the store holds it then,
/// so entries another process learnt or forgot meanwhile are kept; when the store tells of
/// such a change, the memory takes it too. The entries are guarded by one lock, never held
/// while the store is called; `flush()` (and the destructor) store what is pending.
///
/// Stored form: one data value under "AudioFormatCache", the UTF-8 text of a JSON object
/// from track key to {"sampleRate": number, "bitDepth": whole number, "learnedAt": seconds
/// since 2001-01-01 00:00:00 UTC}. Peers read this form; it does not change. An entry that
/// does not decode or holds no plausible format is dropped with a log line naming its key,
/// the others load; a stored value with such entries is kept aside under
/// "AudioFormatCache.unreadable-<UTC time>" before a save first replaces it.
class AudioFormatCache {
 public:
  // NOLINTNEXTLINE(readability-identifier-naming): the name every caller knows it by.
  static constexpr const char* userDefaultsKey = "AudioFormatCache";
  /// The most formats kept: about 4 MiB stored, far below the settings file's 64 MiB, and
  /// more tracks than most libraries hold. Past it, the formats learnt longest ago go first,
  /// a hundredth of the bound at a time.
  static constexpr std::size_t kMostEntries = 50'000;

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

  /// Loads the stored cache; `scheduler` dates the entries and runs the saves; `log` (when
  /// given) hears of entries dropped, refused or let go; at most `mostEntries` are kept.
  AudioFormatCache(std::shared_ptr<DefaultsStore> defaults, Scheduler& scheduler,
                   std::shared_ptr<SystemLog> log = nullptr,
                   std::size_t mostEntries = kMostEntries);
  AudioFormatCache(const AudioFormatCache&) = delete;
  AudioFormatCache& operator=(const AudioFormatCache&) = delete;

  /// The process-wide instance over the installed platform, created on first use by the composition
  /// root.
  static const std::shared_ptr<AudioFormatCache>& shared();

  [[nodiscard]] std::optional<Format> getFormat(const std::string& key) const;
  /// Puts the format under `key` with the current time; saved behind. A format that is not
  /// plausible (see isPlausibleFormat) is refused with a log line.
  void storeFormat(const std::string& key, double sampleRate, std::uint32_t bitDepth);
  /// Removes the entry under `key` (saved behind); false when there was none.
  bool forgetFormat(const std::string& key);
  using FormatList = std::vector<std::pair<std::string, Format>>;
  /// Every entry, sorted by key.
  [[nodiscard]] FormatList allFormats() const;
  /// Calls `visit` with every usable entry of the value stored in `defaults`, in the order of
  /// their keys, read without keeping a cache: what a listing of a large cache needs, in a
  /// fraction of the time and memory.
  static void visitStoredFormats(
      const DefaultsStore& defaults,
      const std::function<void(std::string_view key, const Format& format)>& visit);
  /// Saves every entry now.
  void saveCache();
  /// Returns once every change made so far is saved.
  void flush();
  /// Replaces the cache with the stored one, dropping (and logging) the entries it cannot
  /// use; keeps it when nothing is stored.
  void loadCache();

  [[nodiscard]] std::size_t size() const;

 private:
  struct Entry {
    CachedFormat format;
    /// The entry's JSON member, "key":{...}, kept so a save only encodes what changed: for an
    /// entry read from a stored value in the cache's own form, a part of that value.
    SharedText encodedMember;
  };
  /// By key: the keys of a value read in the cache's own form are parts of it too, so that
  /// loading a large cache allocates little more than the table itself.
  using Entries = std::unordered_map<SharedText, Entry, SharedText::Hash, SharedText::Equal>;
  /// Changes not yet saved, by key: the entry, or none when forgotten.
  using Changes = std::map<std::string, std::optional<Entry>>;

  /// What a save's update answered, and for which stored value.
  struct SaveResult {
    std::shared_ptr<const Data> input;
    std::shared_ptr<const Data> output;
  };

  static Entry makeEntry(std::string_view key, const CachedFormat& format);
  /// Removes the entries learnt longest ago while `entries` holds more than `most`, down to
  /// a hundredth of `most` below it (so that the next learnt formats cost no search); the
  /// keys removed.
  static std::vector<std::string> trimToBound(Entries& entries, std::size_t most);
  /// The update that saves `changes` onto the stored value. While that is still this cache's
  /// last save (`lastSaved`), nothing else changed it and the answer is `memory`, every entry
  /// encoded; otherwise the stored entries are decoded and the changes applied to them. The
  /// answer is kept in `result`, so applying the update again to the same value (the store
  /// writing it to the file) costs a comparison.
  static DefaultsStore::Update saveUpdate(Changes changes, std::shared_ptr<const Data> memory,
                                          std::shared_ptr<const Data> lastSaved,
                                          std::shared_ptr<SaveResult> result,
                                          std::size_t mostEntries);
  static Data encode(const Entries& entries);
  /// The entries of a value in the form this cache writes, read without a JSON document;
  /// none when the value is in any other form or holds an entry the general reading drops.
  static std::optional<Entries> canonicalEntries(const std::shared_ptr<const Data>& text);
  static FormatList listOf(const Entries& entries);
  /// Puts `entry` under `key`, or removes the key's entry when there is none.
  static void putOrErase(Entries& entries, const std::string& key,
                         const std::optional<Entry>& entry);
  /// The entries of a stored value that are usable; `dropped` (when given) hears of the rest.
  static Entries decodeStored(const std::optional<DefaultsValue>& stored,
                              const std::function<void(const std::string&)>& dropped);
  /// The same for a stored data value, which entries read in the cache's own form share.
  static Entries decodeText(const std::shared_ptr<const Data>& text,
                            const std::function<void(const std::string&)>& dropped);
  void change(const std::string& key, std::optional<Entry> entry);
  /// Takes the store's value with the changes still unsaved on top.
  void adoptStored();
  bool store();

  std::shared_ptr<DefaultsStore> defaults_;
  Scheduler& scheduler_;
  Logger logger_;
  std::size_t mostEntries_;
  mutable std::mutex mutex_;
  Entries cache_;
  Changes unsaved_;
  /// The stored value as loaded, when part of it could not be used: kept aside at the first
  /// save.
  std::optional<DefaultsValue> unreadableStored_;
  /// The stored value as this cache last loaded or saved it.
  std::shared_ptr<const Data> lastSaved_;
  Subscription storeChanges_;
  // Last: it saves what is pending before the members above go.
  WriteBehind writeBehind_;
};

}  // namespace quorvane
