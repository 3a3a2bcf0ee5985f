// The learnt-format cache's stored value, as a peer or an older version may have written it:
// the input is the data value under "AudioFormatCache".
//
// Invariants: every entry loaded is a plausible format; saving the loaded cache and loading
// what was saved gives the same entries, with nothing dropped the second time; a value with
// entries that were dropped is kept aside unchanged before it is replaced; what the fast
// reader of the cache's own form reads, a general JSON parser reads the same; the listing
// of the stored value without a cache lists what the cache loads.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/formats/canonical_cache_reader.hpp"
#include "core/formats/decimal_text.hpp"
#include "core/formats/plausible_format.hpp"
#include "fuzz_check.hpp"
#include "runtime/manual_scheduler.hpp"

namespace quorvane {
namespace {

constexpr const char* kKey = AudioFormatCache::userDefaultsKey;

std::string describe(const AudioFormatCache::FormatList& formats) {
  std::string text;
  for (const auto& [key, format] : formats) {
    text += "'" + key + "': " + formatText(format.bitDepth, format.sampleRate) + "; ";
  }
  return text;
}

/// The stored values other than the cache's own: what was kept aside.
std::map<std::string, DefaultsValue> keptAside(const InMemoryDefaultsStore& store) {
  auto values = store.allValues();
  values.erase(kKey);
  return values;
}

/// The fast reader against a general JSON parser: the same keys, each with the values of
/// its last member.
void checkCanonicalReading(std::string_view text) {
  const auto members = CanonicalCacheReader::read(text);
  if (!members) {
    return;
  }
  const auto document = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(document.is_object(), std::string(text));
  std::map<std::string_view, const CanonicalCacheReader::Member*> last;
  for (const auto& member : *members) {
    last.insert_or_assign(member.key, &member);
    const auto alone = nlohmann::json::parse("{" + std::string(member.text) + "}", nullptr, false);
    FUZZ_CHECK(alone.is_object() && alone.size() == 1 && alone.contains(member.key),
               std::string(member.text));
  }
  FUZZ_CHECK(last.size() == document.size(), std::string(text));
  for (const auto& [key, member] : last) {
    const auto found = document.find(key);
    FUZZ_CHECK(found != document.end(), std::string(key));
    const auto& entry = *found;
    FUZZ_CHECK(entry.is_object() && entry.size() == 3, entry.dump());
    const auto number = [&entry](const char* name) {
      const auto value = entry.find(name);
      return value != entry.end() && value->is_number() ? value->get<double>() : std::nan("");
    };
    FUZZ_CHECK(
        number("sampleRate") == member->sampleRate && number("learnedAt") == member->learnedAt,
        entry.dump());
    const auto depth = entry.find("bitDepth");
    FUZZ_CHECK(depth != entry.end() && depth->is_number_integer() &&
                   depth->get<std::int64_t>() == member->bitDepth,
               entry.dump());
  }
}

}  // namespace
}  // namespace quorvane

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const Data input(data, data + size);
  checkCanonicalReading(std::string_view(reinterpret_cast<const char*>(data), size));
  ManualScheduler scheduler;

  auto store = std::make_shared<InMemoryDefaultsStore>();
  store->setData(kKey, input);
  auto log = std::make_shared<RecordingSystemLog>();
  AudioFormatCache::FormatList loaded;
  {
    AudioFormatCache cache(store, scheduler, log);
    loaded = cache.allFormats();
    for (const auto& [key, format] : loaded) {
      FUZZ_CHECK(isPlausibleFormat(format.sampleRate, format.bitDepth), describe(loaded));
      FUZZ_CHECK(cache.getFormat(key) == format, key);
    }
    cache.saveCache();
    cache.flush();
  }
  AudioFormatCache::FormatList listed;
  AudioFormatCache::visitStoredFormats(
      InMemoryDefaultsStore({{kKey, input}}),
      [&listed](std::string_view key, const AudioFormatCache::Format& format) {
        listed.emplace_back(std::string(key), format);
      });
  FUZZ_CHECK(listed == loaded, describe(loaded) + " listed as " + describe(listed));
  scheduler.runUntilIdle();

  const auto saved = store->typedValue<Data>(kKey);
  FUZZ_CHECK(saved.has_value());
  const bool dropped = !log->entries().empty();
  const auto aside = keptAside(*store);
  if (dropped) {
    FUZZ_CHECK(aside.size() == 1 && aside.begin()->second == DefaultsValue(input),
               std::to_string(aside.size()) + " values kept aside");
  } else {
    FUZZ_CHECK(aside.empty(), aside.begin()->first);
  }

  auto reloadedStore = std::make_shared<InMemoryDefaultsStore>();
  reloadedStore->setData(kKey, *saved);
  auto reloadedLog = std::make_shared<RecordingSystemLog>();
  const AudioFormatCache reloaded(reloadedStore, scheduler, reloadedLog);
  const auto formats = reloaded.allFormats();
  FUZZ_CHECK(formats == loaded, describe(loaded) + " became " + describe(formats));
  // An empty cache saves nothing, so an unreadable input is still there to be dropped.
  FUZZ_CHECK(reloadedLog->entries().empty() || loaded.empty(),
             reloadedLog->entries().front().message);
  return 0;
}
