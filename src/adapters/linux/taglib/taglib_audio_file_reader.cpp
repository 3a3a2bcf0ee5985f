/*
 * Reads one audio file into an AudioFileInfo: sample rate, coding, duration, tags and the shared
 * track key. The read method opens the file, lets codingOf name the codec from the runtime type of
 * TagLib's properties, fills in the tags, and last derives the key through namingOf. A path that
 * is no regular file, a file without usable audio properties or a kind codingOf does not know
 * gives no result at all, while missing tags do not stop the read.
 */
#include "adapters/linux/taglib/taglib_audio_file_reader.hpp"

#include <system_error>

// TagLib's own headers first: the properties' headers lean on what they declare.
// clang-format off
#include <fileref.h>
#include <tag.h>
#include <tpropertymap.h>
#include <aiffproperties.h>
#include <apeproperties.h>
#include <flacproperties.h>
#include <mp4properties.h>
#include <mpegproperties.h>
#include <oggflacfile.h>
#include <opusproperties.h>
#include <trueaudioproperties.h>
#include <vorbisproperties.h>
#include <wavpackproperties.h>
#include <wavproperties.h>
// clang-format on

#include "support/shared_track_key.hpp"

namespace quorvane {
namespace {

/// The codec, whether it is lossless, and its bits per sample (0 for a lossy one).
struct Coding {
  std::string codec;
  bool lossless = false;
  std::uint32_t bits = 0;
};

// Gives null when the properties are of another kind, which is what lets codingOf try one format
// after the other.
template <typename Properties>
const Properties* as(const TagLib::AudioProperties* properties) {
  return dynamic_cast<const Properties*>(properties);
}

// Depths outside 1 to 64 become 0, meaning unknown, so a negative figure never wraps to a huge
// unsigned one: 24 stays 24, -1 gives 0.
std::uint32_t bitsOf(int bits) {
  return bits > 0 && bits <= 64 ? static_cast<std::uint32_t>(bits) : 0;
}

std::optional<Coding> codingOf(const TagLib::AudioProperties* properties) {
  if (const auto* flac = as<TagLib::FLAC::Properties>(properties)) {
    return Coding{"FLAC", true, bitsOf(flac->bitsPerSample())};
  }
  if (const auto* oggFlac = as<TagLib::Ogg::FLAC::Properties>(properties)) {
    return Coding{"FLAC", true, bitsOf(oggFlac->bitsPerSample())};
  }
  if (const auto* wav = as<TagLib::RIFF::WAV::Properties>(properties)) {
    // Format 1 is integer PCM, 3 float: both uncompressed; others (ADPCM, MP3 in WAV) not.
    const bool pcm = wav->format() == 1 || wav->format() == 3;
    return Coding{pcm ? "PCM" : "WAV", pcm, pcm ? bitsOf(wav->bitsPerSample()) : 0};
  }
  if (const auto* aiff = as<TagLib::RIFF::AIFF::Properties>(properties)) {
    // AIFF-C is a container that may still hold plain samples: "NONE" is uncompressed and "sowt"
    // is PCM with its bytes swapped, so both keep their bit depth and count as lossless.
    const bool compressed =
        aiff->isAiffC() && aiff->compressionType() != "NONE" && aiff->compressionType() != "sowt";
    return Coding{"PCM", !compressed, compressed ? 0 : bitsOf(aiff->bitsPerSample())};
  }
  if (const auto* mp4 = as<TagLib::MP4::Properties>(properties)) {
    // MP4 carries either kind, so the codec decides; a bit depth is passed on only for ALAC, as a
    // lossy stream has none of its own.
    const bool alac = mp4->codec() == TagLib::MP4::Properties::ALAC;
    return Coding{alac ? "ALAC" : "AAC", alac, alac ? bitsOf(mp4->bitsPerSample()) : 0};
  }
  if (const auto* wavPack = as<TagLib::WavPack::Properties>(properties)) {
    return Coding{"WavPack", wavPack->isLossless(), bitsOf(wavPack->bitsPerSample())};
  }
  if (const auto* ape = as<TagLib::APE::Properties>(properties)) {
    return Coding{"APE", true, bitsOf(ape->bitsPerSample())};
  }
  if (const auto* tta = as<TagLib::TrueAudio::Properties>(properties)) {
    return Coding{"TTA", true, bitsOf(tta->bitsPerSample())};
  }
  if (as<TagLib::MPEG::Properties>(properties) != nullptr) {
    return Coding{"MP3", false, 0};
  }
  if (as<TagLib::Vorbis::Properties>(properties) != nullptr) {
    return Coding{"Vorbis", false, 0};
  }
  if (as<TagLib::Ogg::Opus::Properties>(properties) != nullptr) {
    return Coding{"Opus", false, 0};
  }
  return std::nullopt;  // a kind this program does not tell
}

std::string text(const TagLib::String& value) {
  // True asks TagLib for UTF-8; without it characters outside Latin-1 would be lost.
  return value.to8Bit(true);
}

/// The file's tags as the shared key reads them: the artists one by one (where the tag
/// format keeps several, TagLib's `artist()` joins them with spaces), and TagLib's names
/// for the MusicBrainz ids, whatever the tag format stores them as.
TrackNaming namingOf(const TagLib::FileRef& file, const AudioFileInfo& info) {
  // Needs a file that opened, since file() is dereferenced unchecked; read calls this only after
  // its null check.
  const TagLib::PropertyMap properties = file.file()->properties();
  const auto first = [&properties](const char* name) {
    const TagLib::StringList values = properties.value(name);
    // A property the file lacks comes back as an empty list, on which front() must not be called.
    return values.isEmpty() ? std::string() : text(values.front());
  };
  TrackNaming naming{.musicBrainzReleaseTrackId = first("MUSICBRAINZ_RELEASETRACKID"),
                     .musicBrainzRecordingId = first("MUSICBRAINZ_TRACKID"),
                     .album = info.album,
                     .title = info.title,
                     .length = info.duration};
  for (const TagLib::String& artist : properties.value("ARTIST")) {
    naming.artists.push_back(text(artist));
  }
  return naming;
}

}  // namespace

std::optional<AudioFileInfo> TagLibAudioFileReader::read(const std::filesystem::path& path) const {
  std::error_code error;
  // The overload with an error code reports a missing or unreachable path as false instead of
  // throwing.
  if (!std::filesystem::is_regular_file(path, error)) {
    return std::nullopt;
  }
  // True makes TagLib read the audio properties as well as the tags; without them
  // audioProperties() would be null and every file turned away.
  const TagLib::FileRef file(path.c_str(), true, TagLib::AudioProperties::Average);
  const TagLib::AudioProperties* properties = file.isNull() ? nullptr : file.audioProperties();
  if (properties == nullptr || properties->sampleRate() <= 0) {
    return std::nullopt;
  }
  const auto coding = codingOf(properties);
  if (!coding) {
    return std::nullopt;
  }
  AudioFileInfo info;
  info.sampleRate = properties->sampleRate();
  info.bitDepth = coding->bits;
  info.codec = coding->codec;
  // Lossless is claimed only with a known depth: a FLAC whose depth came out as 0 is reported as
  // not lossless.
  info.lossless = coding->lossless && coding->bits != 0;
  info.duration = std::chrono::milliseconds(std::max(0, properties->lengthInMilliseconds()));
  if (const TagLib::Tag* tag = file.tag()) {
    info.title = text(tag->title());
    info.album = text(tag->album());
    info.artist = text(tag->artist());
  }
  // Comes last because namingOf copies the title, album and duration already set in info. Where no
  // key can be made, the field is left empty and the read still succeeds.
  info.sharedKey = SharedTrackKey::of(namingOf(file, info)).value_or("");
  return info;
}

}  // namespace quorvane
