#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quorvane::testing {

/// Waits until `holds()` for `limit` at most, for what real threads and processes bring
/// about; whether it did.
inline bool eventually(const std::function<bool()>& holds,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace quorvane::testing
