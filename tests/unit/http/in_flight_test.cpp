// The register of requests in flight that a graceful stop waits on and aborts.
#include "http/in_flight.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace geodock::http {
namespace {

TEST(InFlightTest, IdleIsReportedOnceWhenTheLastRequestEnds) {
  InFlight none;
  int idle_at_once = 0;
  none.WhenIdle([&] { ++idle_at_once; });
  EXPECT_EQ(idle_at_once, 1) << "nothing in flight: idle at once";

  InFlight requests;
  auto first = requests.Add([] {});
  std::optional<InFlight::Entry> second = requests.Add([] {});
  int idle = 0;
  requests.WhenIdle([&] { ++idle; });
  first.Reset();
  EXPECT_EQ(idle, 0);
  InFlight::Entry moved = std::move(*second);
  second.reset();  // the moved-from entry ends nothing
  EXPECT_EQ(requests.Count(), 1u);
  moved.Reset();
  EXPECT_EQ(idle, 1);
  moved.Reset();
  EXPECT_EQ(idle, 1);
  EXPECT_EQ(requests.Count(), 0u);
}

TEST(InFlightTest, AbortAllAbortsEachRequestOnceAndLaterOnesAtOnce) {
  InFlight requests;
  int aborted_a = 0, aborted_b = 0, aborted_late = 0;
  auto a = requests.Add([&] { ++aborted_a; });
  auto b = requests.Add([&] { ++aborted_b; });
  b.Reset();  // ended before the deadline: not aborted
  requests.AbortAll();
  requests.AbortAll();
  EXPECT_EQ(aborted_a, 1);
  EXPECT_EQ(aborted_b, 0);
  auto late = requests.Add([&] { ++aborted_late; });
  EXPECT_EQ(aborted_late, 1);
  EXPECT_EQ(requests.Added(), 3u);
  EXPECT_EQ(requests.Aborted(), 2u);
}

}  // namespace
}  // namespace geodock::http
