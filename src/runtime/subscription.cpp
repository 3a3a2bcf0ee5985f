/*
 * Ends a subscription by running its stored action at most once.
 */
#include "runtime/subscription.hpp"

#include <utility>

namespace quorvane {

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    cancel_ = std::exchange(other.cancel_, {});
  }
  return *this;
}

void Subscription::cancel() noexcept {
  // Emptied before the call, so a nested cancel finds nothing to run.
  if (auto cancel = std::exchange(cancel_, {})) {
    cancel();
  }
}

void Subscription::storeIn(Cancellables& cancellables) && {
  cancellables.insert(std::move(*this));
}

}  // namespace quorvane
