#include "support/grapheme_clusters.hpp"

#include <utf8proc.h>

namespace quorvane {

std::vector<std::string> splitGraphemeClusters(std::string_view text) {
  std::vector<std::string> clusters;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  // The last code point of the open cluster; none (-1) at the start and after an invalid
  // byte, so the next code point opens a cluster and the break state starts afresh.
  constexpr utf8proc_int32_t kNone = -1;
  utf8proc_int32_t previous = kNone;
  utf8proc_int32_t breakState = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    utf8proc_int32_t codePoint = -1;
    const utf8proc_ssize_t length = utf8proc_iterate(
        bytes + position, static_cast<utf8proc_ssize_t>(text.size() - position), &codePoint);
    if (length <= 0) {
      // Stray, overlong, surrogate, out-of-range or cut-short sequences: the byte stands alone.
      clusters.emplace_back(text.substr(position, 1));
      previous = kNone;
      breakState = 0;
      ++position;
      continue;
    }
    if (previous == kNone || utf8proc_grapheme_break_stateful(previous, codePoint, &breakState)) {
      clusters.emplace_back();
    }
    clusters.back() += text.substr(position, static_cast<std::size_t>(length));
    previous = codePoint;
    position += static_cast<std::size_t>(length);
  }
  return clusters;
}

}  // namespace quorvane
