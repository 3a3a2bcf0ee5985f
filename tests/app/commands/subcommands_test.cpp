/*
 * Runs the command line's subcommands in process and checks exit status, standard output and error
 * text for status, set, cache, defaults and history. Each run gets new output streams, while the
 * settings store, the simulated device and the virtual clock belong to the fixture, so one
 * command's changes are what the next one finds. The commands reach these through a context of
 * callbacks that look up the fixture's members when called, which lets a test swap the store or
 * the switch log beforehand. The history tests add a fixed set of records and a fixed time zone.
 */
#include "app/commands/subcommands.hpp"

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "adapters/sim/in_memory_defaults_store.hpp"
#include "adapters/sim/recording_console.hpp"
#include "adapters/sim/recording_system_log.hpp"
#include "app/demo/simulated_output.hpp"
#include "core/formats/audio_format_cache.hpp"
#include "core/history/switch_record_json.hpp"

namespace quorvane {
namespace {

// What one command left behind. The tests expect status 0 for success, 1 for a well-formed request
// that could not be met, and 2 for a mistake in the arguments.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

/// A store that keeps changes in memory but cannot store them, as a file in a directory the
/// user may not write to.
class UnstorableDefaultsStore final : public DefaultsStore {
 public:
  [[nodiscard]] std::optional<DefaultsValue> value(const std::string& key) const override {
    return memory_.value(key);
  }
  void setValue(const std::string& key, DefaultsValue value) override {
    memory_.setValue(key, std::move(value));
  }
  void removeValue(const std::string& key) override { memory_.removeValue(key); }
  [[nodiscard]] std::map<std::string, DefaultsValue> allValues() const override {
    return memory_.allValues();
  }
  // The sole departure from the in-memory store: a change is visible at once, yet flushing reports
  // failure, which the commands have to pass on as status 1.
  bool flush() override { return false; }

 private:
  InMemoryDefaultsStore memory_;
};

/// The simulated device as a command's output, on the test's virtual time.
class SimulatedOutputSession final : public OutputDeviceSession {
 public:
  // Takes the counter by reference because the session belongs to the command and is gone when it
  // ends, while the test reads the count later. The hardware is shared for the same reason: a rate
  // set by one command is there for the next.
  SimulatedOutputSession(std::shared_ptr<SimulatedAudioHardware> hardware,
                         ManualScheduler& scheduler, int& releases)
      : hardware_(std::move(hardware)), scheduler_(scheduler), releases_(releases) {}

  [[nodiscard]] std::shared_ptr<AudioHardware> hardware() const override { return hardware_; }
  [[nodiscard]] Scheduler& scheduler() override { return scheduler_; }
  // Moves the virtual clock, by no more than the limit, so a command that waits for the device
  // costs no real time.
  void serve(std::chrono::milliseconds limit) override { scheduler_.advanceUntilIdle(limit); }
  void stopServing() override {}
  // Counts the call and reports success without touching the device, which is why the rate reads
  // the same after "set auto".
  bool releaseRate() override {
    ++releases_;
    return true;
  }

 private:
  std::shared_ptr<SimulatedAudioHardware> hardware_;
  ManualScheduler& scheduler_;
  int& releases_;
};

class SubcommandsTest : public ::testing::Test {
 protected:
  // The streams are local, so an outcome holds the text of this run alone; console and system log,
  // in contrast, collect over the whole test.
  Outcome run(std::vector<std::string_view> arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = runSubcommand(arguments, context, out, err);
    return {status, out.str(), err.str()};
  }

