/*
 * Keeps one release callback for each instance made, in the order they were made, and runs them
 * backwards when the program ends.
 */
#include "app/process_instances.hpp"

#include <utility>
#include <vector>

namespace quorvane {
namespace {

std::mutex releasesMutex;
std::vector<std::function<void()>>& releases() {
  static std::vector<std::function<void()>> all;
  return all;
}

}  // namespace

void ProcessInstances::remember(std::function<void()> release) {
  std::lock_guard lock(releasesMutex);
  releases().push_back(std::move(release));
}

void ProcessInstances::releaseAll() {
  std::vector<std::function<void()>> all;
  {
    // The list is taken under the lock but run outside it, so a destructor that comes back here
    // cannot deadlock.
    std::lock_guard lock(releasesMutex);
    all.swap(releases());
  }
  for (auto release = all.rbegin(); release != all.rend(); ++release) {
    (*release)();
  }
}

}  // namespace quorvane
