/*
 * Runs the command line's subcommands in-process against a simulated output and an in-memory
 * defaults store. The fixture's run() passes the arguments to runSubcommand and collects the exit
 * status and both text streams. Commands run within one test share the same context, so a later
 * one sees what an earlier one changed; each test starts with a new fixture. Success gives status
 * 0, a missing thing 1 and bad arguments 2.
 */
#include "app/subcommands.hpp"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/demo/simulated_output.hpp"
#include "formats/audio_format_cache.hpp"
#include "platform/sim/in_memory_defaults_store.hpp"
#include "platform/sim/recording_console.hpp"
#include "platform/sim/recording_system_log.hpp"

namespace quorvane {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class SubcommandsTest : public ::testing::Test {
 protected:
  // The arguments are views and own no text; the callers pass string literals, which outlive the
  // call. Fresh streams on each call keep one command's output out of the next one's.
  Outcome run(std::vector<std::string_view> arguments) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = runSubcommand(arguments, context, out, err);
    return {status, out.str(), err.str()};
  }

  // Declared before context, which is built from the scheduler and the defaults: members are
  // initialised in declaration order and destroyed in reverse.
  ManualScheduler scheduler;
  // Starts with one integer and one boolean, which the read, delete and listing expectations build
  // on.
  std::shared_ptr<InMemoryDefaultsStore> defaults =
      std::make_shared<InMemoryDefaultsStore>(std::map<std::string, DefaultsValue>{
          {"gapDurationMs", std::int64_t{450}}, {"showSongInfo", true}});
  SubcommandContext context{defaults, makeSimulatedOutput(scheduler), scheduler,
                            std::make_shared<RecordingConsole>(),
                            std::make_shared<RecordingSystemLog>()};
};

TEST_F(SubcommandsTest, AnswersWhatIsAsked) {
  // Stored through a cache of its own; the cache commands find the entry because both work on the
  // same defaults store.
  AudioFormatCache(defaults, scheduler).storeFormat("Song|Artist|", 96000, 24);
  // The order of the cases matters. status must see the initial 44100 Hz and 16 bit, before any
  // set. The second set gives no depth and reports 24 bit, left by the one before. Its rate 46050
  // lies 1950 Hz from both 44100 and 48000, and the lower one wins.
  const struct {
    std::vector<std::string_view> arguments;
    std::string out;
  } cases[] = {
      {{"status"},
       "Default output device: Simulated USB DAC (id 2)\nNominal sample rate: 44100.0 Hz\n"
       "Bit depth: 16\n"},
      {{"set", "88200", "24"}, "Output set to 88200.0 Hz, 24 bit\n"},
      {{"set", "46050"}, "Output set to 44100.0 Hz, 24 bit\n"},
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
}

TEST_F(SubcommandsTest, WritesTypedValuesAndForgets) {
  // Without a type option the value stays text, so label becomes the string "true" and no boolean.
  // The -data value is Base64: AAEC decodes to the bytes 0, 1, 2.
  const std::vector<std::vector<std::string_view>> writes = {
      {"defaults", "write", "gapDurationMs", "-int", "1200"},
      {"defaults", "write", "showAudioFormat", "-bool", "no"},
      {"defaults", "write", "label", "true"},
      {"defaults", "write", "ratio", "-float", "0.5"},
      {"defaults", "write", "blob", "-data", "AAEC"},
      {"defaults", "delete", "showSongInfo"},
  };
  for (const auto& arguments : writes) {
    EXPECT_EQ(run(arguments).status, 0) << arguments[2];
  }
  // Comparing the whole map also shows that showSongInfo is gone, that gapDurationMs was replaced,
  // and that nothing else was written.
  EXPECT_EQ(defaults->allValues(),
            (std::map<std::string, DefaultsValue>{{"gapDurationMs", std::int64_t{1200}},
                                                  {"showAudioFormat", false},
                                                  {"label", std::string("true")},
                                                  {"ratio", 0.5},
                                                  {"blob", Data{0, 1, 2}}}));
  // Without a key, read lists the entries in key order, each with its type; data is printed as
  // Base64 again.
  EXPECT_EQ(run({"defaults", "read"}).out,
            "blob = AAEC (data)\ngapDurationMs = 1200 (int)\nlabel = true (string)\n"
            "ratio = 0.5 (float)\nshowAudioFormat = false (bool)\n");

  AudioFormatCache(defaults, scheduler).storeFormat("k", 44100, 16);
  EXPECT_EQ(run({"cache", "forget", "k"}).status, 0);
  // Read through a new cache object, so the answer comes from the store and not from state kept by
  // the one above.
  EXPECT_FALSE(AudioFormatCache(defaults, scheduler).getFormat("k"));
}

TEST_F(SubcommandsTest, RefusesBadArgumentsAndMissingThings) {
  // Status 2 marks arguments that cannot be understood, status 1 a well-formed request for
  // something that is not there.
  const struct {
    std::vector<std::string_view> arguments;
    int status;
    std::string err;
  } cases[] = {
      {{"status", "now"}, 2, "quorvane status: takes no arguments\n"},
      {{"set"}, 2, "quorvane set: expected RATE [BITS]\n"},
      {{"set", "fast"}, 2, "quorvane set: 'fast' is not a sample rate in Hz\n"},
      {{"set", "-44100"}, 2, "quorvane set: '-44100' is not a sample rate in Hz\n"},
      {{"set", "44100", "0"}, 2, "quorvane set: '0' is not a bit depth\n"},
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
    // Only the beginning is compared, so more text may follow the message.
    EXPECT_TRUE(outcome.err.starts_with(c.err)) << outcome.err;
    EXPECT_TRUE(outcome.out.empty());
  }
  // None of the refused writes to "k" may leave a value behind.
  EXPECT_FALSE(defaults->value("k"));
}

TEST_F(SubcommandsTest, EveryCommandHasHelp) {
  for (std::string_view command : {"status", "set", "cache", "defaults"}) {
    const Outcome outcome = run({command, "--help"});
    EXPECT_EQ(outcome.status, 0);
    // Help that was asked for is a normal answer: it goes to the output stream with status 0, not
    // to the error stream.
    EXPECT_TRUE(outcome.out.starts_with("Usage: quorvane " + std::string(command))) << command;
  }
}

}  // namespace
}  // namespace quorvane