  // Declared ahead of the hardware and the current time, which are both initialised from it.
  ManualScheduler scheduler;
  // One integer and one boolean, so that reading and deleting have typed values to work on from
  // the start.
  std::shared_ptr<DefaultsStore> defaults =
      std::make_shared<InMemoryDefaultsStore>(std::map<std::string, DefaultsValue>{
          {"gapDurationMs", std::int64_t{450}}, {"showSongInfo", true}});
  /// How each command opened the store, in order.
  std::vector<SettingsAccess> accesses;
  std::shared_ptr<RecordingConsole> console = std::make_shared<RecordingConsole>();
  std::shared_ptr<RecordingSystemLog> systemLog = std::make_shared<RecordingSystemLog>();
  std::shared_ptr<SimulatedAudioHardware> hardware = makeSimulatedOutput(scheduler);
  /// How often a command handed the rate back to the system.
  int releases = 0;
  // The callbacks capture the fixture and read its members at each call, so assigning a new store
  // or switch log takes effect with the next command. Console and system log are handed over as
  // they are now; assigning those members later would not reach the context.
  SubcommandContext context{
      [this](SettingsAccess access) {
        accesses.push_back(access);
        return defaults;
      },
      [this](std::string& /*whyNot*/) -> std::unique_ptr<OutputDeviceSession> {
        return std::make_unique<SimulatedOutputSession>(hardware, scheduler, releases);
      },
      scheduler,
      console,
      systemLog,
      [this] { return switchLog; },
      [this] { return now; },
      {}};
  // Declared after the context that refers to it, which is fine as the callback runs only during a
  // command, when the fixture is complete. It is null until a test or derived fixture sets it.
  std::shared_ptr<SwitchLog> switchLog;
  // Fixed when the fixture is built: it does not move along when a command advances the scheduler.
  std::chrono::system_clock::time_point now = scheduler.now();
};

/// A log's reading of `records`, with `damaged` lines that hold none after them.
SwitchLog::Reading readingOf(const std::vector<SwitchRecord>& records, int damaged = 0) {
  SwitchLog::Reading reading;
  for (const auto& record : records) {
    reading.lines.push_back(switchRecordJson(record));
  }
  // Cut off after the first key, so the line is no complete JSON object.
  reading.lines.insert(reading.lines.end(), damaged, "{\"at\":");
  return reading;
}

/// A switch log that reads as the test says.
class CannedSwitchLog final : public SwitchLog {
 public:
  explicit CannedSwitchLog(Reading reading) : reading_(std::move(reading)) {}
  // Takes nothing in, so reading keeps giving exactly what the test supplied.
  bool append(const std::string& /*line*/) override { return false; }
  [[nodiscard]] Reading read() const override { return reading_; }

