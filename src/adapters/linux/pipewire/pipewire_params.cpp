/*
 * Turns the SPA pods that PipeWire hands over, and a few text settings, into plain values, copying
 * what it reads so that no result points back into a pod. Format pods pass one raw-audio check,
 * then are read either as the single running format or as the set of formats on offer. Property
 * pods are gathered field by field, and a later partial set can be merged over an earlier one.
 * Sample formats go both ways, from SPA number to size and from size to the name to ask for. Input
 * that cannot be read gives an empty optional or list, and the only state kept is constant tables.
 */
#include "adapters/linux/pipewire/pipewire_params.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>
#include <spa/pod/iter.h>
#include <spa/pod/parser.h>

namespace quorvane::pipewire {
namespace {

/// The values of a property that may be a choice: the one value, or the choice's values
/// without the default that leads an enumeration.
template <typename T>
std::vector<T> choiceValues(const spa_pod_prop* prop, std::uint32_t valueType,
                            std::uint32_t& choice) {
  // A choice shorter than its own header would count its values from a size below zero.
  if (SPA_POD_TYPE(&prop->value) == SPA_TYPE_Choice && !spa_pod_is_choice(&prop->value)) {
    return {};
  }
  // A plain value comes back as one value with the choice SPA_CHOICE_None, so callers treat both
  // shapes alike.
  std::uint32_t count = 0;
  const spa_pod* values = spa_pod_get_values(&prop->value, &count, &choice);
  // Type and size must both match before the body is read as T; a value of another width would
  // make the copy below step wrongly through the pod.
  if (values->type != valueType || count == 0 || values->size != sizeof(T)) {
    return {};
  }
  // The default is still at the front here: `offered` drops it for an enumeration, while the
  // channel count in `offeredFormatOf` relies on it.
  const auto* first = static_cast<const T*>(SPA_POD_BODY_CONST(values));
  return std::vector<T>(first, first + count);
}

// The gate for both format readers: a null param, a pod that does not parse as a format, and
// encoded or non-audio media all give false.
bool isRawAudio(const spa_pod* param) {
  std::uint32_t mediaType = 0;
  std::uint32_t mediaSubtype = 0;
  return param != nullptr && spa_format_parse(param, &mediaType, &mediaSubtype) >= 0 &&
         mediaType == SPA_MEDIA_TYPE_audio && mediaSubtype == SPA_MEDIA_SUBTYPE_raw;
}

/// The values an enumeration offers: all but the leading default; the value itself when
/// there is no choice.
template <typename T>
std::vector<T> offered(std::vector<T> values, std::uint32_t choice) {
  // An enumeration of 48000, 44100, 48000, 96000 has 48000 as its default and ends as 44100,
  // 48000, 96000. The default is normally repeated among the alternatives, so dropping the first
  // loses nothing; an enumeration with only a default offers nothing.
  if (choice == SPA_CHOICE_Enum && !values.empty()) {
    values.erase(values.begin());
  } else if (choice != SPA_CHOICE_None) {
    // Ranges, steps and flags do not list their values one by one, so their numbers must not pass
    // for a list.
    return {};
  }
  // Sorted first, as std::unique only removes neighbouring duplicates.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

struct NamedFormat {
  std::uint32_t format;
  const char* name;
};

/// The formats to ask for each sample size, in order of preference: packed before padded,
/// interleaved before planar.
const std::vector<NamedFormat>& preferredFormats(std::uint32_t bits) {
  // Static, since the caller gets a reference that must outlive the call.
  static const std::vector<NamedFormat> k16 = {{SPA_AUDIO_FORMAT_S16_LE, "S16LE"},
                                               {SPA_AUDIO_FORMAT_S16P, "S16P"}};
  static const std::vector<NamedFormat> k24 = {{SPA_AUDIO_FORMAT_S24_LE, "S24LE"},
                                               {SPA_AUDIO_FORMAT_S24_32_LE, "S24_32LE"},
                                               {SPA_AUDIO_FORMAT_S24P, "S24P"},
                                               {SPA_AUDIO_FORMAT_S24_32P, "S24_32P"}};
  static const std::vector<NamedFormat> k32 = {{SPA_AUDIO_FORMAT_S32_LE, "S32LE"},
                                               {SPA_AUDIO_FORMAT_F32_LE, "F32LE"},
                                               {SPA_AUDIO_FORMAT_S32P, "S32P"},
                                               {SPA_AUDIO_FORMAT_F32P, "F32P"}};
  // Other sizes get an empty table, so that loops over the result simply find nothing.
  static const std::vector<NamedFormat> kNone;
  switch (bits) {
    case 16:
      return k16;
    case 24:
      return k24;
    case 32:
      return k32;
    default:
      return kNone;
  }
}

}  // namespace

// A sample format that `sampleFormatOf` does not know leaves a default GraphSampleFormat, while
// rate and channels are still reported.
std::optional<GraphFormat> runningFormatOf(const spa_pod* param) {
  if (!isRawAudio(param)) {
    return std::nullopt;
  }
  // Zeroed, so that a field the parser does not fill reads as 0.
  spa_audio_info_raw raw{};
  if (spa_format_audio_raw_parse(param, &raw) < 0) {
    return std::nullopt;
  }
  // The sample format as the number the node gave: it may be no value of spa_audio_format,
  // which that enumeration cannot hold, so it is not read as one.
  std::uint32_t format = 0;
  static_assert(sizeof raw.format == sizeof format);
  std::memcpy(&format, &raw.format, sizeof format);
  return GraphFormat{raw.rate, sampleFormatOf(format).value_or(GraphSampleFormat{}), raw.channels};
}

// Each property is read on its own: one that is absent or unreadable leaves its field at the
// default and does not discard the others.
std::optional<OfferedFormat> offeredFormatOf(const spa_pod* param) {
  if (!isRawAudio(param)) {
    return std::nullopt;
  }
  OfferedFormat result;
  if (const spa_pod_prop* rate = spa_pod_find_prop(param, nullptr, SPA_FORMAT_AUDIO_rate)) {
    std::uint32_t choice = SPA_CHOICE_None;
    const auto rates = choiceValues<std::int32_t>(rate, SPA_TYPE_Int, choice);
    // A range holds default, minimum, maximum: 48000, 44100, 192000 gives 44100 to 192000.
    // Negative bounds become 0 before the cast, which would otherwise turn them into huge rates.
    if (choice == SPA_CHOICE_Range && rates.size() >= 3) {
      result.rateRange = {static_cast<std::uint32_t>(std::max(rates[1], 0)),
                          static_cast<std::uint32_t>(std::max(rates[2], 0))};
    } else {
      for (const std::int32_t listed : offered(rates, choice)) {
        if (listed > 0) {
          result.listedRates.push_back(static_cast<std::uint32_t>(listed));
        }
      }
    }
  }
  if (const spa_pod_prop* channels = spa_pod_find_prop(param, nullptr, SPA_FORMAT_AUDIO_channels)) {
    std::uint32_t choice = SPA_CHOICE_None;
    const auto counts = choiceValues<std::int32_t>(channels, SPA_TYPE_Int, choice);
    if (!counts.empty() && counts.front() > 0) {
      result.channels = static_cast<std::uint32_t>(counts.front());  // the value or the default
    }
  }
  if (const spa_pod_prop* format = spa_pod_find_prop(param, nullptr, SPA_FORMAT_AUDIO_format)) {
    std::uint32_t choice = SPA_CHOICE_None;
    result.sampleFormats =
        offered(choiceValues<std::uint32_t>(format, SPA_TYPE_Id, choice), choice);
  }
  return result;
}

// The params property is a struct of alternating keys and values. The first "audio.format" whose
// value is a string wins; one with another type of value is passed over.
std::optional<std::string> audioFormatSettingOf(const spa_pod* param) {
  if (param == nullptr || !spa_pod_is_object(param)) {
    return std::nullopt;
  }
  const spa_pod_prop* params = spa_pod_find_prop(param, nullptr, SPA_PROP_params);
  if (params == nullptr) {
    return std::nullopt;
  }
  spa_pod_parser parser{};
  spa_pod_parser_pod(&parser, &params->value);
  spa_pod_frame frame{};
  if (spa_pod_parser_push_struct(&parser, &frame) < 0) {
    return std::nullopt;
  }
  // Pairs of a key and its value, the value of any type.
  while (true) {
    const char* key = nullptr;
    spa_pod* value = nullptr;
    // Also the loop's way out: reading a key fails at the end of the struct, as it does on a key
    // that is not a string.
    if (spa_pod_parser_get_string(&parser, &key) < 0 ||
        spa_pod_parser_get_pod(&parser, &value) < 0) {
      return std::nullopt;
    }
    const char* text = nullptr;
    if (std::strcmp(key, "audio.format") == 0 && spa_pod_get_string(value, &text) >= 0) {
      return std::string(text);
    }
  }
}

namespace {

/// A float array's values: read by hand, as SPA's copy trusts the size each value claims and
/// a client may claim any; only floats of their own size are read, all finite.
std::vector<float> floatsOf(const spa_pod_prop* prop) {
  std::uint32_t count = 0;
  const auto* values = static_cast<const float*>(spa_pod_get_array(&prop->value, &count));
  // The null test comes first: the macros after it read an array header, which a pod that is no
  // array does not have.
  if (values == nullptr || SPA_POD_ARRAY_VALUE_TYPE(&prop->value) != SPA_TYPE_Float ||
      SPA_POD_ARRAY_VALUE_SIZE(&prop->value) != sizeof(float)) {
    return {};
  }
  std::vector<float> floats(values,
                            values + std::min<std::uint32_t>(count, SPA_AUDIO_MAX_CHANNELS));
  // One bad value drops the whole array, since leaving out a single entry would shift the later
  // volumes onto other channels.
  if (!std::all_of(floats.begin(), floats.end(), [](float v) { return std::isfinite(v); })) {
    return {};
  }
  return floats;
}

// Keeps "not given" apart from false, which `NodeProps::update` needs so as not to unmute on a
// param that says nothing of it.
std::optional<bool> boolOf(const spa_pod* param, std::uint32_t key) {
  bool value = false;
  const spa_pod_prop* prop = spa_pod_find_prop(param, nullptr, key);
  return prop != nullptr && spa_pod_get_bool(&prop->value, &value) >= 0 ? std::optional(value)
                                                                        : std::nullopt;
}

}  // namespace

// Merges a partial update: with volume 0.5 held, a newer set carrying only mute changes mute and
// keeps 0.5. An empty list counts as not given, so an update cannot clear volumes.
void NodeProps::update(const NodeProps& newer) {
  if (newer.audioFormat) {
    audioFormat = newer.audioFormat;
  }
  if (newer.volume) {
    volume = newer.volume;
  }
  if (newer.mute) {
    mute = newer.mute;
  }
  if (!newer.channelVolumes.empty()) {
    channelVolumes = newer.channelVolumes;
  }
  if (newer.softMute) {
    softMute = newer.softMute;
  }
  if (!newer.softVolumes.empty()) {
    softVolumes = newer.softVolumes;
  }
}

// Any object pod gives a result, even with no field set; only null or a non-object gives none.
std::optional<NodeProps> propsOf(const spa_pod* param) {
  if (param == nullptr || !spa_pod_is_object(param)) {
    return std::nullopt;
  }
  NodeProps props;
  props.audioFormat = audioFormatSettingOf(param);
  float master = 1.0F;
  if (const spa_pod_prop* volume = spa_pod_find_prop(param, nullptr, SPA_PROP_volume);
      volume != nullptr && spa_pod_get_float(&volume->value, &master) >= 0 &&
      std::isfinite(master)) {
    props.volume = master;
  }
  props.mute = boolOf(param, SPA_PROP_mute);
  props.softMute = boolOf(param, SPA_PROP_softMute);
  if (const spa_pod_prop* channels = spa_pod_find_prop(param, nullptr, SPA_PROP_channelVolumes)) {
    props.channelVolumes = floatsOf(channels);
  }
  if (const spa_pod_prop* soft = spa_pod_find_prop(param, nullptr, SPA_PROP_softVolumes)) {
    props.softVolumes = floatsOf(soft);
  }
  return props;
}

// The soft values and the format setting do not count as a volume. With at least one of the other
// three present the rest get neutral values: mute alone gives volume 1.0, no channel volumes,
// muted.
std::optional<GraphVolume> volumeOf(const spa_pod* param) {
  const auto props = propsOf(param);
  if (!props || (!props->volume && !props->mute && props->channelVolumes.empty())) {
    return std::nullopt;
  }
  return GraphVolume{props->volume.value_or(1.0F), props->channelVolumes,
                     props->mute.value_or(false)};
}

// Gives the significant bits, the bytes each sample takes and whether it is float: S24 is 24 bits
// in 3 bytes, S24_32 is 24 in 4. Byte order and planar layout are not kept, so the number cannot
// be recovered from the result.
std::optional<GraphSampleFormat> sampleFormatOf(std::uint32_t spaFormat) {
  switch (spaFormat) {
    case SPA_AUDIO_FORMAT_S16_LE:
    case SPA_AUDIO_FORMAT_S16_BE:
    case SPA_AUDIO_FORMAT_S16P:
      return GraphSampleFormat{16, 2, false};
    case SPA_AUDIO_FORMAT_S24_LE:
    case SPA_AUDIO_FORMAT_S24_BE:
    case SPA_AUDIO_FORMAT_S24P:
      return GraphSampleFormat{24, 3, false};
    case SPA_AUDIO_FORMAT_S24_32_LE:
    case SPA_AUDIO_FORMAT_S24_32_BE:
    case SPA_AUDIO_FORMAT_S24_32P:
      return GraphSampleFormat{24, 4, false};
    case SPA_AUDIO_FORMAT_S32_LE:
    case SPA_AUDIO_FORMAT_S32_BE:
    case SPA_AUDIO_FORMAT_S32P:
      return GraphSampleFormat{32, 4, false};
    case SPA_AUDIO_FORMAT_F32_LE:
    case SPA_AUDIO_FORMAT_F32_BE:
    case SPA_AUDIO_FORMAT_F32P:
      return GraphSampleFormat{32, 4, true};
    default:
      return std::nullopt;
  }
}

std::optional<std::string> sampleFormatNameFor(std::uint32_t bits,
                                               const std::vector<std::uint32_t>& offered) {
  // Walks the preferences, not the offer, so the order of `offered` does not matter: for 24 bits,
  // an offer of S24P and S24_32_LE gives "S24_32LE".
  for (const NamedFormat& candidate : preferredFormats(bits)) {
    if (std::find(offered.begin(), offered.end(), candidate.format) != offered.end()) {
      return candidate.name;
    }
  }
  return std::nullopt;
}

// Knows just the names in the preference tables, matched exactly: "F32LE" gives 32 bits, 4 bytes,
// float, while "S16BE" gives none although `sampleFormatOf` knows that format.
std::optional<GraphSampleFormat> sampleFormatNamed(std::string_view name) {
  for (const std::uint32_t bits : {16U, 24U, 32U}) {
    for (const NamedFormat& candidate : preferredFormats(bits)) {
      if (name == candidate.name) {
        return sampleFormatOf(candidate.format);
      }
    }
  }
  return std::nullopt;
}

// Whatever is not a digit separates: "[ 44100, 48000 ]" gives 44100 and 48000, but "44.1" gives 44
// and 1, and a minus sign is lost.
std::vector<std::uint32_t> numbersOf(std::string_view text) {
  std::vector<std::uint32_t> numbers;
  std::uint64_t current = 0;
  bool inNumber = false;
  for (const char c : text) {
    if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
      // Clamped at every digit, so the 64-bit product cannot overflow however long the run; too
      // large a number becomes UINT32_MAX.
      current =
          std::min<std::uint64_t>(current * 10 + static_cast<std::uint64_t>(c - '0'), UINT32_MAX);
      inNumber = true;
    } else if (inNumber) {
      numbers.push_back(static_cast<std::uint32_t>(current));
      current = 0;
      inNumber = false;
    }
  }
  // A number that ends the text has no separator after it to store it.
  if (inNumber) {
    numbers.push_back(static_cast<std::uint32_t>(current));
  }
  return numbers;
}

std::optional<double> decimalOf(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be the number, so "0.5 " is refused; from_chars also accepts "inf" and
  // "nan", hence the finite test.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Strict where `numbersOf` is lenient: trailing text or a value above UINT32_MAX gives none
// instead of a partial or clamped number.
std::optional<std::uint32_t> wholeNumberOf(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || text.front() == '-' || error != std::errc{} ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace quorvane::pipewire
