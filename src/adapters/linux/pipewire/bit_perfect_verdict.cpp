#include "adapters/linux/pipewire/bit_perfect_verdict.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "support/kilohertz_text.hpp"

namespace quorvane {
namespace {

/// The bits of a sample that a sink's format keeps: a float keeps 24 (its mantissa).
std::uint32_t bitsKeptBy(const GraphSampleFormat& format) {
  return format.isFloat ? std::min<std::uint32_t>(format.bits, 24) : format.bits;
}

std::string decibels(double gain) {
  if (gain <= 0) {
    return "muted";
  }
  std::array<char, 32> text{};
  const double value = std::round(20 * std::log10(gain) * 10) / 10;
  const auto end = std::to_chars(text.data(), text.data() + text.size(), std::abs(value),
                                 std::chars_format::fixed, 1);
  // A real minus sign, as the reasons are read, not parsed.
  return std::string(value < 0 ? "\u2212" : "+") + std::string(text.data(), end.ptr) + " dB";
}

}  // namespace

BitPerfectVerdict BitPerfectVerdict::of(const GraphState& state, const PlayerOrigin& player,
                                        Track track) {
  const std::uint32_t trackBits = track.bitDepth;
  BitPerfectVerdict verdict;
  const GraphStream* stream = state.streamOf(player);
  const GraphSink* first = stream != nullptr ? state.sinkWithId(stream->sinkIds.front()) : nullptr;
  const auto way = first != nullptr ? state.wayFrom(*first) : std::vector<const GraphSink*>{};
  const GraphSink* device = !way.empty() && way.back()->isDevice() ? way.back() : nullptr;
  if (device == nullptr || !device->format) {
    verdict.reasons.emplace_back("no stream from the player");
    return verdict;
  }
  if (!stream->running) {
    // Paused or stopped: nothing reaches the device, untouched or not.
    verdict.reasons.emplace_back("not playing");
    return verdict;
  }
  // What lies between: each virtual sink, and the stream that carries its output on.
  double gain = stream->volume.gain();
  bool touched = !stream->volume.untouched();
  for (const GraphSink* sink : way) {
    gain *= sink->volume.gain();
    touched = touched || !sink->volume.untouched();
    if (sink == device) {
      break;
    }
    verdict.reasons.push_back("through " +
                              (sink->description.empty() ? sink->name : sink->description) + " (" +
                              sink->virtualKind + ")");
    for (const auto& carrier : state.streams) {
      if (carrier.carriesSink == sink->id) {
        gain *= carrier.volume.gain();
        touched = touched || !carrier.volume.untouched();
      }
    }
  }
  if (state.carriesPlayersMix(*stream, player)) {
    // Its rate is the player's choice, not the track's: what the player did to the track is
    // not known, so it is not bit-perfect as far as anyone can tell.
    verdict.reasons.push_back("rate set by the player's own mixer (" +
                              shortestKilohertz(stream->format->rate) + " kHz)");
  }
  if (const auto trackRate = static_cast<std::uint32_t>(std::lround(track.sampleRate));
      track.sampleRate > 0 && !state.carriesPlayersMix(*stream, player) &&
      stream->format->rate != trackRate) {
    // The player put it out at another rate than the track's: its own resampler.
    verdict.reasons.push_back("resampled by the player " + shortestKilohertz(trackRate) +
                              " \u2192 " + shortestKilohertz(stream->format->rate) + " kHz");
  }
  if (stream->format->rate != device->format->rate) {
    verdict.reasons.push_back("resampled " + shortestKilohertz(stream->format->rate) + " \u2192 " +
                              shortestKilohertz(device->format->rate) + " kHz");
  }
  if (touched) {
    verdict.reasons.push_back("volume applied (" + decibels(gain) + ")");
  }
  if (const std::size_t others = state.otherMusicInto(way, player).size(); others > 0) {
    verdict.reasons.push_back("mixed with " + std::to_string(others) + " other stream" +
                              (others == 1 ? "" : "s"));
  }
  if (const std::uint32_t kept = bitsKeptBy(device->format->sample);
      trackBits != 0 && kept < trackBits) {
    verdict.reasons.push_back("bit depth reduced " + std::to_string(trackBits) + " \u2192 " +
                              std::to_string(kept));
  }
  return verdict;
}

}  // namespace quorvane
