/*
 * Checks how a settings file is read and protected, first through nestsDeeperThan and
 * DefaultsFile::read alone, then through a whole JsonFileDefaultsStore on a real directory.
 * Opening a store reads the file, so each store test prepares the disk first, then opens, then
 * looks at the values, the log and the directory together. Refused files must be reported and
 * moved aside, except by a read-only store. The link and permission tests cover what a rewrite
 * must leave as it found it.
 */
#include "adapters/linux/config/defaults_file.hpp"

#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "adapters/linux/config/defaults_json_codec.hpp"
#include "adapters/linux/config/json_file_defaults_store.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "defaults_directory_test.hpp"
#include "fixtures/temporary_directory.hpp"

namespace quorvane {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// Follows a symbolic link, so asking about a link gives the permissions of its target. The mask
// drops the file type and leaves bits that compare directly with octal values.
fs::perms permissionsOf(const fs::path& path) {
  return fs::status(path).permissions() & fs::perms::mask;
}

// The first text opens two braces and a bracket, so its depth is 3: within a limit of 3, beyond a
// limit of 2. The escaped quote in the fourth must not end the string, or the brackets after it
// would count. In the last, four stray closers come before three openers and must not push the
// depth past 3.
TEST(DefaultsFileNestingTest, CountsBracketsOutsideStringsOnly) {
  const struct {
    const char* text;
    int limit;
    bool deeper;
  } cases[] = {
      {R"({"a": {"b": [1, 2]}})", 3, false},
      {R"({"a": {"b": [1, 2]}})", 2, true},
      {R"({"a": "[[[[[[[[[[{{{{{{"})", 1, false},
      {R"({"a": "\"[[[[", "b": 1})", 1, false},
      {"[[[[", 3, true},
      {"]]]][[[", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(nestsDeeperThan(c.text, c.limit), c.deeper);
  }
}

/// A file's members as the store types them, or its problem: a data member read the quick
/// way (binary) and one parsed as JSON ({"$data": …}) both give the data.
std::string readingOf(const DefaultsFile::Contents& contents) {
  if (contents.status != DefaultsFile::Contents::Status::read) {
    return "unreadable: " + contents.problem;
  }
  std::string reading;
  for (const auto& [key, member] : contents.members) {
    // A member that decodes is encoded again, so both ways of holding data end in the same text.
    // One that has no type is dumped as it stands, which still shows up any difference between the
    // two readings.
    const auto typed = defaults_json::decode(member);
    reading += key + " = " + (typed ? defaults_json::encode(*typed) : "as is " + member.dump());
    reading += '\n';
  }
  return reading;
}

// The file is read member by member, data straight from its base64 text; whatever the file
// holds, that must read exactly as parsing the whole document does.
TEST(DefaultsFileReadingTest, MemberByMemberReadsWhatTheWholeDocumentReads) {
  // The object around the member adds one level: 63 arrays make 64 in all, the deepest that is
  // accepted, and 64 arrays make 65, which is refused.
  const std::string deep = std::string(63, '[') + std::string(63, ']');
  const std::string tooDeep = std::string(64, '[') + std::string(64, ']');
  // The texts with a NUL are built with an explicit length, as a plain literal would be cut off
  // there. Other cases hold an escape inside a data text, missing base64 padding, and a key given
  // twice, where the last value has to win as it does in the parser.
  const std::string files[] = {
      std::string("{\n  \"AudioFormatCache\": {\"$data\": \"eyJhIjoxfQ==\"},\n") +
          "  \"followedPlayer\": \"mpv\"\n}\n",
      R"({"AudioFormatCache": {"$data":"eyJhIjoxfQ=="}})",
      R"({"d": {"$data": "not base64!"}, "e": {"$data": "eyJhIjoxfQ"}})",
      R"({"d": {"$data": "eyJh\u0049joxfQ=="}})",
      R"({"a": 1, "a": 2})",
      R"({"k\"ey\\": "v\\", "x": "\"}\"", "y": [1, {"z": null}], "n": -1.5e3, "t": true})",
      R"({"unicode \u00e9": "\ud83c\udfb5", "raw é": "ü"})",
      "{\"bad utf-8 \xC3\": 1}",
      R"({"deep": )" + deep + "}",
      R"({"deep": )" + tooDeep + "}",
      std::string("{\"a\": 12\0 3, \"b\": 1}", 20),  // the parser ends its input at a NUL
      std::string("{\"a\": 1}\0 junk", 14),
      R"({"a": 1,})",
      R"({"a": 1} {)",
      R"({"a": "unterminated})",
      R"({"a" 1})",
      R"({"a": tru})",
      R"({"a": 01})",
      R"([1, 2])",
      " \t{}\r\n",
      "",
  };
  TemporaryDirectory directory;
  const fs::path path = directory.path() / "defaults.json";
  for (const std::string& text : files) {
    SCOPED_TRACE(text);
    writeFile(path, text);
    // With exceptions off, malformed text gives a discarded value that is no object, so it takes
    // the same path below as an array or an empty file.
    const auto document = nlohmann::json::parse(text, nullptr, false);
    DefaultsFile::Contents whole;
    // The JSON parser has no depth limit of its own here, so the limit is applied to the expected
    // result by hand; otherwise the 65-level file would count as readable.
    if (document.is_object() && !nestsDeeperThan(text, DefaultsFile::kMaxNesting)) {
      whole.status = DefaultsFile::Contents::Status::read;
      for (const auto& [key, member] : document.items()) {
        whole.members.insert_or_assign(key, member);
      }
    }
    const auto read = DefaultsFile(path).read();
    if (whole.status == DefaultsFile::Contents::Status::read) {
      EXPECT_EQ(readingOf(read), readingOf(whole));
    } else {
      // Only the status is compared, since the expected side carries no problem text to match.
      EXPECT_EQ(read.status, DefaultsFile::Contents::Status::unreadable);
    }
  }
}

using DefensiveReadTest = testing::DefaultsDirectoryTest;

// Files crafted to exhaust the stack or the memory: each is refused quickly, kept aside for
// the user, and the store starts empty and writes a fresh file.
TEST_F(DefensiveReadTest, HostileFilesAreKeptAsideAndTheDomainStartsEmpty) {
  const std::string deepArray = std::string(100000, '[') + std::string(100000, ']');
  const std::string deepMember = R"({"a": )" + std::string(65, '[') + std::string(65, ']') + "}";
  // Four MiB of brackets that never close are also bad syntax, yet the problem expected is the
  // nesting: the depth has to be judged without first parsing the text.
  const std::string openBrackets(std::size_t{4} * 1024 * 1024, '[');
  const struct {
    const char* name;
    std::string contents;
    const char* problem;
  } cases[] = {
      {"nested 100,000 deep", deepArray, "nests deeper than 64 levels"},
      {"a member nested 65 deep", deepMember, "nests deeper than 64 levels"},
      {"megabytes of open brackets", openBrackets, "nests deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has its own directory and log, so a file moved aside or a line logged by one
    // cannot satisfy the checks of the next.
    TemporaryDirectory fresh;
    const fs::path path = fresh.path() / JsonFileDefaultsStore::kFileName;
    writeFile(path, c.contents);
    auto freshLog = std::make_shared<RecordingSystemLog>();
    JsonFileDefaultsStore store(fresh.path(), freshLog);
    EXPECT_TRUE(store.allValues().empty());
    ASSERT_EQ(freshLog->entries().size(), 1u);
    EXPECT_NE(freshLog->entries()[0].message.find(c.problem), std::string::npos)
        << freshLog->entries()[0].message;
    EXPECT_FALSE(fs::exists(path));
    store.setBool("showSongInfo", true);
    // A second store has only the disk to go by, so this proves the new file was written and reads
    // cleanly.
    EXPECT_EQ(JsonFileDefaultsStore(fresh.path(), freshLog).typedValue<bool>("showSongInfo"), true);
  }
}

// Growing the file fills it with NUL bytes, where the parser ends its input. Without the size
// check the object in front would still read as valid, so the empty domain shows that the size
// alone refused it.
TEST_F(DefensiveReadTest, AFileLargerThanTheLimitIsNotReadAtAll) {
  writeFile(file(), R"({"showSongInfo": true})");
  fs::resize_file(file(), DefaultsFile::kMaxSize + 1);  // sparse: nothing to read anyway
  JsonFileDefaultsStore store(directory.path(), log);
  EXPECT_TRUE(store.allValues().empty());
  ASSERT_EQ(log->entries().size(), 1u);
  EXPECT_NE(log->entries()[0].message.find("larger than 64 MiB"), std::string::npos);
  EXPECT_FALSE(fs::exists(file()));
}

// Exactly at the limit: 63 arrays and the outer object make 64 levels. Setting another key forces
// a rewrite, which must carry the deep member along unchanged.
TEST_F(DefensiveReadTest, AMemberNestedWithinTheLimitIsKeptAndWrittenBack) {
  const std::string nested = std::string(63, '[') + std::string(63, ']');
  writeFile(file(), R"({"deep": )" + nested + "}");
  JsonFileDefaultsStore store(directory.path(), log);
  store.setInteger("x", 1);
  const auto document = nlohmann::json::parse(readFile(file()));
  EXPECT_EQ(document["deep"], nlohmann::json::parse(nested));
  EXPECT_TRUE(log->entries().empty());
}

// The missing closing brace would make an ordinary store move the file aside on opening. Here the
// directory must still list the one name and the bytes must match. Refused changes are thrown and
// not logged, so the only log line is the one about the file.
TEST_F(DefensiveReadTest, AReadOnlyStoreNeverRenamesNorWrites) {
  const std::string corrupt = R"({"gapDurationMs": 12)";
  writeFile(file(), corrupt);
  JsonFileDefaultsStore store(directory.path(), log, JsonFileDefaultsStore::Access::readOnly);
  EXPECT_TRUE(store.allValues().empty());
  EXPECT_THROW(store.setBool("showSongInfo", true), std::logic_error);
  EXPECT_THROW(store.removeValue("gapDurationMs"), std::logic_error);
  EXPECT_EQ(entriesOfDirectory(), std::vector<fs::path>{JsonFileDefaultsStore::kFileName});
  EXPECT_EQ(readFile(file()), corrupt);
  ASSERT_EQ(log->entries().size(), 1u);
  EXPECT_NE(log->entries()[0].message.find("left as it is"), std::string::npos);
}

// The link is relative and resolves from the config directory. A rewrite that renamed a new file
// over the link's own path would replace the link and leave the target stale. Mode 0640 differs
// from the 0600 of a new file, so it shows that the mode was carried over.
TEST_F(DefensiveReadTest, ALinkedFileStaysALinkAndKeepsItsPermissions) {
  const fs::path dotfiles = directory.path() / "dotfiles";
  fs::create_directory(dotfiles);
  const fs::path config = directory.path() / "config";
  fs::create_directory(config);
  writeFile(dotfiles / "defaults.json", R"({"gapDurationMs": 700})");
  fs::permissions(dotfiles / "defaults.json", fs::perms(0640));
  fs::create_symlink("../dotfiles/defaults.json", config / JsonFileDefaultsStore::kFileName);

  JsonFileDefaultsStore(config, log).setBool("showSongInfo", true);

  EXPECT_TRUE(fs::is_symlink(config / JsonFileDefaultsStore::kFileName));
  EXPECT_EQ(permissionsOf(dotfiles / "defaults.json"), fs::perms(0640));
  const auto document = nlohmann::json::parse(readFile(dotfiles / "defaults.json"));
  EXPECT_EQ(document["gapDurationMs"], 700);
  EXPECT_EQ(document["showSongInfo"], true);
  EXPECT_TRUE(log->entries().empty());
}

// The target does not exist, so an existence check that follows the link says there is no file;
// the write must still go to where the link points.
TEST_F(DefensiveReadTest, ALinkToAFileNotYetThereCreatesItsTarget) {
  fs::create_directory(directory.path() / "config");
  fs::create_symlink(directory.path() / "target.json",
                     directory.path() / "config" / JsonFileDefaultsStore::kFileName);
  JsonFileDefaultsStore(directory.path() / "config", log).setInteger("gapDurationMs", 10);
  EXPECT_TRUE(fs::is_symlink(directory.path() / "config" / JsonFileDefaultsStore::kFileName));
  EXPECT_EQ(nlohmann::json::parse(readFile(directory.path() / "target.json"))["gapDurationMs"], 10);
}

// Renaming a file into place needs write permission on the directory only, so a mode of 0444 would
// not stop a replacement by itself; the store has to respect it.
TEST_F(DefensiveReadTest, AReadOnlyFileIsNeitherReplacedNorMadeWritable) {
  const std::string original = R"({"gapDurationMs": 700})";
  writeFile(file(), original);
  fs::permissions(file(), fs::perms(0444));
  JsonFileDefaultsStore store(directory.path(), log);

  store.setBool("showSongInfo", true);

  // The change could not be written when it was set and is still pending, so flush has to report
  // failure, not success for having nothing to do.
  EXPECT_FALSE(store.flush());
  EXPECT_EQ(store.typedValue<bool>("showSongInfo"), true);  // kept in memory
  EXPECT_EQ(readFile(file()), original);
  EXPECT_EQ(permissionsOf(file()), fs::perms(0444));
  ASSERT_FALSE(log->entries().empty());
  EXPECT_NE(log->entries()[0].message.find("read-only"), std::string::npos)
      << log->entries()[0].message;
  EXPECT_EQ(entriesOfDirectory(), std::vector<fs::path>{JsonFileDefaultsStore::kFileName});
}

TEST_F(DefensiveReadTest, ANewFileIsPrivateToTheUser) {
  JsonFileDefaultsStore(directory.path(), log).setString("firestoreApiKey", "secret");
  EXPECT_EQ(permissionsOf(file()), fs::perms(0600));
}

}  // namespace
}  // namespace quorvane
