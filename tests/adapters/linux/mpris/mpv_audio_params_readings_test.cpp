/*
 * Checks how mpv's description of its decoded audio becomes a sample rate and a bit depth. The
 * first test feeds JSON texts through the static parser, and what is not a positive numeric rate
 * with a known sample format must give nothing. The second builds the whole reader with a
 * predicate that declines, and expects no readings.
 */
#include "adapters/linux/mpris/mpv_audio_params_readings.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane {
namespace {

struct ParamsCase {
  const char* params = nullptr;
  // Empty where the parser must give nothing, so one comparison serves both kinds of case.
  std::optional<std::pair<double, std::int64_t>> format;
};

TEST(MpvAudioParamsReadingsTest, ReadsTheRateAndTheBitsOfTheDecodersFormat) {
  const ParamsCase cases[] = {
      {R"({"samplerate": 96000, "format": "s32", "channels": "stereo"})", std::pair{96000.0, 32}},
      {R"({"samplerate": 44100, "format": "s16p"})", std::pair{44100.0, 16}},
      {R"({"samplerate": 48000, "format": "floatp"})", std::pair{48000.0, 32}},
      {R"({"samplerate": 192000, "format": "double"})", std::pair{192000.0, 64}},
      {R"({"samplerate": 8000, "format": "u8"})", std::pair{8000.0, 8}},
      // What mpv answers between files, or a peer that is not mpv.
      {R"(null)", std::nullopt},
      {R"({"samplerate": 48000})", std::nullopt},
      {R"({"samplerate": "48000", "format": "s16"})", std::nullopt},
      {R"({"samplerate": 0, "format": "s16"})", std::nullopt},
      {R"({"samplerate": -44100, "format": "s16"})", std::nullopt},
      {R"({"samplerate": 48000, "format": "spdif-ac3"})", std::nullopt},
      {R"({"samplerate": 48000, "format": "p"})", std::nullopt},
  };
  for (const auto& [params, format] : cases) {
    EXPECT_EQ(MpvAudioParamsReadings::formatOf(nlohmann::json::parse(params)), format) << params;
  }
}

TEST(MpvAudioParamsReadingsTest, ReadsNothingWhileAnotherPlayerIsFollowed) {
  bool asked = false;
  // The path names no socket, so no player is needed; `asked` shows that the predicate was
  // consulted.
  MpvAudioParamsReadings readings("/nonexistent/mpv.socket", [&] {
    asked = true;
    return false;
  });
  const auto now = std::chrono::system_clock::now();
  EXPECT_TRUE(readings.readings(std::nullopt, now, now).empty());
  EXPECT_TRUE(asked);
}

}  // namespace
}  // namespace quorvane
