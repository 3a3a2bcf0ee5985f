#include "adapters/linux/firestore/url_encoding.hpp"

#include <memory>
#include <new>

#include <curl/curl.h>

namespace quorvane::url_encoding {
namespace {

// libcurl takes an int length and refuses to build an encoding longer than about 24 MB, so
// longer texts go through in pieces; each byte is encoded alone, so the pieces simply join.
constexpr std::size_t kPieceLength = std::size_t{1} << 20;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::string percentEncode(std::string_view text) {
  std::string encoded;
  encoded.reserve(text.size());
  // An empty piece never reaches curl_easy_escape, which reads a length of 0 as "up to a NUL".
  for (std::size_t start = 0; start < text.size(); start += kPieceLength) {
    const std::string_view piece = text.substr(start, kPieceLength);
    // libcurl ignores the handle since 7.82.
    const std::unique_ptr<char, CurlFree> escaped(
        curl_easy_escape(nullptr, piece.data(), static_cast<int>(piece.size())));
    if (!escaped) {
      throw std::bad_alloc();
    }
    encoded += escaped.get();
  }
  return encoded;
}

}  // namespace quorvane::url_encoding
