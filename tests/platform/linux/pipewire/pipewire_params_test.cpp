#include "platform/linux/pipewire/pipewire_params.hpp"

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
    std::uint32_t format;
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
    const auto* param = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_Format, SPA_FORMAT_mediaType,
        SPA_POD_Id(SPA_MEDIA_TYPE_audio), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_AUDIO_format, SPA_POD_Id(c.format),
        SPA_FORMAT_AUDIO_rate, SPA_POD_Int(48000), SPA_FORMAT_AUDIO_channels, SPA_POD_Int(2)));
    ASSERT_NE(param, nullptr);
    EXPECT_EQ(pipewire::runningFormatOf(param), (GraphFormat{48000, c.sample, 2})) << c.format;
  }
}

}  // namespace
}  // namespace quorvane
