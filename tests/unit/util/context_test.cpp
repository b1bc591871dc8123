#include "util/context.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include "support/descriptors.hpp"

namespace geodock::util {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenAndWakesPollers) {
  auto root = Context::Background();
  auto child = Context::WithCancel(root);
  auto grandchild = Context::WithDeadline(child, Context::Clock::now() + 1h);
  EXPECT_FALSE(grandchild->Done());
  EXPECT_FALSE(grandchild->Err().has_value());

  root->Cancel();
  EXPECT_TRUE(child->Done());
  ASSERT_TRUE(grandchild->Err().has_value());
  EXPECT_EQ(grandchild->Err()->message(), "context canceled");
  pollfd p{grandchild->CancelFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
}

TEST(ContextTest, DeadlineEndsContextWithItsOwnText) {
  auto ctx = Context::WithDeadline(Context::Background(), Context::Clock::now() - 1ms);
  EXPECT_TRUE(ctx->Done());
  EXPECT_TRUE(ctx->DeadlineExceeded());
  EXPECT_EQ(ctx->Err()->message(), "context deadline exceeded");
  EXPECT_EQ(ctx->PollTimeoutMs(), 0);
}

TEST(ContextTest, ChildOfCancelledParentStartsCancelled) {
  auto root = Context::Background();
  root->Cancel();
  EXPECT_TRUE(Context::WithCancel(root)->Done());
}

TEST(ContextTest, ChildDeadlineNeverOutlivesParent) {
  auto now = Context::Clock::now();
  auto parent = Context::WithDeadline(Context::Background(), now + 1s);
  auto child = Context::WithDeadline(parent, now + 1h);
  EXPECT_EQ(child->Deadline(), parent->Deadline());
}

// Out of descriptors, a context could not be woken through its cancel descriptor: it must start
// out ended, with a reason, instead of leaving its waiters to the deadline (or forever).
TEST(ContextTest, WithoutACancelDescriptorItStartsCancelledWithTheReason) {
  auto root = Context::Background();
  // The same calls run once with descriptors to spare: the sanitizer's check of a type it meets
  // for the first time probes memory through a pipe, which would fail on its own below.
  Context::WithDeadline(Context::WithCancel(root), Context::Clock::now() + 1h);
  ContextPtr starved;
  ContextPtr starved_child;
  {
    test::DescriptorsExhausted none_left;
    starved = Context::WithCancel(root);
    starved_child = Context::WithDeadline(starved, Context::Clock::now() + 1h);
  }

  EXPECT_FALSE(root->Done());
  ASSERT_TRUE(starved->Done());
  EXPECT_FALSE(starved->DeadlineExceeded());
  EXPECT_EQ(starved->Err()->message(), "context canceled: eventfd: Too many open files");
  EXPECT_EQ(starved_child->Err(), starved->Err());
  EXPECT_EQ(Context::WithCancel(starved)->Err(), starved->Err()) << "descendants share the cause";
}

}  // namespace
}  // namespace geodock::util
