#include "adapters/linux/pipewire/bit_perfect_verdict.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace quorvane {
namespace {

/// A rate in kHz in its shortest form: 44100 gives "44.1", 48000 gives "48".
std::string kilohertz(std::uint32_t rate) {
  std::array<char, 32> text{};
  const auto end =
      std::to_chars(text.data(), text.data() + text.size(), static_cast<double>(rate) / 1000);
  return {text.data(), end.ptr};
}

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

const GraphSink* sinkWithId(const GraphState& state, std::uint32_t id) {
  const auto found = std::find_if(state.sinks.begin(), state.sinks.end(),
                                  [id](const GraphSink& sink) { return sink.id == id; });
  return found != state.sinks.end() ? &*found : nullptr;
}

}  // namespace

BitPerfectVerdict BitPerfectVerdict::of(const GraphState& state, std::int64_t playerProcess,
                                        std::uint32_t trackBits) {
  BitPerfectVerdict verdict;
  const GraphStream* stream = nullptr;
  const GraphSink* sink = nullptr;
  for (const auto& candidate : state.streams) {
    if (playerProcess != 0 && candidate.processId == playerProcess && candidate.format &&
        !candidate.sinkIds.empty()) {
      stream = &candidate;
      sink = sinkWithId(state, candidate.sinkIds.front());
      break;
    }
  }
  if (stream == nullptr || sink == nullptr || !sink->format) {
    verdict.reasons.emplace_back("no stream from the player");
    return verdict;
  }
  if (stream->format->rate != sink->format->rate) {
    verdict.reasons.push_back("resampled " + kilohertz(stream->format->rate) + " \u2192 " +
                              kilohertz(sink->format->rate) + " kHz");
  }
  if (!stream->volume.untouched() || !sink->volume.untouched()) {
    verdict.reasons.push_back("volume applied (" +
                              decibels(stream->volume.gain() * sink->volume.gain()) + ")");
  }
  const auto others =
      std::count_if(state.streams.begin(), state.streams.end(), [&](const GraphStream& other) {
        return &other != stream && other.processId != playerProcess &&
               std::find(other.sinkIds.begin(), other.sinkIds.end(), sink->id) !=
                   other.sinkIds.end();
      });
  if (others > 0) {
    verdict.reasons.push_back("mixed with " + std::to_string(others) + " other stream" +
                              (others == 1 ? "" : "s"));
  }
  if (const std::uint32_t kept = bitsKeptBy(sink->format->sample);
      trackBits != 0 && kept < trackBits) {
    verdict.reasons.push_back("bit depth reduced " + std::to_string(trackBits) + " \u2192 " +
                              std::to_string(kept));
  }
  return verdict;
}

}  // namespace quorvane
