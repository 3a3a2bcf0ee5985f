/*
 * Checks how values travel from a property or an event stream through operators to a sink, and
 * what ends that travel. Subscriptions are held in a local or a collection, and delivery stops
 * when they are cancelled or their collection is destroyed. Operators that take an executor are
 * driven by a manual scheduler, so their deliveries wait until the test runs the queued work or
 * moves the clock. The last test covers callbacks bound weakly to an owner.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/event_stream.hpp"
#include "runtime/manual_scheduler.hpp"
#include "runtime/observable_property.hpp"
#include "runtime/weak.hpp"

namespace quorvane {
namespace {

using namespace std::chrono_literals;

TEST(ObservablePropertyTest, DeliversTheCurrentValueThenEveryAssignment) {
  ObservableProperty<int> rate(44100);
  std::vector<int> seen;
  Subscription subscription = rate.sink([&](const int& value) { seen.push_back(value); });
  rate.set(96000);
  rate.set(96000);  // unchanged values are delivered too
  EXPECT_EQ(seen, (std::vector<int>{44100, 96000, 96000}));
  EXPECT_EQ(rate.value(), 96000);
}

TEST(ObservablePropertyTest, SubscribersHearOfANewValueBeforeItIsStored) {
  ObservableProperty<int> depth(16);
  int storedWhenTold = 0;
  Subscription subscription =
      depth.publisher().sink([&](const int&) { storedWhenTold = depth.value(); });
  // Subscribers are told 24 while value() still returns 16, so a subscriber that needs the new
  // value must take it from its argument.
  depth.set(24);
  EXPECT_EQ(storedWhenTold, 16);
  EXPECT_EQ(depth.value(), 24);
}

TEST(EventStreamTest, DeliversOnlyLaterValuesUntilCancelled) {
  EventStream<std::string> changes;
  // Nobody is subscribed yet, and a stream keeps nothing for late subscribers, unlike a property,
  // which delivers its current value on subscription.
  changes.send("before");
  std::vector<std::string> seen;
  Subscription subscription = changes.sink([&](const std::string& v) { seen.push_back(v); });
  changes.send("first");
  subscription.cancel();
  changes.send("after");
  EXPECT_EQ(seen, std::vector<std::string>{"first"});
  EXPECT_EQ(changes.subscriberCount(), 0u);
}

TEST(EventStreamTest, SubscriberMayCancelItselfWhileBeingDelivered) {
  EventStream<int> stream;
  int calls = 0;
  // Declared ahead of the sink so that the callback can refer to it. A stream delivers nothing on
  // subscription, so the callback first runs after the assignment is complete.
  Subscription subscription;
  subscription = stream.sink([&](const int&) {
    ++calls;
    subscription.cancel();
  });
  stream.send(1);
  stream.send(2);
  EXPECT_EQ(calls, 1);
}

TEST(EventStreamTest, SubscriptionOutlivingTheStreamIsHarmless) {
  Subscription subscription;
  {
    EventStream<int> stream;
    // The temporary scheduler is destroyed at the end of this statement and the stream at the end
    // of the block, so the cancel below comes after both are gone.
    subscription = stream.publisher().receiveOn(ManualScheduler().main()).sink([](const int&) {});
  }
  subscription.cancel();
}

TEST(CancellablesTest, EndTheSubscriptionsTheyHold) {
  EventStream<int> stream;
  int calls = 0;
  {
    Cancellables cancellables;
    // The collection takes charge of the subscription. Leaving the block ends both, so the two
    // calls come from the first send alone.
    stream.sink([&](const int&) { ++calls; }).storeIn(cancellables);
    stream.sink([&](const int&) { ++calls; }).storeIn(cancellables);
    EXPECT_EQ(cancellables.size(), 2u);
    stream.send(1);
  }
  stream.send(2);
  EXPECT_EQ(calls, 2);
}

class OperatorTest : public ::testing::Test {
 protected:
  ManualScheduler scheduler;
  EventStream<int> stream;
  std::vector<int> seen;
  Sink<int> record = [this](const int& v) { seen.push_back(v); };
};

TEST_F(OperatorTest, ReceiveOnDeliversAsWorkOfTheExecutor) {
  bool deliveredOnMain = false;
  Subscription subscription =
      stream.publisher().receiveOn(scheduler.main()).sink([&](const int& v) {
        deliveredOnMain = scheduler.main().isCurrent();
        seen.push_back(v);
      });
  stream.send(7);
  EXPECT_TRUE(seen.empty());
  scheduler.runUntilIdle();
  EXPECT_EQ(seen, std::vector<int>{7});
  EXPECT_TRUE(deliveredOnMain);
}

TEST_F(OperatorTest, ReceiveOnDropsDeliveriesQueuedBeforeCancellation) {
  Subscription subscription = stream.publisher().receiveOn(scheduler.main()).sink(record);
  stream.send(1);
  // The delivery of 1 is already queued on the main executor here. Cancelling must still keep it
  // from the sink when that queued item runs.
  subscription.cancel();
  scheduler.runUntilIdle();
  EXPECT_TRUE(seen.empty());
}

TEST_F(OperatorTest, DebounceDeliversTheLastValueAfterAQuietPeriod) {
  // Each new value restarts the 100 ms wait. The values come at 0, 60 and 120 ms, so 1 and 2 are
  // replaced before their time and 3 arrives at 220 ms. The steps of 99 ms and 1 ms pin that edge.
  Subscription subscription = stream.publisher().debounce(100ms, scheduler.main()).sink(record);
  stream.send(1);
  scheduler.advance(60ms);
  stream.send(2);
  scheduler.advance(60ms);
  stream.send(3);
  scheduler.advance(99ms);
  EXPECT_TRUE(seen.empty());
  scheduler.advance(1ms);
  EXPECT_EQ(seen, std::vector<int>{3});
  // After a delivery the next value starts a fresh quiet period of its own.
  stream.send(4);
  scheduler.advance(100ms);
  EXPECT_EQ(seen, (std::vector<int>{3, 4}));
}

TEST_F(OperatorTest, MapTransformsEachValue) {
  std::vector<std::string> texts;
  Subscription subscription = stream.publisher()
                                  .map([](const int& v) { return std::to_string(v) + " Hz"; })
                                  .sink([&](const std::string& t) { texts.push_back(t); });
  stream.send(500);
  EXPECT_EQ(texts, std::vector<std::string>{"500 Hz"});
}

TEST(WeaklyTest, DoesNothingOnceTheOwnerIsGone) {
  ManualScheduler scheduler;
  auto owner = std::make_shared<int>(0);
  // Binds the owner and leaves the remaining parameter, by, to be supplied at each call.
  auto bump = weakly(owner, [](int& value, int by) { value += by; });
  bump(2);
  EXPECT_EQ(*owner, 2);

  postAfterWeakly(scheduler.main(), 1s, std::weak_ptr<int>(owner), [](int& v) { v = 100; });
  std::weak_ptr<int> watch = owner;
  // This was the only strong reference, so the int is gone before the posted work falls due. The
  // expired watch at the end shows that neither the bound callable nor the queued item kept the
  // owner alive.
  owner.reset();
  scheduler.advance(1s);
  bump(3);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace quorvane
