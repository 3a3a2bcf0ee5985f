#pragma once

#include <optional>
#include <string_view>

#include "core/formats/audio_format_cache.hpp"

namespace quorvane {

/// Where a track's format is known from, the strongest first.
enum class EvidenceSource {
  /// The track's own file header: certain.
  fileHeader,
  /// Learnt on this machine (its readings verified it) and kept in the cache.
  verified,
  /// The player's output stream changed with the track: its rate.
  streamChange,
  /// The album's: the track before on the same album, or a guess kept from it.
  album,
  /// What the shared database said.
  sharedHint,
};

/// A track's format and where it is known from.
struct Evidence {
  EvidenceSource source = EvidenceSource::sharedHint;
  /// A depth of 0 is none known: the rate alone.
  AudioFormatCache::Format format;
  bool operator==(const Evidence&) const = default;
};

/// What is known of one track's format, each piece where there is one.
struct TrackEvidence {
  std::optional<AudioFormatCache::Format> fileHeader;
  std::optional<AudioFormatCache::Format> verified;
  std::optional<AudioFormatCache::Format> streamChange;
  std::optional<AudioFormatCache::Format> album;
  std::optional<AudioFormatCache::Format> sharedHint;
};

/// The strongest of what is known, in the order of EvidenceSource; none where nothing is.
std::optional<Evidence> strongestEvidence(const TrackEvidence& evidence);

/// Whether `later`, heard once the device was set for `decided`, sets the track's format
/// anew: it is stronger and says another format. Where either tells no depth, the rates
/// alone are compared.
bool supersedes(const Evidence& later, const Evidence& decided);

/// The source's name in a switch's words ("File", "Cache", "Stream", "Same Album", "Shared").
std::string_view sourceName(EvidenceSource source);

}  // namespace quorvane
