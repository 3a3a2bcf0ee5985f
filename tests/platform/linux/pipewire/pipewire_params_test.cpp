/*
 * Builds a Format object for each case as a SPA pod and compares what runningFormatOf reads from
 * it. Rate and channels are to be read whatever the sample format is; a format number with no
 * plain sample layout leaves the sample part at its defaults.
 */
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
  // The sample part gives bits, bytes and whether it is float: S24_32 is 24 bits held in 4 bytes,
  // and planar F32P reads as 32-bit float.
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
    // The pod is written into this buffer and `param` points into it, so the buffer has to live
    // until the comparison.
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

}  // namespace
}  // namespace quorvane
