/*
 * Ranks what is known of a track's format and tells whether later evidence should replace what the
 * device was set for. Both steps depend on EvidenceSource running from strongest to weakest:
 * strongestEvidence lists its candidates in that order, and supersedes compares the enumerators
 * directly.
 */
#include "core/follower/format_evidence.hpp"

#include <array>
#include <utility>

namespace quorvane {

std::optional<Evidence> strongestEvidence(const TrackEvidence& evidence) {
  const std::array<std::pair<EvidenceSource, const std::optional<AudioFormatCache::Format>*>, 5>
      inOrder = {{{EvidenceSource::fileHeader, &evidence.fileHeader},
                  {EvidenceSource::verified, &evidence.verified},
                  {EvidenceSource::streamChange, &evidence.streamChange},
                  {EvidenceSource::album, &evidence.album},
                  {EvidenceSource::sharedHint, &evidence.sharedHint}}};
  for (const auto& [source, format] : inOrder) {
    // The array holds pointers to optionals, so one star tests for a format and two read it.
    if (*format) {
      return Evidence{source, **format};
    }
  }
  return std::nullopt;
}

bool supersedes(const Evidence& later, const Evidence& decided) {
  if (later.source >= decided.source) {
    return false;  // not stronger (the enumeration runs from the strongest)
  }
  // A stream's 44100 with depth 0 doesn't supersede an album's 44100 at 24 bits, but does
  // supersede 96000 at 24.
  const bool depthsTold = later.format.bitDepth != 0 && decided.format.bitDepth != 0;
  return later.format.sampleRate != decided.format.sampleRate ||
         (depthsTold && later.format.bitDepth != decided.format.bitDepth);
}

std::string_view sourceName(EvidenceSource source) {
  switch (source) {
    case EvidenceSource::fileHeader:
      return "File";
    case EvidenceSource::verified:
      return "Cache";
    case EvidenceSource::streamChange:
      return "Stream";
    case EvidenceSource::album:
      return "Same Album";
    case EvidenceSource::sharedHint:
      return "Shared";
  }
  return "Unknown";
}

}  // namespace quorvane
