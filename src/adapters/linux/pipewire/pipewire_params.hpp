#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/linux/pipewire/audio_graph.hpp"

struct spa_pod;

namespace quorvane::pipewire {

/// What a node's EnumFormat param offers of raw audio.
struct OfferedFormat {
  /// The rates it lists one by one; empty when it gives a range or none.
  std::vector<std::uint32_t> listedRates;
  /// The rates it allows as a range, inclusive; a bound of 0 is open.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> rateRange;
  /// Its sample formats (SPA audio format ids).
  std::vector<std::uint32_t> sampleFormats;
  /// Its channel count, or the one it prefers; 0 when it does not say.
  std::uint32_t channels = 0;
};

/// The format of a node's Format param; none unless it is raw audio.
std::optional<GraphFormat> runningFormatOf(const spa_pod* param);

/// What an EnumFormat param offers; none unless it offers raw audio.
std::optional<OfferedFormat> offeredFormatOf(const spa_pod* param);

/// The "audio.format" setting in a Props param's list of settings: "UNKNOWN" while the node
/// chooses freely, none where the node has no such setting (its sample format is fixed).
std::optional<std::string> audioFormatSettingOf(const spa_pod* param);

/// What a node's Props param sets that the graph follows; each part empty where the param
/// does not carry it.
struct NodeProps {
  /// Its "audio.format" setting (see audioFormatSettingOf).
  std::optional<std::string> audioFormat;
  std::optional<float> volume;
  std::optional<bool> mute;
  std::vector<float> channelVolumes;
  /// What its own processing applies where a device's mixer takes the rest of the volume.
  std::optional<bool> softMute;
  std::vector<float> softVolumes;

  /// Takes every part that `newer` carries.
  void update(const NodeProps& newer);
  bool operator==(const NodeProps&) const = default;
};

/// The parts of a Props param that the graph follows; none unless it is an object.
std::optional<NodeProps> propsOf(const spa_pod* param);

/// The volume settings of a Props param (volume, mute, channelVolumes) as the gain they
/// apply; none where it has none of them.
std::optional<GraphVolume> volumeOf(const spa_pod* param);

/// The sample size of an SPA audio format; none for one this program does not set or show.
std::optional<GraphSampleFormat> sampleFormatOf(std::uint32_t spaFormat);

/// The name under which to ask a node for `bits` per sample among the formats it offers
/// ("S24LE", else "S24_32LE" for 24 bits); none when it offers none of that size.
std::optional<std::string> sampleFormatNameFor(std::uint32_t bits,
                                               const std::vector<std::uint32_t>& offered);
/// The sample format an "audio.format" setting names ("S24_32LE"); none for one no sample
/// size is asked by ("UNKNOWN").
std::optional<GraphSampleFormat> sampleFormatNamed(std::string_view name);

/// The numbers of a list such as "[ 44100, 48000 ]" or "[ 44100 48000 ]", or of "96000".
std::vector<std::uint32_t> numbersOf(std::string_view text);

/// A finite decimal number such as "0.5" or "5"; none for any other text ("nan", "5 s").
std::optional<double> decimalOf(std::string_view text);
/// A whole number of digits alone such as "4"; none for any other text ("high", "-1", "4.5").
std::optional<std::uint32_t> wholeNumberOf(std::string_view text);

}  // namespace quorvane::pipewire
