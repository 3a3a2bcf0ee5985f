/*
 * Sorts positions rather than the keys, by an integer cut from each key just past the prefix they
 * share. For "ab2" and "ab10" the prefix is 2 bytes long, "10" sorts before "2", and the result is
 * {1, 0}.
 */
#include "core/formats/key_order.hpp"

#include <algorithm>
#include <cstddef>

namespace quorvane {
namespace {

std::size_t sharedPrefixLength(const std::vector<std::string_view>& keys) {
  if (keys.empty()) {
    return 0;
  }
  std::size_t length = keys.front().size();
  for (const std::string_view key : keys) {
    // Cut to the shorter key first, since the comparison below reads this many bytes from both.
    length = std::min(length, key.size());
    length = static_cast<std::size_t>(
        std::mismatch(key.begin(), key.begin() + static_cast<std::ptrdiff_t>(length),
                      keys.front().begin())
            .first -
        key.begin());
  }
  return length;
}

/// Eight bytes of `key` from `offset` as a big-endian integer, zero past its end: ordered as
/// the bytes are, and equal only where a full comparison must decide.
std::uint64_t bytesAt(std::string_view key, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    const std::size_t at = offset + i;
    // Without the unsigned cast, a byte from 0x80 up could sign-extend and overwrite the bytes
    // already shifted in.
    value = (value << 8) | (at < key.size() ? static_cast<unsigned char>(key[at]) : 0U);
  }
  return value;
}

}  // namespace

std::vector<std::uint32_t> orderOfKeys(const std::vector<std::string_view>& keys) {
  struct Item {
    std::uint64_t bytes;
    std::uint32_t position;
  };
  const std::size_t shared = sharedPrefixLength(keys);
  std::vector<Item> items;
  items.reserve(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    items.push_back({bytesAt(keys[i], shared), static_cast<std::uint32_t>(i)});
  }
  std::sort(items.begin(), items.end(), [&keys](const Item& left, const Item& right) {
    if (left.bytes != right.bytes) {
      return left.bytes < right.bytes;
    }
    // Equal integers don't prove equal keys: they may differ after the eighth byte, or one may end
    // where the other holds zero bytes.
    return keys[left.position] < keys[right.position];
  });
  std::vector<std::uint32_t> order;
  order.reserve(items.size());
  for (const Item& item : items) {
    order.push_back(item.position);
  }
  return order;
}

}  // namespace quorvane
