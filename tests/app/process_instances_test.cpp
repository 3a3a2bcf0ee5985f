#include "app/process_instances.hpp"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quorvane {
namespace {

std::vector<std::string> released;

/// Says when it goes.
struct Part {
  explicit Part(std::string name) : name(std::move(name)) {}
  ~Part() { released.push_back(name); }
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;
  std::string name;
};
struct Adapter : Part {
  Adapter() : Part("adapter") {}
};
/// Built on the adapter's instance, as the follower is built on the format cache.
struct Component : Part {
  Component() : Part("component"), adapter(shared()) {}
  static const std::shared_ptr<Adapter>& shared() {
    return ProcessInstances::of<Adapter>([] { return std::make_shared<Adapter>(); });
  }
  std::shared_ptr<Adapter> adapter;
};

const std::shared_ptr<Component>& sharedComponent() {
  return ProcessInstances::of<Component>([] { return std::make_shared<Component>(); });
}

// One instance per type for the process; released together, the newest (the one built on
// the others) first, and none afterwards.
TEST(ProcessInstancesTest, OneInstanceEachReleasedNewestFirst) {
  const Component* component = sharedComponent().get();
  EXPECT_EQ(sharedComponent().get(), component);
  EXPECT_EQ(Component::shared().get(), component->adapter.get());
  ProcessInstances::releaseAll();
  EXPECT_EQ(released, (std::vector<std::string>{"component", "adapter"}));
  EXPECT_EQ(sharedComponent(), nullptr);
  EXPECT_EQ(Component::shared(), nullptr);
  ProcessInstances::releaseAll();  // again: nothing more
  EXPECT_EQ(released.size(), 2U);
}

}  // namespace
}  // namespace quorvane
