#pragma once

#include <functional>
#include <memory>
#include <mutex>

namespace quorvane {

/// The process's single instances (`Type::shared()`), each made on first use from the
/// installed platform. As the program ends, `releaseAll()` lets them go together, the newest
/// first (a component before those it was built on), so that what they hold of the adapters
/// goes before the adapters, the run loop and the toolkit do. Afterwards `shared()` answers
/// an empty pointer.
class ProcessInstances {
 public:
  /// The instance of `T`, made by `make()` on the first call.
  template <typename T, typename Make>
  static const std::shared_ptr<T>& of(Make make) {
    static std::shared_ptr<T> instance;
    static std::once_flag made;
    std::call_once(made, [&make] {
      instance = make();
      remember([] { instance.reset(); });
    });
    return instance;
  }

  /// Lets go of every instance made so far, the newest first.
  static void releaseAll();

 private:
  static void remember(std::function<void()> release);
};

}  // namespace quorvane
