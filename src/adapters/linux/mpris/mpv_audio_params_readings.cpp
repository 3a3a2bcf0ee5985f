#include "adapters/linux/mpris/mpv_audio_params_readings.hpp"

#include <array>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "adapters/linux/mpris/mpv_ipc_client.hpp"

namespace quorvane {
namespace {

/// mpv's sample formats, interleaved or planar ("p" after the name).
struct SampleFormat {
  std::string_view name;
  std::int64_t bits;
};
constexpr std::array kSampleFormats{SampleFormat{"u8", 8},     SampleFormat{"s16", 16},
                                    SampleFormat{"s24", 24},   SampleFormat{"s32", 32},
                                    SampleFormat{"s64", 64},   SampleFormat{"float", 32},
                                    SampleFormat{"double", 64}};

std::optional<std::int64_t> bitsOf(std::string_view format) {
  // None of the names in the table ends in "p", so a trailing one can only mark the planar form:
  // "floatp" is looked up as "float" and gives 32.
  if (format.ends_with('p')) {
    format.remove_suffix(1);
  }
  for (const SampleFormat& known : kSampleFormats) {
    if (known.name == format) {
      return known.bits;
    }
  }
  return std::nullopt;
}

}  // namespace

MpvAudioParamsReadings::MpvAudioParamsReadings(std::filesystem::path socket, FollowsMpv followsMpv)
    : socket_(std::move(socket)), followsMpv_(std::move(followsMpv)) {}

std::vector<PlaybackReading> MpvAudioParamsReadings::readings(
    const std::optional<std::string>& /*location*/, std::chrono::system_clock::time_point /*since*/,
    std::chrono::system_clock::time_point until) {
  if (!followsMpv_()) {
    return {};
  }
  const auto params = MpvIpcClient(socket_).property("audio-params");
  const auto format = params ? formatOf(*params) : std::nullopt;
  if (!format) {
    return {};  // nothing playing, or mpv not there
  }
  // What mpv's decoder puts out for the file it plays: its rate is the track's (before any
  // resampling of mpv's own), its sample format mpv's choice (32 bits for 24).
  return {PlaybackReading{.date = until,
                          .sampleRate = format->first,
                          .bitDepth = format->second,
                          .source = "mpv",
                          .origin = PlaybackReading::Origin::decoder,
                          .tellsDepth = false}};
}

std::optional<std::pair<double, std::int64_t>> MpvAudioParamsReadings::formatOf(
    const nlohmann::json& params) {
  if (!params.is_object()) {
    return std::nullopt;
  }
  const auto rate = params.find("samplerate");
  const auto format = params.find("format");
  if (rate == params.end() || !rate->is_number() || format == params.end() ||
      !format->is_string()) {
    return std::nullopt;
  }
  // `get_ref` throws on a value of another type, so the check for a string has to come before it.
  const auto bits = bitsOf(format->get_ref<const std::string&>());
  const double samples = rate->get<double>();
  // Written as a negation so that a NaN is turned away along with zero and negative rates.
  if (!bits || !(samples > 0)) {
    return std::nullopt;
  }
  return std::pair{samples, *bits};
}

}  // namespace quorvane
