/*
 * Reads a track's shared document as a count of votes per format code, moves one listener's vote
 * and writes the whole document back. A tally comes from `of`, `moved` derives a new one and
 * leaves the old as it was, and `toFields` gives the document to store. The codes are the keys
 * throughout: `codeOf` writes them, and `formatOf` accepts only text that `codeOf` would write.
 */
#include "core/formats/vote_tally.hpp"

#include <algorithm>
#include <cstdio>

#include "core/formats/plausible_format.hpp"
#include "core/formats/track_format.hpp"

namespace quorvane {
namespace {

constexpr std::int64_t kNoDepth = 0;

/// The rate and depth a code names, where it is one.
std::optional<std::pair<double, std::int64_t>> formatOf(std::string_view code) {
  unsigned rate = 0;
  unsigned depth = 0;
  char end = 0;
  const std::string text(code);
  // The trailing %c must find nothing, so exactly two conversions mean that the text ends with the
  // depth.
  if (code.size() != 9 || code[6] != '-' ||
      std::sscanf(text.c_str(), "%6u-%2u%c", &rate, &depth, &end) != 2) {
    return std::nullopt;
  }
  const auto format = std::pair<double, std::int64_t>{rate, depth};
  // sscanf skips leading spaces, so " 96000-24" would pass the checks above; writing the format
  // again gives "096000-24", which differs, and the code is refused.
  return VoteTally::codeOf(format.first, format.second) == text ? std::optional(format)
                                                                : std::nullopt;
}

}  // namespace

std::optional<std::string> VoteTally::codeOf(double sampleRate, std::int64_t bitDepth) {
  if (!isStandardSharedFormat(sampleRate, bitDepth)) {
    return std::nullopt;
  }
  char code[16] = {};
  // Zero padding makes text order follow the rate first and then the depth, which `ranking` relies
  // on for ties.
  std::snprintf(code, sizeof code, "%06u-%02u", static_cast<unsigned>(sampleRate),
                static_cast<unsigned>(bitDepth));
  return std::string(code);
}

std::string VoteTally::rateAloneOf(const std::string& code) {
  return code.substr(0, code.find('-')) + "-00";
}

VoteTally VoteTally::of(const std::optional<DocumentFields>& document) {
  if (!document) {
    return VoteTally({});
  }
  if (const auto counts = document->find("counts"); counts != document->end()) {
    const auto* tally = std::get_if<DocumentCounts>(&counts->second);
    // A "counts" field of another type gives an empty tally; the earlier shape is not tried then.
    return VoteTally(tally ? *tally : DocumentCounts{});
  }
  // The earlier shape: however many reports it counted, one listener's vote.
  const auto format = TrackFormat::fromFields(*document, {});
  const auto code = format ? codeOf(format->sampleRate, format->bitDepth) : std::nullopt;
  return VoteTally(code ? DocumentCounts{{*code, 1}} : DocumentCounts{});
}

std::optional<VoteTally> VoteTally::moved(const std::optional<std::string>& previous,
                                          const std::string& code) const {
  // A previous vote the tally does not count is no vote this tally can move.
  if (previous == code || !formatOf(code) || (previous && votesFor(*previous) == 0)) {
    return std::nullopt;
  }
  DocumentCounts counts = counts_;
  if (previous && --counts[*previous] == 0) {
    counts.erase(*previous);
  }
  ++counts[code];
  // Tested after the emptied format is gone: with eight formats, the only vote for one of them may
  // still move to a ninth.
  if (counts.size() > kMostFormats) {
    return std::nullopt;
  }
  return VoteTally(std::move(counts));
}

std::vector<std::string> VoteTally::ranking() const {
  std::vector<std::string> codes;
  for (const auto& [code, votes] : counts_) {
    codes.push_back(code);
  }
  std::sort(codes.begin(), codes.end(), [this](const std::string& a, const std::string& b) {
    const auto votesA = votesFor(a);
    const auto votesB = votesFor(b);
    // With two votes each, "096000-24" comes before "044100-16".
    return votesA != votesB ? votesA > votesB : a > b;
  });
  return codes;
}

std::int64_t VoteTally::votesFor(const std::string& code) const {
  const auto found = counts_.find(code);
  return found == counts_.end() ? 0 : found->second;
}

DocumentFields VoteTally::toFields() const {
  const auto order = ranking();
  // An empty tally, or a first code that `formatOf` refuses, is published as rate 0 and depth 0.
  const auto published = order.empty() ? std::nullopt : formatOf(order.front());
  const auto [rate, depth] = published.value_or(std::pair<double, std::int64_t>{0, kNoDepth});
  return {
      {"sampleRate", rate},         {"bitDepth", depth},
      {"updatedAt", RequestTime{}}, {"reportCount", order.empty() ? 0 : votesFor(order.front())},
      {"counts", counts_},          {"ranking", order}};
}

}  // namespace quorvane
