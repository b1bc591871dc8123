#include "util/context.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include "support/descriptors.hpp"

namespace geodock::util {
namespace {

using namespace std::chrono_literals;

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// The descriptor is made on first use: asked for before the cancel, it wakes its poller then;
// asked for after, it is readable at once.
TEST(ContextTest, CancelReachesChildrenAndWakesPollers) {
  auto root = Context::Background();
  auto child = Context::WithCancel(root);
  auto grandchild = Context::WithDeadline(child, Context::Clock::now() + 1h);
  EXPECT_FALSE(grandchild->Done());
  EXPECT_FALSE(grandchild->Err().has_value());
  const int child_fd = child->CancelFd();
  ASSERT_GE(child_fd, 0);
  EXPECT_FALSE(Readable(child_fd));

  root->Cancel();
  EXPECT_TRUE(child->Done());
  EXPECT_TRUE(Readable(child_fd));
  EXPECT_EQ(child->CancelFd(), child_fd);
  ASSERT_TRUE(grandchild->Err().has_value());
  EXPECT_EQ(grandchild->Err()->message(), "context canceled");
  EXPECT_TRUE(Readable(grandchild->CancelFd()));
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

// Out of descriptors, a context could not be woken through its cancel descriptor: asked for
// one, it must end, with a reason, instead of leaving its waiter to the deadline (or forever).
TEST(ContextTest, WithoutACancelDescriptorItEndsWithTheReason) {
  auto root = Context::Background();
  // The same calls run once with descriptors to spare: the sanitizer's check of a type it meets
  // for the first time probes memory through a pipe, which would fail on its own below.
  (void)Context::WithDeadline(Context::WithCancel(root), Context::Clock::now() + 1h)->CancelFd();
  ContextPtr starved = Context::WithDeadline(root, Context::Clock::now() + 1h);
  ContextPtr child = Context::WithCancel(starved);
  {
    test::DescriptorsExhausted none_left;
    EXPECT_EQ(starved->CancelFd(), -1);
  }

  EXPECT_FALSE(root->Done());
  ASSERT_TRUE(starved->Done());
  EXPECT_FALSE(starved->DeadlineExceeded());
  EXPECT_EQ(starved->Err()->message(), "context canceled: eventfd: Too many open files");
  EXPECT_EQ(starved->CancelFd(), -1);
  EXPECT_FALSE(child->Done()) << "a child makes its own descriptor";
  EXPECT_GE(child->CancelFd(), 0);
}

}  // namespace
}  // namespace geodock::util