 private:
  Reading reading_;
};

TEST_F(SubcommandsTest, AnswersWhatIsAsked) {
  // Stored through a separate cache object on the same store, so the commands can find the format
  // only by way of the store.
  AudioFormatCache(defaults, scheduler).storeFormat("Song|Artist|", 96000, 24);
  // The order matters, as the set commands act on one device in turn. 46050 lies exactly between
  // 44100 and 48000, 1950 Hz from each, and the lower one is taken. Given without a bit depth it
  // keeps the 24 bit set by the case before, and an explicit 0 keeps them likewise.
  const struct {
    std::vector<std::string_view> arguments;
    std::string out;
  } cases[] = {
      {{"status"},
       "Default output device: Simulated USB DAC (id 2)\nNominal sample rate: 44100.0 Hz\n"
       "Bit depth: 16\n"},
      {{"set", "88200", "24"}, "Output Simulated USB DAC (id 2) set to 88200.0 Hz, 24 bit\n"},
      {{"set", "46050"}, "Output Simulated USB DAC (id 2) set to 44100.0 Hz, 24 bit\n"},
      {{"set", "96000", "0"}, "Output Simulated USB DAC (id 2) set to 96000.0 Hz, 24 bit\n"},
      {{"set", "48000", "32"}, "Output Simulated USB DAC (id 2) set to 48000.0 Hz, 32 bit\n"},
      {{"set", "44100", "16"}, "Output Simulated USB DAC (id 2) set to 44100.0 Hz, 16 bit\n"},
      {{"set", "auto"},
       "Output Simulated USB DAC (id 2) left to the system's own choice of rate: it runs at "
       "44100.0 Hz until it next changes by itself\n"},
      {{"cache", "list"}, "Song|Artist|\t24bit/96.0kHz\n"},
      {{"cache", "get", "Song|Artist|"}, "24bit/96.0kHz\n"},
      {{"defaults", "read", "gapDurationMs"}, "450\n"},
      {{"defaults", "read", "showSongInfo"}, "true\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, c.out);
  }
  // Only "set auto" hands the rate back; the five commands that name a rate must not.
  EXPECT_EQ(releases, 1);
}

TEST_F(SubcommandsTest, WritesTypedValuesAndForgets) {
  // Without a type flag a value stays text, so "true" is stored as a string, while -bool turns
  // "no" into false. The data is Base64: AAEC stands for the bytes 0, 1, 2. After "--" the "-h" is
  // a value and no longer a request for help.
  const std::vector<std::vector<std::string_view>> writes = {
      {"defaults", "write", "gapDurationMs", "-int", "1200"},
      {"defaults", "write", "showAudioFormat", "-bool", "no"},
      {"defaults", "write", "label", "true"},
      {"defaults", "write", "ratio", "-float", "0.5"},
      {"defaults", "write", "blob", "-data", "AAEC"},
      {"defaults", "write", "dash", "--", "-h"},
      {"defaults", "delete", "showSongInfo"},
  };
  for (const auto& arguments : writes) {
    EXPECT_EQ(run(arguments).status, 0) << arguments[2];
  }
  // Compares the whole store, so a stray key fails too. Of the two values the fixture began with,
  // one was overwritten and the other deleted.
  EXPECT_EQ(defaults->allValues(),
            (std::map<std::string, DefaultsValue>{{"gapDurationMs", std::int64_t{1200}},
                                                  {"showAudioFormat", false},
                                                  {"label", std::string("true")},
                                                  {"ratio", 0.5},
                                                  {"blob", Data{0, 1, 2}},
                                                  {"dash", std::string("-h")}}));
  // Sorted by key and marked with the type, which tells the text "true" from a boolean.
  EXPECT_EQ(run({"defaults", "read"}).out,
            "blob = AAEC (data)\ndash = -h (string)\ngapDurationMs = 1200 (int)\n"
            "label = true (string)\nratio = 0.5 (float)\nshowAudioFormat = false (bool)\n");

  // Follows the listing above because the cache keeps its formats in the same store and would show
  // up there.
  AudioFormatCache(defaults, scheduler).storeFormat("k", 44100, 16);
  EXPECT_EQ(run({"cache", "forget", "k"}).status, 0);
  // A new cache object has to go to the store, so this shows that the entry is gone from there.
  EXPECT_FALSE(AudioFormatCache(defaults, scheduler).getFormat("k"));
}

TEST_F(SubcommandsTest, CommandsThatOnlyReadOpenTheSettingsReadOnly) {
  // Needed for "cache get" and "cache forget", which fail with status 1 for an unknown key. In the
  // same way the "defaults delete" case depends on the write just before it.
  AudioFormatCache(defaults, scheduler).storeFormat("k", 44100, 16);
  const struct {
    std::vector<std::string_view> arguments;
    SettingsAccess access;
  } cases[] = {
      {{"defaults", "read"}, SettingsAccess::readOnly},
      {{"defaults", "read", "gapDurationMs"}, SettingsAccess::readOnly},
      {{"cache", "list"}, SettingsAccess::readOnly},
      {{"cache", "get", "k"}, SettingsAccess::readOnly},
      {{"defaults", "write", "k", "v"}, SettingsAccess::readWrite},
      {{"defaults", "delete", "k"}, SettingsAccess::readWrite},
      {{"cache", "forget", "k"}, SettingsAccess::readWrite},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    // Cleared for each case, so the comparison below also proves that a command opens the store
    // exactly once.
    accesses.clear();
    EXPECT_EQ(run(c.arguments).status, 0);
    EXPECT_EQ(accesses, std::vector<SettingsAccess>{c.access});
  }
}

TEST_F(SubcommandsTest, AChangeThatCouldNotBeStoredFails) {
  // Swapped in after the context was built; its callback picks up the new store with the next
  // command.
  defaults = std::make_shared<UnstorableDefaultsStore>();
  // The value and the cached format must exist beforehand. Otherwise delete and forget would fail
  // for want of the key and never get as far as storing.
  defaults->setValue("k", std::string("v"));
  AudioFormatCache(defaults, scheduler).storeFormat("Song|Artist|", 96000, 24);
  const struct {
    std::vector<std::string_view> arguments;
    std::string err;
  } cases[] = {
      {{"defaults", "write", "gapDurationMs", "-int", "300"},
       "quorvane defaults: 'gapDurationMs' could not be stored\n"},
      {{"defaults", "delete", "k"}, "quorvane defaults: the removal of 'k' could not be stored\n"},
      {{"cache", "forget", "Song|Artist|"},
       "quorvane cache: forgetting 'Song|Artist|' could not be stored\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    const Outcome outcome = run(c.arguments);
    // Status 1 rather than 2: the request was well formed, but its result would not last. The
    // empty output below makes sure that no success is announced beside the error.
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, c.err);
    EXPECT_TRUE(outcome.out.empty());
  }
}

TEST_F(SubcommandsTest, WithoutARealDeviceStatusAndSetSaySoAndChangeNothing) {
  // A null session together with a reason is how the context says that there is no device; the
  // command puts the reason into its message.
  context.openOutput = [](std::string& whyNot) -> std::unique_ptr<OutputDeviceSession> {
    whyNot = "no PipeWire answers";
    return nullptr;
  };
  const std::string noDevice = "no PipeWire answers";
  // The last two cases give status 2 although no device answers, so the arguments have to be
  // checked before the output is opened.
  const struct {
    std::vector<std::string_view> arguments;
    int status;
    std::string err;
  } cases[] = {
      {{"status"}, 1, "quorvane status: " + noDevice + "\n"},
      {{"set", "96000", "24"}, 1, "quorvane set: " + noDevice + "; nothing was changed\n"},
      {{"set", "auto"}, 1, "quorvane set: " + noDevice + "; nothing was changed\n"},
      // Mistakes in the arguments come first.
      {{"set", "96000", "7"}, 2, "quorvane set: '7' is not a bit depth"},
      {{"status", "now"}, 2, "quorvane status: takes no arguments\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status);
    // Compares the beginning only, because the message about a bit depth goes on after the part
    // given here.
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
    EXPECT_TRUE(outcome.out.empty());
  }
}

TEST_F(SubcommandsTest, WhatTheDeviceReportsGoesToTheContextsConsoleAndLog) {
  // Makes the query for the default output device fail, so that the code below the command has
  // something to report.
  hardware->failCalls(HalCall::get, kAudioHardwarePropertyDefaultOutputDevice,
                      kAudioHardwareUnspecifiedError);
  // The outcome is left aside; what counts is that the report lands in the console and log given
  // through the context.
  run({"status"});
  const auto lines = console->lines();
  // Stops the test when nothing was printed, since taking the front of an empty list is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines.front().starts_with("[AudioDeviceManager] Failed to update default device"))
      << lines.front();
  EXPECT_FALSE(systemLog->entries().empty());
}

TEST_F(SubcommandsTest, RefusesBadArgumentsAndMissingThings) {
  const std::string bitDepths =
      "is not a bit depth: give 16, 24 or 32, or 0 to keep the current one";
  // Status 2 marks arguments that cannot be understood, status 1 a key that is not there. "auto"
  // is accepted only by itself: with a bit depth after it, it is read as a rate and refused.
  // Depths must be whole numbers from the accepted set, so 8, 20 and 64 fail as well as "24.0".
  const struct {
    std::vector<std::string_view> arguments;
    int status;
    std::string err;
  } cases[] = {
      {{"status", "now"}, 2, "quorvane status: takes no arguments\n"},
      {{"set"}, 2, "quorvane set: expected RATE [BITS] or auto\n"},
      {{"set", "auto", "24"}, 2, "quorvane set: 'auto' is not a sample rate in Hz\n"},
      {{"set", "fast"}, 2, "quorvane set: 'fast' is not a sample rate in Hz\n"},
      {{"set", "-44100"}, 2, "quorvane set: '-44100' is not a sample rate in Hz\n"},
      {{"set", "44100", "7"}, 2, "quorvane set: '7' " + bitDepths + "\n"},
      {{"set", "44100", "8"}, 2, "quorvane set: '8' " + bitDepths + "\n"},
      {{"set", "44100", "20"}, 2, "quorvane set: '20' " + bitDepths + "\n"},
      {{"set", "44100", "64"}, 2, "quorvane set: '64' " + bitDepths + "\n"},
      {{"set", "44100", "-16"}, 2, "quorvane set: '-16' " + bitDepths + "\n"},
      {{"set", "44100", "24.0"}, 2, "quorvane set: '24.0' " + bitDepths + "\n"},
      {{"cache"}, 2, "quorvane cache: expected list, get KEY or forget KEY\n"},
      {{"cache", "get", "absent"}, 1, "quorvane cache: no format for 'absent'\n"},
      {{"cache", "forget", "absent"}, 1, "quorvane cache: no format for 'absent'\n"},
      {{"defaults", "read", "absent"}, 1, "quorvane defaults: no value for key 'absent'\n"},
      {{"defaults", "delete", "absent"}, 1, "quorvane defaults: no value for key 'absent'\n"},
      {{"defaults", "write", "k", "-int", "1.5"},
       2,
       "quorvane defaults: '1.5' is not a value of type -int\n"},
      {{"defaults", "write", "k", "-bool", "maybe"},
       2,
       "quorvane defaults: 'maybe' is not a value of type -bool\n"},
      {{"defaults", "write", "k", "-data", "!!"},
       2,
       "quorvane defaults: '!!' is not a value of type -data\n"},
      {{"defaults", "write", "k", "-date", "1"},
       2,
       "quorvane defaults: '1' is not a value of type -date\n"},
      {{"defaults", "erase"},
       2,
       "quorvane defaults: expected read [KEY], write KEY [TYPE] VALUE or delete KEY\n"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
    EXPECT_TRUE(outcome.out.empty());
  }
  // Four of the refused writes named this key, each with a value that did not fit its type; none
  // may leave anything behind.
  EXPECT_FALSE(defaults->value("k"));
  // Nothing refused reached the device.
  EXPECT_EQ(run({"status"}).out,
            "Default output device: Simulated USB DAC (id 2)\nNominal sample rate: 44100.0 Hz\n"
            "Bit depth: 16\n");
}

// --- history -------------------------------------------------------------------------------

class HistoryCommandTest : public SubcommandsTest {
 protected:
  void SetUp() override {
    // The table shows local time: UTC here, whatever the machine's zone.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The records are a member initialised at construction, so they are ready by the time this
    // runs. A test that needs another log assigns its own over this one.
    switchLog = std::make_shared<CannedSwitchLog>(readingOf(records));
  }
  void TearDown() override {
    ::unsetenv("TZ");
    ::tzset();
  }

  // Builds a confirmed switch at a time counted back from the fixture's fixed now. Silence and
  // bit-perfect start are left unset for the caller to fill in. The fraction in 412.4 shows that
  // the table and the summary round to whole milliseconds.
  SwitchRecord switchAgo(std::chrono::minutes ago, SwitchReason reason, DeviceFormat from,
                         DeviceFormat to, const std::string& title) const {
    SwitchRecord record = SwitchRecord::asked(now - ago, reason, to, "key " + title, title);
    record.from = from;
    record.confirmationMs = 412.4;
    return record;
  }

  // Oldest first, at 180, 30 and 5 minutes before now. The base fixture is built first, so the
  // time is already set when this initialiser runs. The table's 21:00, 23:30 and 23:55 follow from
  // a now of midnight UTC.
  std::vector<SwitchRecord> records = [this] {
    SwitchRecord hit = switchAgo(std::chrono::minutes(180), SwitchReason::cacheHit, {44100, 16},
                                 {96000, 24}, "Glass Harbour");
    hit.silenceMs = 530;
    hit.bitPerfect = true;
    SwitchRecord chosen =
        switchAgo(std::chrono::minutes(30), SwitchReason::menuChoice, {96000, 24}, {48000, 24}, "");
    // A menu choice has no track here; the helper would otherwise leave the key as "key " with
    // nothing after it.
    chosen.trackKey.clear();
    SwitchRecord failed = switchAgo(std::chrono::minutes(5), SwitchReason::albumInference,
                                    {48000, 24}, {192000, 24}, "Echo Field");
    // Removes the helper's confirmation time, since this switch was never confirmed; its silence
    // is still measured and counts in the summary.
    failed.confirmationMs.reset();
    failed.silenceMs = 3010;
    failed.failure = "the hardware did not confirm";
    return std::vector{hit, chosen, failed};
  }();
};

TEST_F(HistoryCommandTest, ShowsTheSwitchesAsATable) {
  const Outcome outcome = run({"history"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // A value that was not recorded shows as a dash. The failed switch has "failed" in place of a
  // confirmation time and its reason after the title.
  EXPECT_EQ(outcome.out,
            "When                 From            To              Why                     "
            "Confirmed   Silence    Bit-perfect  Track\n"
            "2025-12-31 21:00:00  16bit/44.1kHz   24bit/96.0kHz   cache hit               "
            "412 ms      530 ms     yes          Glass Harbour\n"
            "2025-12-31 23:30:00  24bit/96.0kHz   24bit/48.0kHz   menu choice             "
            "412 ms      \u2014          \u2014            \u2014\n"
            "2025-12-31 23:55:00  24bit/48.0kHz   24bit/192.0kHz  album inference         "
            "failed      3010 ms    \u2014            Echo Field (failed: the hardware did not "
            "confirm)\n");
}

TEST_F(HistoryCommandTest, SinceKeepsTheLatestAndJsonAndSummaryGiveTheirForms) {
  // One hour reaches back to the switches at 30 and 5 minutes but not to the one at 180. The next
  // line's 3h1m is 181 minutes and just takes it in, which also shows that units can be combined
  // and that the "=" form works.
  EXPECT_EQ(run({"history", "--since", "1h"}).out.find("Glass Harbour"), std::string::npos);
  EXPECT_NE(run({"history", "--since=3h1m"}).out.find("Glass Harbour"), std::string::npos);
  EXPECT_EQ(run({"history", "--since", "1m"}).out, "No switches in that time\n");

  // Ten minutes leave the last record alone, and it comes out in the same JSON form in which the
  // log holds it.
  EXPECT_EQ(run({"history", "--json", "--since", "10m"}).out,
            switchRecordJson(records.back()) + "\n");
  // Two switches have a silence, 530 and 3010 ms: the median is their mean, (530 + 3010) / 2 =
  // 1770, and the 95th percentile the larger one. The failed switch has no confirmation time, so
  // that line is over 2 as well. Only the first record says whether it started bit-perfect, hence
  // 1 of 1.
  EXPECT_EQ(run({"history", "--summary"}).out,
            "Switches: 3 (1 failed)\n"
            "Silence per switch: median 1770 ms, 95th percentile 3010 ms (over 2)\n"
            "Confirmation: median 412 ms, 95th percentile 412 ms (over 2)\n"
            "Started bit-perfect: 1 of 1 tracks (100 %)\n");
}

// A title is any bus client's text: in the table and in the JSON it cannot steer the
// terminal (a clipboard write through OSC 52, a faked line, an 8-bit CSI).
TEST_F(HistoryCommandTest, ATitlesControlCharactersAreShownEscaped) {
  SwitchRecord hostile = switchAgo(std::chrono::minutes(1), SwitchReason::cacheHit, {44100, 16},
                                   {96000, 24}, "Song\x1B]52;c;ZWNobyBoaQ==\x07\nfake\u009B1m");
  // The reason for a failure is foreign text too and has to be escaped like the title.
  hostile.failure = "player said \x1B[2J";
  switchLog = std::make_shared<CannedSwitchLog>(readingOf({hostile}));
  const std::string table = run({"history"}).out;
  EXPECT_NE(table.find("Song\\x1B]52;c;ZWNobyBoaQ==\\x07\\x0Afake\\u009B1m (failed: player said "
                       "\\x1B[2J)\n"),
            std::string::npos)
      << table;
  const std::string json = run({"history", "--json"}).out;
  EXPECT_NE(json.find(R"(Song\u001b]52;c;ZWNobyBoaQ==\u0007\nfake\u009B1m)"), std::string::npos)
      << json;
  for (const std::string& out : {table, json}) {
    EXPECT_EQ(out.find_first_of("\x1B\x07"), std::string::npos);
    // Searched as a string because U+009B takes two bytes in UTF-8; find_first_of would also match
    // other characters that share one of those bytes.
    EXPECT_EQ(out.find("\u009B"), std::string::npos);
  }
}

TEST_F(HistoryCommandTest, DamagedLinesAreCountedAndAnUnreadableLogFails) {
  // Damaged lines do not fail the command: the readable records are still summed up, and the
  // number skipped goes to the error stream.
  switchLog = std::make_shared<CannedSwitchLog>(readingOf(records, 2));
  Outcome outcome = run({"history", "--summary"});
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.err, "quorvane history: 2 damaged lines skipped\n");

  switchLog = std::make_shared<CannedSwitchLog>(
      SwitchLog::Reading{{}, "/state/quorvane/switch-history.jsonl: Permission denied"});
  outcome = run({"history"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "quorvane history: /state/quorvane/switch-history.jsonl: Permission denied\n");

  // Neither lines nor an error: a log with nothing in it yet is a success, with a text different
  // from the one for an empty period.
  switchLog = std::make_shared<CannedSwitchLog>(SwitchLog::Reading{});
  EXPECT_EQ(run({"history"}).out, "No switches yet\n");
}

TEST_F(HistoryCommandTest, RefusesWhatIsNoRequest) {
  // A duration needs a number above zero and a known unit, so "5", "5y" and "0m" are all refused.
  // The long one is well formed but too large: as weeks it comes to about 6e19 seconds, beyond a
  // signed 64-bit count.
  const struct {
    std::vector<std::string_view> arguments;
    std::string err;
  } cases[] = {
      {{"history", "--since"}, "quorvane history: --since needs a duration\n"},
      {{"history", "--since", "soon"}, "quorvane history: 'soon' is not a duration"},
      {{"history", "--since", "5"}, "quorvane history: '5' is not a duration"},
      {{"history", "--since", "5y"}, "quorvane history: '5y' is not a duration"},
      {{"history", "--since", "0m"}, "quorvane history: '0m' is not a duration"},
      {{"history", "--since", "99999999999999w"}, "quorvane history: '99999999999999w' is not"},
      {{"history", "--json", "--summary"},
       "quorvane history: --json and --summary do not go together\n"},
      {{"history", "all"}, "quorvane history: unexpected 'all'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
    EXPECT_TRUE(outcome.out.empty());
  }
}

TEST_F(SubcommandsTest, HelpWinsWhereverItStandsAndTouchesNothing) {
  // The words before the flag choose the usage text: "cache forget k --help" explains forget,
  // while "cache --help get" lists the whole group. An unknown word such as "frobnicate" also
  // gives the group's usage, with status 0 instead of an error.
  const struct {
    std::vector<std::string_view> arguments;
    std::string usage;
  } cases[] = {
      {{"status", "--help"}, "Usage: quorvane status\n"},
      {{"set", "96000", "24", "-h"}, "Usage: quorvane set RATE [BITS]\n"},
      {{"cache", "forget", "k", "--help"}, "Usage: quorvane cache forget KEY\n"},
      {{"cache", "--help", "get"}, "Usage: quorvane cache list\n       quorvane cache get KEY\n"},
      {{"defaults", "write", "k", "-int", "5", "--help"}, "Usage: quorvane defaults write KEY"},
      {{"defaults", "frobnicate", "--help"},
       "Usage: quorvane defaults read [KEY]\n       quorvane defaults write"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[1]);
    accesses.clear();
    const Outcome outcome = run(c.arguments);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(outcome.out.starts_with(c.usage)) << outcome.out;
    // Stronger than finding the settings unchanged: the store must not even be opened.
    EXPECT_TRUE(accesses.empty());
  }
  // The complete write command with --help at its end must not have been carried out; the next
  // line checks the same for the rate of 96000.
  EXPECT_EQ(defaults->value("k"), std::nullopt);
  EXPECT_EQ(run({"status"}).out.find("96000"), std::string::npos);
}

}  // namespace
}  // namespace quorvane
