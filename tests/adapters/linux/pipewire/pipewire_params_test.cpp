#include "adapters/linux/pipewire/pipewire_params.hpp"

#include <array>
#include <cstdint>

#include <gtest/gtest.h>
#include <spa/param/audio/format-utils.h>
#include <spa/pod/builder.h>

namespace quorvane {
namespace {

// A node's Format param as a client may set it: the sample format is a number that may name
// none of SPA's formats.
TEST(PipeWireParamsTest, ARunningFormatReadsItsSampleFormatByNumber) {
  const struct {
    std::uint32_t format = 0;
    GraphSampleFormat sample;
  } cases[] = {
      {SPA_AUDIO_FORMAT_S24_32_LE, {24, 4, false}},
      {SPA_AUDIO_FORMAT_F32P, {32, 4, true}},
      {SPA_AUDIO_FORMAT_ENCODED, {}},
      {0x2D00010B, {}},  // beyond every value the enumeration holds
  };
  for (const auto& c : cases) {
    std::array<std::uint8_t, 512> buffer{};
    spa_pod_builder builder{};
    spa_pod_builder_init(&builder, buffer.data(), buffer.size());
    spa_pod_frame frame{};
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_audio);
    spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
    spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);
    spa_pod_builder_prop(&builder, SPA_FORMAT_AUDIO_format, 0);
    spa_pod_builder_id(&builder, c.format);
    spa_pod_builder_prop(&builder, SPA_FORMAT_AUDIO_rate, 0);
    spa_pod_builder_int(&builder, 48000);
    spa_pod_builder_prop(&builder, SPA_FORMAT_AUDIO_channels, 0);
    spa_pod_builder_int(&builder, 2);
    const auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(pipewire::runningFormatOf(param), (GraphFormat{48000, c.sample, 2})) << c.format;
  }
}

// An EnumFormat whose rate is a choice too short to hold its own header (as any client may
// set on its node) offers no rate, and nothing past the pod is read.
TEST(PipeWireParamsTest, AChoiceShorterThanItsHeaderOffersNothing) {
  std::array<std::uint8_t, 512> buffer{};
  spa_pod_builder builder{};
  spa_pod_builder_init(&builder, buffer.data(), buffer.size());
  spa_pod_frame frame{};
  spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
  spa_pod_builder_prop(&builder, SPA_FORMAT_mediaType, 0);
  spa_pod_builder_id(&builder, SPA_MEDIA_TYPE_audio);
  spa_pod_builder_prop(&builder, SPA_FORMAT_mediaSubtype, 0);
  spa_pod_builder_id(&builder, SPA_MEDIA_SUBTYPE_raw);
  spa_pod_builder_prop(&builder, SPA_FORMAT_AUDIO_rate, 0);
  // The choice's type and flags, without the child that belongs after them.
  const struct {
    spa_pod pod{8, SPA_TYPE_Choice};
    std::uint32_t type = SPA_CHOICE_Enum;
    std::uint32_t flags = 0;
  } truncatedChoice;
  spa_pod_builder_raw(&builder, &truncatedChoice, sizeof truncatedChoice);
  // A property after it whose key and flags read like the missing child: an integer value.
  spa_pod_builder_prop(&builder, sizeof(std::int32_t), SPA_TYPE_Int);
  spa_pod_builder_int(&builder, 0);
  const auto* param = static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
  ASSERT_NE(param, nullptr);
  const auto offered = pipewire::offeredFormatOf(param);
  ASSERT_TRUE(offered.has_value());
  EXPECT_TRUE(offered->listedRates.empty());
  EXPECT_FALSE(offered->rateRange.has_value());
}

// A setting a node's properties carry as text: only a plain finite number counts, and where
// a whole one is wanted, digits alone.
TEST(PipeWireParamsTest, ADecimalIsAFiniteNumberAndNothingElse) {
  const struct {
    const char* text = nullptr;
    std::optional<double> value;
  } cases[] = {{"0.5", 0.5}, {"5", 5.0},  {"0", 0.0},  {"-1", -1.0}, {"", {}},
               {"nan", {}},  {"inf", {}}, {"5 s", {}}, {" 5", {}},   {"1e400", {}}};
  for (const auto& c : cases) {
    EXPECT_EQ(pipewire::decimalOf(c.text), c.value) << '"' << c.text << '"';
  }
  const struct {
    const char* text = nullptr;
    std::optional<std::uint32_t> value;
  } wholes[] = {{"4", 4u},  {"0", 0u},   {"14", 14u},  {"", {}},
                {"-1", {}}, {"4.5", {}}, {"high", {}}, {"99999999999", {}}};
  for (const auto& c : wholes) {
    EXPECT_EQ(pipewire::wholeNumberOf(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace quorvane
