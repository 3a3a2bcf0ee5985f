/*
 * Keeps audio formats by track key in a locked map and mirrors the map to the defaults store as
 * one JSON text. Each entry carries its own ready-made JSON fragment, built when the entry is
 * made, so a save only joins fragments. Changes go into the map under the lock, then mark the
 * write-behind dirty; its callback, store(), joins the text under the lock and hands it over after
 * releasing it. Loading runs the other way: the whole stored value is decoded first and swapped in
 * only if every entry is sound.
 */
#include "formats/audio_format_cache.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/platform.hpp"

namespace quorvane {
namespace {

using Clock = std::chrono::system_clock;

/// 2001-01-01 00:00:00 UTC, the origin of stored dates.
constexpr Clock::time_point kReferenceDate{std::chrono::seconds{978307200}};

double secondsSinceReferenceDate(Clock::time_point date) {
  return std::chrono::duration<double>(date - kReferenceDate).count();
}

// The cast drops whatever is finer than one clock tick.
Clock::time_point dateFromReferenceSeconds(double seconds) {
  return kReferenceDate +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// to_chars writes the shortest text that reads back as the same double, whatever the locale, and
// 32 characters are enough for it. It adds no terminator, so result.ptr marks the end.
void appendNumber(std::string& out, double value) {
  std::array<char, 32> buffer{};
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

/// A whole number in 0...4294967295 stored as a JSON number (possibly written as 24.0).
std::optional<std::uint32_t> bitDepthOf(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto depth = value.get<std::uint64_t>();
    if (depth <= std::numeric_limits<std::uint32_t>::max()) {
      return static_cast<std::uint32_t>(depth);
    }
    return std::nullopt;
  }
  // 24.0 passes as 24, while 24.5 fails the trunc test. The range is checked before the cast,
  // which is undefined for a value that does not fit.
  if (value.is_number_float()) {
    const double depth = value.get<double>();
    if (depth >= 0 && depth <= std::numeric_limits<std::uint32_t>::max() &&
        std::trunc(depth) == depth) {
      return static_cast<std::uint32_t>(depth);
    }
  }
  return std::nullopt;  // negative integers land here too
}

/// The decoded entries, or nothing when any entry misses a member or has a wrong type.
std::optional<std::unordered_map<std::string, AudioFormatCache::CachedFormat>> decode(
    const Data& stored) {
  const auto document = nlohmann::json::parse(stored.begin(), stored.end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    return std::nullopt;
  }
  std::unordered_map<std::string, AudioFormatCache::CachedFormat> entries;
  entries.reserve(document.size());
  for (const auto& [key, member] : document.items()) {
    if (!member.is_object()) {
      return std::nullopt;
    }
    auto rate = member.find("sampleRate");
    auto depth = member.find("bitDepth");
    auto learnedAt = member.find("learnedAt");
    // is_number accepts integers as well as floats, which matters because appendNumber writes a
    // rate of 44100 without a decimal point. The depth's type is left to bitDepthOf.
    if (rate == member.end() || depth == member.end() || learnedAt == member.end() ||
        !rate->is_number() || !learnedAt->is_number()) {
      return std::nullopt;
    }
    const auto bitDepth = bitDepthOf(*depth);
    if (!bitDepth) {
      return std::nullopt;
    }
    entries[key] = {rate->get<double>(), *bitDepth,
                    dateFromReferenceSeconds(learnedAt->get<double>())};
  }
  return entries;
}

}  // namespace

AudioFormatCache::AudioFormatCache(std::shared_ptr<DefaultsStore> defaults, Scheduler& scheduler)
    : defaults_(std::move(defaults)),
      scheduler_(scheduler),
      writeBehind_(scheduler.utility(), [this] { return store(); }) {
  // Loading marks nothing dirty, so constructing the cache does not itself ask for a write.
  loadCache();
}

const std::shared_ptr<AudioFormatCache>& AudioFormatCache::shared() {
  // The platform is read only when this static is initialised, on the first call; later calls
  // return the same instance.
  static const std::shared_ptr<AudioFormatCache> instance = std::make_shared<AudioFormatCache>(
      Platform::current().defaults, *Platform::current().scheduler);
  return instance;
}

std::optional<AudioFormatCache::Format> AudioFormatCache::getFormat(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto found = cache_.find(key);
  if (found == cache_.end()) {
    return std::nullopt;
  }
  return Format{found->second.format.sampleRate, found->second.format.bitDepth};
}

void AudioFormatCache::storeFormat(const std::string& key, double sampleRate,
                                   std::uint32_t bitDepth) {
  const CachedFormat format{sampleRate, bitDepth, scheduler_.now()};
  // The JSON is built before the lock is taken, so other threads wait only for the map update.
  Entry entry = makeEntry(key, format);
  {
    std::lock_guard lock(mutex_);
    cache_.insert_or_assign(key, std::move(entry));
  }
  // Marked after the entry is in the map, so that the write this asks for finds it, and outside
  // the lock, which store() takes itself.
  writeBehind_.markDirty();
}

bool AudioFormatCache::forgetFormat(const std::string& key) {
  {
    std::lock_guard lock(mutex_);
    if (cache_.erase(key) == 0) {
      // Nothing changed, so no write is asked for.
      return false;
    }
  }
  writeBehind_.markDirty();
  return true;
}

std::map<std::string, AudioFormatCache::Format> AudioFormatCache::allFormats() const {
  std::lock_guard lock(mutex_);
  std::map<std::string, Format> formats;
  for (const auto& [key, entry] : cache_) {
    formats.emplace(key, Format{entry.format.sampleRate, entry.format.bitDepth});
  }
  return formats;
}

// Marking first makes the flush write even when no change is pending, which flush() alone does not
// ask for.
void AudioFormatCache::saveCache() {
  writeBehind_.markDirty();
  writeBehind_.flush();
}

void AudioFormatCache::flush() {
  writeBehind_.flush();
}

void AudioFormatCache::loadCache() {
  const auto stored = defaults_->typedValue<Data>(userDefaultsKey);
  if (!stored) {
    return;
  }
  auto entries = decode(*stored);
  if (!entries) {
    return;
  }
  // The fragments are rebuilt from the decoded values, not copied from the stored text, and this
  // happens outside the lock. The swap below then replaces the map in one step, so readers see
  // either the old entries or the new ones.
  std::unordered_map<std::string, Entry> loaded;
  loaded.reserve(entries->size());
  for (auto& [key, format] : *entries) {
    loaded.emplace(key, makeEntry(key, format));
  }
  std::lock_guard lock(mutex_);
  cache_ = std::move(loaded);
}

std::size_t AudioFormatCache::size() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

AudioFormatCache::Entry AudioFormatCache::makeEntry(std::string_view key,
                                                    const CachedFormat& format) {
  const double learnedAt = secondsSinceReferenceDate(format.learnedAt);
  if (!std::isfinite(format.sampleRate) || !std::isfinite(learnedAt)) {
    return {format, {}};  // JSON has no such number: the cache cannot be encoded
  }
  // The replace handler puts U+FFFD in place of bytes that are not valid UTF-8, where the default
  // handler would throw. For key "a", 44100 Hz, 16 bits and a date one day after the reference,
  // the finished member is "a":{"sampleRate":44100,"bitDepth":16,"learnedAt":86400}.
  std::string member = nlohmann::json(std::string(key))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  member += R"(:{"sampleRate":)";
  appendNumber(member, format.sampleRate);
  member += R"(,"bitDepth":)";
  member += std::to_string(format.bitDepth);
  member += R"(,"learnedAt":)";
  appendNumber(member, learnedAt);
  member += '}';
  return {format, std::move(member)};
}

// The caller must hold mutex_. One entry without a fragment blocks the whole text until it is
// replaced or forgotten; an empty cache encodes as {}.
std::optional<Data> AudioFormatCache::encodeLocked() const {
  // Two for the braces, then one per entry for a comma. The first entry needs none, so two members
  // of 10 bytes reserve 24 and use 23.
  std::size_t size = 2;
  for (const auto& [key, entry] : cache_) {
    if (entry.encodedMember.empty()) {
      return std::nullopt;  // encoding fails as a whole
    }
    size += entry.encodedMember.size() + 1;
  }
  Data encoded;
  encoded.reserve(size);
  encoded.push_back('{');
  for (const auto& [key, entry] : cache_) {
    // Only the opening brace is there before the first member, so a size above 1 means a comma is
    // due.
    if (encoded.size() > 1) {
      encoded.push_back(',');
    }
    encoded.insert(encoded.end(), entry.encodedMember.begin(), entry.encodedMember.end());
  }
  encoded.push_back('}');
  return encoded;
}

bool AudioFormatCache::store() {
  std::optional<Data> encoded;
  {
    std::lock_guard lock(mutex_);
    encoded = encodeLocked();
  }
  if (encoded) {
    defaults_->setData(userDefaultsKey, std::move(*encoded));
  }
  // A cache that cannot be encoded keeps the stored value's previous content; trying again
  // would not help.
  return true;
}

}  // namespace quorvane
