// The defaults file as the store reads it from disk: the top-level object within the nesting
// limit, each member typed by the codec or kept as written, and the file the store writes
// back. The input is the file's contents.
//
// Invariants: a typed member encodes to JSON that decodes to the same value (nan as nan,
// -0.0 as -0.0) and encodes to the same text again; a member the store cannot type is kept
// as JSON that reads back equal; a store opened over a readable file holds exactly its typed
// members, and the file it writes after a change reads back as every member it read plus
// the change; an unreadable file is kept aside byte for byte, never lost; reading the file
// member by member gives what parsing the whole document gives.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "adapters/linux/config/defaults_file.hpp"
#include "adapters/linux/config/defaults_json_codec.hpp"
#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "fuzz_check.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

/// The key of the change written after the file is read; the '\x01' keeps it apart from
/// keys a seed would hold.
constexpr const char* kChangedKey = "\x01quorvane.fuzz.changed";

/// A directory of this process's own, on a memory file system where there is one (the store
/// syncs every write), removed when the process exits.
const fs::path& directory() {
  // Never destroyed, so that removing it at exit still finds its name.
  static const fs::path* const path = [] {
    std::error_code error;
    const fs::path base =
        fs::is_directory("/dev/shm", error) ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (base / "quorvane-defaults-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return new fs::path(pattern);
  }();
  static const bool removedAtExit = std::atexit([] { fs::remove_all(*path); }) == 0;
  (void)removedAtExit;
  return *path;
}

/// Equal values of the same type; doubles compare by value and sign, and nan equals nan.
bool sameValue(const DefaultsValue& a, const DefaultsValue& b) {
  const auto* x = std::get_if<double>(&a);
  const auto* y = std::get_if<double>(&b);
  if (x != nullptr && y != nullptr) {
    if (std::isnan(*x) || std::isnan(*y)) {
      return std::isnan(*x) && std::isnan(*y);
    }
    return *x == *y && std::signbit(*x) == std::signbit(*y);
  }
  return a == b;
}

void checkMemberRoundTrip(const std::string& key, const nlohmann::json& member) {
  const auto typed = defaults_json::decode(member);
  if (!typed) {
    // Kept as it was read, and written back as its dump.
    const auto again = nlohmann::json::parse(member.dump(), nullptr, false);
    FUZZ_CHECK(!again.is_discarded() && again == member, key);
    return;
  }
  const std::string text = defaults_json::encode(*typed);
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  FUZZ_CHECK(!parsed.is_discarded(), key + ": " + text);
  const auto decoded = defaults_json::decode(parsed);
  FUZZ_CHECK(decoded && sameValue(*typed, *decoded), key + ": " + text);
  FUZZ_CHECK(defaults_json::encode(*decoded) == text, key + ": " + text);
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A store over the file: what it holds, and the file it writes after one change.
void checkStore(const std::map<std::string, nlohmann::json>& members) {
  auto log = std::make_shared<RecordingSystemLog>();
  {
    JsonFileDefaultsStore store(directory(), log);
    const auto values = store.allValues();
    std::size_t typedCount = 0;
    for (const auto& [key, member] : members) {
      const auto typed = defaults_json::decode(member);
      const auto held = values.find(key);
      if (typed) {
        ++typedCount;
        FUZZ_CHECK(held != values.end() && sameValue(held->second, *typed), key);
      } else {
        FUZZ_CHECK(held == values.end(), key);
      }
    }
    FUZZ_CHECK(values.size() == typedCount);
    store.setValue(kChangedKey, true);
  }
  FUZZ_CHECK(log->entries().empty(), log->entries().front().message);

  const DefaultsFile::Contents written = DefaultsFile(directory() / "defaults.json").read();
  FUZZ_CHECK(written.status == DefaultsFile::Contents::Status::read, written.problem);
  auto expected = members;
  expected.insert_or_assign(kChangedKey, true);
  FUZZ_CHECK(written.members.size() == expected.size());
  for (const auto& [key, member] : expected) {
    const auto found = written.members.find(key);
    FUZZ_CHECK(found != written.members.end(), key);
    const auto before = defaults_json::decode(member);
    const auto after = defaults_json::decode(found->second);
    if (before) {
      FUZZ_CHECK(after && sameValue(*before, *after), key + ": " + found->second.dump());
    } else {
      FUZZ_CHECK(!after && found->second == member, key + ": " + found->second.dump());
    }
  }
}

/// The file is read member by member (data straight from its base64 text); that must read
/// what parsing the whole document reads, and refuse what it refuses.
void checkAsTheWholeDocument(const std::string& input, const DefaultsFile::Contents& contents) {
  const auto document = nlohmann::json::parse(input, nullptr, false);
  const bool wholeReads =
      document.is_object() && !nestsDeeperThan(input, DefaultsFile::kMaxNesting);
  FUZZ_CHECK(wholeReads == (contents.status == DefaultsFile::Contents::Status::read), input);
  if (!wholeReads) {
    return;
  }
  FUZZ_CHECK(document.size() == contents.members.size(), input);
  for (const auto& [key, member] : document.items()) {
    const auto found = contents.members.find(key);
    FUZZ_CHECK(found != contents.members.end(), key);
    const auto expected = defaults_json::decode(member);
    const auto read = defaults_json::decode(found->second);
    FUZZ_CHECK(expected.has_value() == read.has_value(), key);
    FUZZ_CHECK(expected ? sameValue(*expected, *read) : member == found->second, key);
  }
}

/// A store over an unreadable file moves it aside, whole, and starts empty.
void checkKeptAside(const std::string& input) {
  auto log = std::make_shared<RecordingSystemLog>();
  {
    JsonFileDefaultsStore store(directory(), log);
    FUZZ_CHECK(store.allValues().empty());
  }
  FUZZ_CHECK(!fs::exists(directory() / "defaults.json"));
  int asideCount = 0;
  for (const auto& entry : fs::directory_iterator(directory())) {
    ++asideCount;
    FUZZ_CHECK(entry.path().filename().string().starts_with("defaults.json.corrupt-"),
               entry.path().string());
    FUZZ_CHECK(contentsOf(entry.path()) == input, entry.path().string());
  }
  FUZZ_CHECK(asideCount == 1);
  FUZZ_CHECK(!log->entries().empty());
}

}  // namespace
}  // namespace quorvane

// NOLINTNEXTLINE(readability-identifier-naming): the name libFuzzer calls.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  const std::string input(reinterpret_cast<const char*>(data), size);
  fs::remove_all(directory());
  fs::create_directory(directory());
  const fs::path file = directory() / "defaults.json";
  std::ofstream(file, std::ios::binary) << input;

  const DefaultsFile::Contents contents = DefaultsFile(file).read();
  checkAsTheWholeDocument(input, contents);
  if (contents.status == DefaultsFile::Contents::Status::read) {
    FUZZ_CHECK(!nestsDeeperThan(input, DefaultsFile::kMaxNesting));
    for (const auto& [key, member] : contents.members) {
      checkMemberRoundTrip(key, member);
    }
    checkStore(contents.members);
  } else {
    FUZZ_CHECK(contents.status == DefaultsFile::Contents::Status::unreadable);
    FUZZ_CHECK(!contents.problem.empty());
    checkKeptAside(input);
  }
  return 0;
}
