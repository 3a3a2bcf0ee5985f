#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ports/document_database.hpp"

namespace quorvane {

/// A track's shared document as a tally of listeners' votes: how many listeners hold each
/// format, ranked with the most votes first and, among equals, the higher format first
/// (higher wins a tie). The first is the published format, in the document's
/// "sampleRate", "bitDepth" and "reportCount" (its votes) that every reader reads; the
/// counts are in "counts" and the ranking in "ranking", so that the database's rules can
/// check each step: one listener's vote moves one count, and the ranking follows.
class VoteTally {
 public:
  /// The most formats a track's tally holds: honest listeners name one or two, and the
  /// rules check the ranking position by position.
  static constexpr std::size_t kMostFormats = 8;

  /// A format as a vote names it: the rate in hertz in six digits and the depth in two
  /// ("096000-24", "044100-00" for a rate alone), so that their text order is the quality
  /// order. None for a format that is not a standard rate with a depth of 8 to 32 bits or 0.
  static std::optional<std::string> codeOf(double sampleRate, std::int64_t bitDepth);

  /// The code of `code`'s rate without a depth ("096000-24" gives "096000-00"): a vote that
  /// moves from it to `code` tells more of the same format, which a listener may do at any
  /// time.
  static std::string rateAloneOf(const std::string& code);

  /// The tally a document holds: its "counts", or for a document of the earlier shape (a
  /// format and a count, no counts) one vote for its format. No document, or one that holds
  /// no readable tally, is an empty tally.
  static VoteTally of(const std::optional<DocumentFields>& document);

  /// After one listener moved its vote from `previous` (none: its first vote) to `code`.
  /// None when that is no move: the same vote again, or a new format past kMostFormats.
  [[nodiscard]] std::optional<VoteTally> moved(const std::optional<std::string>& previous,
                                               const std::string& code) const;

  /// The formats with votes, most first; a higher one first among equals.
  [[nodiscard]] std::vector<std::string> ranking() const;
  [[nodiscard]] std::int64_t votesFor(const std::string& code) const;
  [[nodiscard]] bool empty() const { return counts_.empty(); }
  /// The whole document: the published format, its votes as "reportCount", "updatedAt" the
  /// service's time, "counts" and "ranking". Only for a tally that is not empty.
  [[nodiscard]] DocumentFields toFields() const;

 private:
  explicit VoteTally(DocumentCounts counts) : counts_(std::move(counts)) {}

  DocumentCounts counts_;
};

}  // namespace quorvane
