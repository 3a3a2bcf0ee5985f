/*
 * Runs restorePlan over a table of cases and compares the plan it returns with the expected one. A
 * case pairs the record of what was written to the graph with the settings the graph holds now. A
 * recorded setting carries the value before and the value written, and the value before is planned
 * where the graph still shows the written one. The clock rate and the format of a sink are judged
 * separately, so one plan can undo the first and leave the second.
 */
#include "adapters/linux/pipewire/restore_plan.hpp"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using Clock = WrittenSetting<std::uint32_t>;
using Format = WrittenSetting<std::string>;

// In Clock{44100, 96000} the first number is the rate before and the second the rate written: with
// 96000 in force now the plan is 44100, with 44100 in force it is empty. A record without a
// written value goes back whatever the graph holds.
TEST(RestorePlanTest, PutsBackOnlyWhatStillHoldsWhatThisProgramWrote) {
  const struct {
    const char* what = nullptr;
    ForcedDeviceRecord::Contents record;
    GraphSettingsNow now;
    RestorePlan plan;
  } cases[] = {
      {"nothing written: nothing to write", {}, {96000, {{"card", "S24LE"}}}, {}},
      {"the clock as it was written goes back to the automatic rate",
       {.clockRate = Clock{0, 96000}, .sinkFormats = {}},
       {96000, {}},
       {.clockRate = 0, .sinkFormats = {}}},
      {"the user's own forced rate comes back",
       {.clockRate = Clock{44100, 96000}, .sinkFormats = {}},
       {96000, {}},
       {.clockRate = 44100, .sinkFormats = {}}},
      {"a rate the user forced since stays",
       {.clockRate = Clock{0, 96000}, .sinkFormats = {}},
       {44100, {}},
       {}},
      {"a clock released by another since stays released",
       {.clockRate = Clock{0, 96000}, .sinkFormats = {}},
       {0, {}},
       {}},
      {"a clock that holds its value before already is not written",
       {.clockRate = Clock{48000, 48000}, .sinkFormats = {}},
       {48000, {}},
       {}},
      {"a sink's format as it was written goes back",
       {.clockRate = std::nullopt, .sinkFormats = {{"card", Format{"UNKNOWN", "S24LE"}}}},
       {0, {{"card", "S24LE"}}},
       {.clockRate = std::nullopt, .sinkFormats = {{"card", "UNKNOWN"}}}},
      {"a format the user set since stays",
       {.clockRate = std::nullopt, .sinkFormats = {{"card", Format{"UNKNOWN", "S24LE"}}}},
       {0, {{"card", "S32LE"}}},
       {}},
      {"a sink gone since has nothing to undo",
       {.clockRate = std::nullopt, .sinkFormats = {{"card", Format{"UNKNOWN", "S24LE"}}}},
       {0, {}},
       {}},
      {"each setting on its own",
       {.clockRate = Clock{0, 96000},
        .sinkFormats = {{"card", Format{"S16LE", "S24LE"}}, {"dac", Format{"S16LE", "S24LE"}}}},
       {96000, {{"card", "S24LE"}, {"dac", "S32LE"}}},
       {.clockRate = 0, .sinkFormats = {{"card", "S16LE"}}}},
      {"an earlier version's record goes back as that version put it back",
       {.clockRate = Clock{0, std::nullopt},
        .sinkFormats = {{"card", Format{"S16LE", std::nullopt}}}},
       {44100, {{"card", "S32LE"}}},
       {.clockRate = 0, .sinkFormats = {{"card", "S16LE"}}}},
  };
  for (const auto& c : cases) {
    // The cases share this one expectation, so the text in what tells which of them failed.
    EXPECT_EQ(restorePlan(c.record, c.now), c.plan) << c.what;
  }
}

}  // namespace
}  // namespace quorvane
