/*
 * Remembers the sample rate and bit depth learnt for each key, in memory and as one JSON object
 * under a single defaults key. Changes go into cache_ and are noted in unsaved_, and writeBehind_
 * later calls store(), which merges them into whatever the defaults hold by then, so other
 * writers' entries survive. When the defaults change from outside, adoptStored() takes the new
 * value and lays the unsaved changes over it. Stored text is read by a quick path for the cache's
 * own form, with a general JSON reading behind it. mutex_ guards the entries, unsaved_, lastSaved_
 * and unreadableStored_.
 */
#include "core/formats/audio_format_cache.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <ctime>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/formats/canonical_cache_reader.hpp"
#include "core/formats/decimal_text.hpp"
#include "core/formats/key_order.hpp"
#include "core/formats/plausible_format.hpp"
#include "support/system_calls.hpp"

namespace quorvane {
namespace {

using Clock = std::chrono::system_clock;

/// 2001-01-01 00:00:00 UTC, the origin of stored dates.
constexpr Clock::time_point kReferenceDate{std::chrono::seconds{978307200}};
/// Stored dates further than this from the origin (about 250 years either way) are not
/// dates: the clock counts nanoseconds, which reach only from 1677 to 2262.
constexpr double kLatestReferenceSeconds = 8e9;

double secondsSinceReferenceDate(Clock::time_point date) {
  return std::chrono::duration<double>(date - kReferenceDate).count();
}

// The caller checks `seconds` against kLatestReferenceSeconds first: casting a double beyond the
// clock's integer range is undefined. 86400 gives 2001-01-02 00:00 UTC.
Clock::time_point dateFromReferenceSeconds(double seconds) {
  return kReferenceDate +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

void appendNumber(std::string& out, double value) {
  std::array<char, 32> buffer{};
  // Without a format argument to_chars writes the shortest text that reads back as the same
  // double, whatever the locale: 44100 becomes "44100". It adds no terminating zero, so the end is
  // result.ptr.
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  out.append(buffer.data(), result.ptr);
}

/// A whole number stored as a JSON number (possibly written as 24.0); the plausibility
/// check bounds it.
std::optional<std::int64_t> bitDepthOf(const nlohmann::json& value) {
  if (value.is_number_integer()) {
    // An unsigned value above INT64_MAX would turn negative in the conversion and is refused
    // instead.
    return value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX
               ? std::nullopt
               : std::optional(value.get<std::int64_t>());
  }
  if (value.is_number_float()) {
    const double depth = value.get<double>();
    // 24.0 gives 24, while 24.5 has no whole value and gives none. The bound keeps the cast below
    // defined for huge values, and NaN fails the first comparison.
    if (std::trunc(depth) == depth && std::abs(depth) <= 1e6) {
      return static_cast<std::int64_t>(depth);
    }
  }
  return std::nullopt;
}

/// One stored entry, or why it cannot be used.
std::optional<AudioFormatCache::CachedFormat> decodeEntry(const nlohmann::json& member,
                                                          std::string& problem) {
  // Set ahead of the checks, so the early returns for shape and type need not name it; the later
  // checks replace it with their own reason.
  problem = "a member is missing or of the wrong type";
  if (!member.is_object()) {
    return std::nullopt;
  }
  auto rate = member.find("sampleRate");
  auto depth = member.find("bitDepth");
  auto learnedAt = member.find("learnedAt");
  if (rate == member.end() || depth == member.end() || learnedAt == member.end() ||
      !rate->is_number() || !learnedAt->is_number()) {
    return std::nullopt;
  }
  const auto bitDepth = bitDepthOf(*depth);
  if (!bitDepth) {
    return std::nullopt;
  }
  const double sampleRate = rate->get<double>();
  // Must come before the bit depth is narrowed to 32 bits at the end, since until here it may be
  // negative or huge.
  if (!isPlausibleFormat(sampleRate, *bitDepth)) {
    problem = "not a plausible format (" + decimalText(sampleRate) + " Hz, " +
              std::to_string(*bitDepth) + " bit)";
    return std::nullopt;
  }
  const double seconds = learnedAt->get<double>();
  if (std::abs(seconds) > kLatestReferenceSeconds) {
    problem = "its date is out of range";
    return std::nullopt;
  }
  return AudioFormatCache::CachedFormat{sampleRate, static_cast<std::uint32_t>(*bitDepth),
                                        dateFromReferenceSeconds(seconds)};
}

// Borrows the bytes: the view is good only while `data` lives and is not changed.
std::string_view textOf(const Data& data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

/// Whether the general reading keeps a member (which one it drops, and why, it says).
bool isUsable(const CanonicalCacheReader::Member& member) {
  // The same two limits as in decodeEntry, kept equal so that both readings accept the same
  // entries. They also make the later narrowing and date conversion of a member valid.
  return isPlausibleFormat(member.sampleRate, member.bitDepth) &&
         std::abs(member.learnedAt) <= kLatestReferenceSeconds;
}

void sortByKey(AudioFormatCache::FormatList& formats) {
  std::sort(formats.begin(), formats.end(),
            [](const auto& left, const auto& right) { return left.first < right.first; });
}

/// Visits the formats of a value in the cache's own form in the order of their keys; false,
/// having visited none, where the general reading decides (another form, an entry it drops,
/// a key twice).
bool visitCanonicalFormats(
    const Data& data,
    const std::function<void(std::string_view, const AudioFormatCache::Format&)>& visit) {
  const auto members = CanonicalCacheReader::read(textOf(data));
  if (!members || !std::all_of(members->begin(), members->end(), isUsable)) {
    return false;
  }
  std::vector<std::string_view> keys;
  keys.reserve(members->size());
  for (const auto& member : *members) {
    keys.push_back(member.key);
  }
  const std::vector<std::uint32_t> order = orderOfKeys(keys);
  // Sorting puts equal keys side by side, so comparing neighbours finds every duplicate. This is a
  // pass of its own, ahead of the first visit, because the caller starts over with the general
  // reading after false and would otherwise visit some formats twice.
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (keys[order[i]] == keys[order[i - 1]]) {
      return false;
    }
  }
  for (const std::uint32_t position : order) {
    const auto& member = (*members)[position];
    visit(member.key,
          AudioFormatCache::Format{member.sampleRate, static_cast<std::uint32_t>(member.bitDepth)});
  }
  return true;
}

}  // namespace

// A bound of 0 is raised to 1, as with 0 each change would trim away the very entry it had just
// stored. The stored value is loaded before the sink for outside changes is set up, so
// adoptStored() works on a cache that has been filled.
AudioFormatCache::AudioFormatCache(std::shared_ptr<DefaultsStore> defaults, Scheduler& scheduler,
                                   std::shared_ptr<SystemLog> log, std::size_t mostEntries)
    : defaults_(std::move(defaults)),
      scheduler_(scheduler),
      logger_(std::move(log), "AudioFormatCache"),
      mostEntries_(std::max<std::size_t>(mostEntries, 1)),
      writeBehind_(scheduler.utility(), [this] { return store(); }) {
  loadCache();
  storeChanges_ = defaults_->externalChanges().sink([this](const std::vector<std::string>& keys) {
    if (std::find(keys.begin(), keys.end(), userDefaultsKey) != keys.end()) {
      adoptStored();
    }
  });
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
  // A refused format leaves an entry already held under the key as it was.
  if (!isPlausibleFormat(sampleRate, bitDepth)) {
    logger_.error("Refused to cache " + decimalText(sampleRate) + " Hz, " +
                  std::to_string(bitDepth) + " bit for '" + key + "': not a plausible format");
    return;
  }
  // The entry's text is built here, before change() takes the mutex.
  change(key, makeEntry(key, CachedFormat{sampleRate, bitDepth, scheduler_.now()}));
}

bool AudioFormatCache::forgetFormat(const std::string& key) {
  {
    // The lock ends with this block because change() takes mutex_ itself. Should the key go in
    // between, putOrErase() accepts that it is no longer there.
    std::lock_guard lock(mutex_);
    if (!cache_.contains(key)) {
      return false;
    }
  }
  change(key, std::nullopt);
  return true;
}

// The one path by which storeFormat() and forgetFormat() alter the cache: `entry` replaces what
// the key holds, and none removes it.
void AudioFormatCache::change(const std::string& key, std::optional<Entry> entry) {
  std::vector<std::string> letGo;
  {
    std::lock_guard lock(mutex_);
    putOrErase(cache_, key, entry);
    // An empty optional is kept as a record that the key was removed; without it a save would
    // merge the stored entry back in. `entry` is moved from here, so cache_ has to be updated
    // first.
    unsaved_.insert_or_assign(key, std::move(entry));
    letGo = trimToBound(cache_, mostEntries_);
    // Trimmed keys are noted as removals too, or the next merge with the stored value would bring
    // them back.
    for (const auto& oldest : letGo) {
      unsaved_.insert_or_assign(oldest, std::nullopt);
    }
  }
  if (!letGo.empty()) {
    logger_.info("The format cache holds its most, " + std::to_string(mostEntries_) +
                 " formats: let go of the " + std::to_string(letGo.size()) + " learnt longest ago");
  }
  writeBehind_.markDirty();
}

// Removes the entries learnt longest ago once there are more than `most`, and returns their keys.
// It goes about one percent below the bound, so that a full cache is not trimmed again at every
// new entry: with `most` 200, the 201st entry leaves 198 and lets 3 go. Below 100 the division
// gives 0 and exactly `most` stay.
std::vector<std::string> AudioFormatCache::trimToBound(Entries& entries, std::size_t most) {
  if (entries.size() <= most) {
    return {};
  }
  using Dated = std::pair<std::chrono::system_clock::time_point, const SharedText*>;
  // Points at the keys inside `entries`, which must therefore not change until the keys to remove
  // have been copied out.
  std::vector<Dated> dated;
  dated.reserve(entries.size());
  for (const auto& [key, entry] : entries) {
    dated.emplace_back(entry.format.learnedAt, &key);
  }
  const std::size_t keep = most - most / 100;
  // As many entries lie before this point as have to go. nth_element only parts the older from the
  // newer around it, which is cheaper than a full sort.
  const auto firstKept = dated.begin() + static_cast<std::ptrdiff_t>(entries.size() - keep);
  // Ties by key, so that every process lets the same ones go.
  std::nth_element(dated.begin(), firstKept, dated.end(), [](const Dated& a, const Dated& b) {
    return a.first != b.first ? a.first < b.first : a.second->view() < b.second->view();
  });
  std::vector<std::string> removed;
  removed.reserve(entries.size() - keep);
  for (auto it = dated.begin(); it != firstKept; ++it) {
    removed.emplace_back(it->second->view());
  }
  for (const auto& key : removed) {
    entries.erase(entries.find(std::string_view(key)));
  }
  return removed;
}

AudioFormatCache::FormatList AudioFormatCache::allFormats() const {
  std::lock_guard lock(mutex_);
  return listOf(cache_);
}

void AudioFormatCache::visitStoredFormats(
    const DefaultsStore& defaults,
    const std::function<void(std::string_view key, const Format& format)>& visit) {
  // Reads the defaults directly and needs no cache object. The quick path builds no Entries; if it
  // declines, it has visited nothing, and the general reading can start from the beginning.
  const auto stored = defaults.value(userDefaultsKey);
  const Data* data = stored ? std::get_if<Data>(&*stored) : nullptr;
  if (data != nullptr && visitCanonicalFormats(*data, visit)) {
    return;
  }
  for (const auto& [key, format] : listOf(decodeStored(stored, nullptr))) {
    visit(key, format);
  }
}

void AudioFormatCache::saveCache() {
  {
    std::lock_guard lock(mutex_);
    // Marks every entry as changed, so the save writes them all, including those the stored value
    // has lost or holds differently.
    for (const auto& [key, entry] : cache_) {
      unsaved_.insert_or_assign(std::string(key.view()), entry);
    }
  }
  // Called with mutex_ released, since store() locks it.
  writeBehind_.markDirty();
  writeBehind_.flush();
}

void AudioFormatCache::flush() {
  writeBehind_.flush();
}

void AudioFormatCache::loadCache() {
  auto stored = defaults_->value(userDefaultsKey);
  if (!stored) {
    return;
  }
  bool unreadable = false;
  // Called for each entry or value that cannot be used; one call is enough to have the original
  // value kept for store() to put aside.
  const auto dropped = [this, &unreadable](const std::string& problem) {
    unreadable = true;
    logger_.error(problem);
  };
  Data* data = std::get_if<Data>(&*stored);
  // The bytes move into a shared buffer because entries read by the quick path point into it and
  // keep it alive.
  const auto text = data != nullptr ? std::make_shared<const Data>(std::move(*data)) : nullptr;
  Entries loaded = text ? decodeText(text, dropped) : decodeStored(stored, dropped);
  std::lock_guard lock(mutex_);
  cache_ = std::move(loaded);
  // Memory now holds less than the stored value, so that value must not pass for the last save.
  // With lastSaved_ empty the next save decodes and merges.
  if (unreadable) {
    unreadableStored_ = text ? DefaultsValue(*text) : std::move(*stored);
    lastSaved_.reset();
  } else {
    // As good as a save of these entries: the first save needs not decode it again.
    lastSaved_ = text;
  }
}

void AudioFormatCache::adoptStored() {
  auto value = defaults_->value(userDefaultsKey);
  Data* data = value ? std::get_if<Data>(&*value) : nullptr;
  const auto text = data != nullptr ? std::make_shared<const Data>(std::move(*data)) : nullptr;
  // A value that is gone or is no data counts as an empty cache. Unusable entries are passed over
  // without a log line.
  Entries stored = text ? decodeText(text, nullptr) : Entries{};
  std::lock_guard lock(mutex_);
  lastSaved_ = text;
  // Changes not yet saved win over the adopted value: a format stored here a moment ago stays, and
  // a key forgotten here stays forgotten even if the new value has it.
  for (const auto& [key, entry] : unsaved_) {
    putOrErase(stored, key, entry);
  }
  cache_ = std::move(stored);
}

std::size_t AudioFormatCache::size() const {
  std::lock_guard lock(mutex_);
  return cache_.size();
}

AudioFormatCache::Entries AudioFormatCache::decodeStored(
    const std::optional<DefaultsValue>& stored,
    const std::function<void(const std::string&)>& dropped) {
  const Data* data = stored ? std::get_if<Data>(&*stored) : nullptr;
  if (data == nullptr) {
    // No value at all is the ordinary first start and is not reported; only a value of another
    // type is.
    if (stored && dropped) {
      dropped("Stored format cache is not a data value; starting empty");
    }
    return {};
  }
  return decodeText(std::make_shared<const Data>(*data), dropped);
}

AudioFormatCache::Entries AudioFormatCache::decodeText(
    const std::shared_ptr<const Data>& text,
    const std::function<void(const std::string&)>& dropped) {
  // Tried first because it makes no JSON tree and reuses the stored text of each entry. It gives
  // none unless it can take the whole value.
  if (auto entries = canonicalEntries(text)) {
    return std::move(*entries);
  }
  const Data* data = text.get();
  // The last argument turns exceptions off: malformed text comes back as a discarded document,
  // which the next line tests.
  const auto document = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    if (dropped) {
      dropped("Stored format cache is not a JSON object; starting empty");
    }
    return {};
  }
  Entries entries;
  entries.reserve(document.size());
  std::string problem;
  for (const auto& [key, member] : document.items()) {
    // One bad entry costs only itself. A good one is written anew by makeEntry(), so it is saved
    // in the cache's own form however it was stored.
    if (auto format = decodeEntry(member, problem)) {
      entries.insert_or_assign(SharedText(key), makeEntry(key, *format));
    } else if (dropped) {
      std::string message = "Dropped the cached format of '";
      message.append(key).append("': ").append(problem);
      dropped(message);
    }
  }
  return entries;
}

// Takes the value whole or not at all. Keys and member texts are parts of `text`, and each
// SharedText is given the shared buffer along with its part, so nothing is copied per entry.
std::optional<AudioFormatCache::Entries> AudioFormatCache::canonicalEntries(
    const std::shared_ptr<const Data>& text) {
  const auto members = CanonicalCacheReader::read(textOf(*text));
  if (!members || !std::all_of(members->begin(), members->end(), isUsable)) {
    return std::nullopt;
  }
  Entries entries;
  entries.reserve(members->size());
  for (const auto& member : *members) {
    const CachedFormat format{member.sampleRate, static_cast<std::uint32_t>(member.bitDepth),
                              dateFromReferenceSeconds(member.learnedAt)};
    if (!entries
             .try_emplace(SharedText(text, member.key),
                          Entry{format, SharedText(text, member.text)})
             .second) {
      return std::nullopt;  // which of the two counts, the general reading decides
    }
  }
  return entries;
}

// Removing a key that is not there does nothing, so a removal can be applied to any set of
// entries, and more than once.
void AudioFormatCache::putOrErase(Entries& entries, const std::string& key,
                                  const std::optional<Entry>& entry) {
  if (entry) {
    entries.insert_or_assign(SharedText(key), *entry);
  } else if (auto found = entries.find(key); found != entries.end()) {
    entries.erase(found);
  }
}

AudioFormatCache::FormatList AudioFormatCache::listOf(const Entries& entries) {
  FormatList formats;
  formats.reserve(entries.size());
  for (const auto& [key, entry] : entries) {
    formats.emplace_back(key.view(), Format{entry.format.sampleRate, entry.format.bitDepth});
  }
  sortByKey(formats);
  return formats;
}

// Writes the entry's JSON member once, so that a save only has to join texts. Key "a" at 44100 Hz
// and 16 bit, learnt a day after the reference date, gives
// "a":{"sampleRate":44100,"bitDepth":16,"learnedAt":86400}. Invalid UTF-8 in the key is replaced
// in the text, where the default handler would throw.
AudioFormatCache::Entry AudioFormatCache::makeEntry(std::string_view key,
                                                    const CachedFormat& format) {
  std::string member = nlohmann::json(std::string(key))
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  member += R"(:{"sampleRate":)";
  appendNumber(member, format.sampleRate);
  member += R"(,"bitDepth":)";
  member += std::to_string(format.bitDepth);
  member += R"(,"learnedAt":)";
  appendNumber(member, secondsSinceReferenceDate(format.learnedAt));
  member += '}';
  return {format, SharedText(std::move(member))};
}

Data AudioFormatCache::encode(const Entries& entries) {
  // Two braces, then each member with a comma: one byte more than needed once there is an entry,
  // so the buffer does not grow while it is filled.
  std::size_t size = 2;
  for (const auto& [key, entry] : entries) {
    size += entry.encodedMember.view().size() + 1;
  }
  Data encoded;
  encoded.reserve(size);
  encoded.push_back('{');
  for (const auto& [key, entry] : entries) {
    // Only the opening brace is there before the first member, so just the later ones get a comma.
    // No entries give "{}".
    if (encoded.size() > 1) {
      encoded.push_back(',');
    }
    const std::string_view member = entry.encodedMember.view();
    encoded.insert(encoded.end(), member.begin(), member.end());
  }
  encoded.push_back('}');
  return encoded;
}

// Builds the function that turns the stored value into the one to save. It tries the cheapest way
// first: the answer given before for the same input, then memory as a whole, then decoding and
// merging. `result` is shared with store(), which reads from it what was written.
DefaultsStore::Update AudioFormatCache::saveUpdate(Changes changes,
                                                   std::shared_ptr<const Data> memory,
                                                   std::shared_ptr<const Data> lastSaved,
                                                   std::shared_ptr<SaveResult> result,
                                                   std::size_t mostEntries) {
  // By value throughout: a store that writes behind applies it again when it writes.
  return
      [changes = std::move(changes), memory = std::move(memory), lastSaved = std::move(lastSaved),
       result = std::move(result), mostEntries](const std::optional<DefaultsValue>& stored) {
        const Data* data = stored ? std::get_if<Data>(&*stored) : nullptr;
        // A repeated call with an equal stored value gets the earlier output without decoding
        // again; a different value goes through the steps below.
        if (result->output && data != nullptr && result->input && *data == *result->input) {
          return std::optional<DefaultsValue>(*result->output);  // the same value as before
        }
        if (data != nullptr && lastSaved && *data == *lastSaved) {
          // Nothing but this cache changed the value since its last save: memory is the whole.
          result->input = lastSaved;
          result->output = memory;
          return std::optional<DefaultsValue>(*memory);
        }
        // Someone else wrote the value, or the last save is not known: only this cache's changes
        // are laid over the stored entries, and the rest stays.
        Entries entries = decodeStored(stored, nullptr);
        for (const auto& [key, entry] : changes) {
          putOrErase(entries, key, entry);
        }
        trimToBound(entries, mostEntries);  // another process's formats count too
        // Where the stored value was no data there is no input to compare with, so a repeated call
        // merges anew.
        result->input = data != nullptr ? std::make_shared<const Data>(*data) : nullptr;
        result->output = std::make_shared<const Data>(encode(entries));
        return std::optional<DefaultsValue>(*result->output);
      };
}

// Works in three steps: it copies what is to be saved under the lock, writes with the lock
// released, then locks again to cross off what was saved. Changes made during the write are
// neither blocked nor lost.
bool AudioFormatCache::store() {
  Changes changes;
  std::optional<DefaultsValue> aside;
  std::shared_ptr<const Data> memory;
  std::shared_ptr<const Data> lastSaved;
  {
    std::lock_guard lock(mutex_);
    changes = unsaved_;  // left in place until saved, so that adopting the store keeps them
    aside = std::move(unreadableStored_);
    unreadableStored_.reset();
    // Encoded under the same lock as the copy of the changes, so both show the same moment.
    if (!changes.empty()) {
      memory = std::make_shared<const Data>(encode(cache_));
    }
    lastSaved = lastSaved_;
  }
  // Comes before the update below, which overwrites the value under the main key, and happens even
  // when there is nothing to save. It was moved out of the member, so it is put aside once.
  if (aside) {
    const std::string asideKey =
        std::string(userDefaultsKey) + ".unreadable-" + utcStamp(scheduler_.now());
    defaults_->setValue(asideKey, std::move(*aside));
    logger_.error("Kept the stored format cache as it was under '" + asideKey + "'");
  }
  if (changes.empty()) {
    return true;
  }
  auto result = std::make_shared<SaveResult>();
  // Keeps hold of the encoded memory, as `memory` itself is moved into the update.
  const std::shared_ptr<const Data> whole = memory;
  defaults_->updateValue(userDefaultsKey, saveUpdate(changes, std::move(memory),
                                                     std::move(lastSaved), result, mostEntries_));
  std::lock_guard lock(mutex_);
  // The store applied it to its own view before returning. Only what this cache's memory
  // holds whole can stand for it next time: a save merged onto another writer's entries holds
  // what this cache has not taken in yet.
  const bool ownWhole = result->output && (result->output == whole || *result->output == *whole);
  // Empty after a merge that differs from memory, which makes the next save decode and merge
  // again.
  lastSaved_ = ownWhole ? result->output : nullptr;
  for (const auto& [key, entry] : changes) {
    auto current = unsaved_.find(key);
    // A key is crossed off only if it still holds the change that was written. If it was saved at
    // 44100 Hz and set to 96000 Hz during the write, the texts differ and the newer change waits
    // for the next save. Two removals count as equal.
    const bool unchangedSince =
        current != unsaved_.end() && current->second.has_value() == entry.has_value() &&
        (!entry || current->second->encodedMember.view() == entry->encodedMember.view());
    if (unchangedSince) {
      unsaved_.erase(current);
    }
  }
  return true;
}

}  // namespace quorvane
