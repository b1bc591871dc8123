// The one progress ticker of the collection route: a line per period for each upload in flight,
// none once its registration ends.
#include "handler/progress_ticker.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace geodock::handler {
namespace {

using std::chrono::milliseconds;

// The ticker writes its lines while the test thread sleeps, so the logger's callback and the test
// share lines_ across threads. Both sides take mu_, and tests work on a copy that later lines
// cannot change.
class ProgressTickerTest : public ::testing::Test {
 protected:
  // Progress lines so far, by layer.
  std::map<std::string, int> LinesByLayer() {
    std::lock_guard lock(mu_);
    return lines_;
  }

  // An Upload holds pointers to these counters, not values. Each test therefore declares its
  // Counts before the registration, so that they are destroyed after it.
  struct Counts {
    std::atomic<int64_t> features{0};
    std::atomic<uint64_t> bytes{0};
  };
  ProgressTicker::Upload Of(const std::string& layer, Counts& counts) {
    return {layer, std::chrono::steady_clock::now(), &counts.features, &counts.bytes};
  }

  std::mutex mu_;
  std::map<std::string, int> lines_;
  // The prefix is 17 characters long and the layer name runs to the next colon: "Upload progress:
  // roads: 0 features" counts under "roads".
  util::Logger log_{[this](std::string_view line) {
    std::string_view rest = line.substr(line.find("Upload progress: ") + 17);
    std::lock_guard lock(mu_);
    ++lines_[std::string(rest.substr(0, rest.find(':')))];
  }};
};

TEST_F(ProgressTickerTest, EveryUploadInFlightGetsLinesUntilItsRegistrationEnds) {
  ProgressTicker ticker(milliseconds(20), log_);
  Counts a, b;
  std::optional<ProgressTicker::Registration> first(ticker.Register(Of("first", a)));
  std::this_thread::sleep_for(milliseconds(30));
  std::optional<ProgressTicker::Registration> second(ticker.Register(Of("second", b)));
  // 150 ms hold about seven periods of 20 ms; asking for only two lines leaves room for a slow
  // scheduler.
  std::this_thread::sleep_for(milliseconds(150));

  // The registration ends before the counts are copied. In the other order a line could still
  // arrive in between and fail the equality check below.
  first.reset();
  auto at_first_end = LinesByLayer();
  EXPECT_GE(at_first_end["first"], 2);
  EXPECT_GE(at_first_end["second"], 2);

  std::this_thread::sleep_for(milliseconds(100));
  second.reset();
  auto at_second_end = LinesByLayer();
  EXPECT_EQ(at_second_end["first"], at_first_end["first"]) << "a line after its upload ended";
  EXPECT_GT(at_second_end["second"], at_first_end["second"]) << "the other upload lost its lines";

  std::this_thread::sleep_for(milliseconds(60));
  EXPECT_EQ(LinesByLayer(), at_second_end);
}

TEST_F(ProgressTickerTest, AnUploadShorterThanThePeriodGetsNoLine) {
  ProgressTicker ticker(milliseconds(200), log_);
  Counts counts;
  { auto registration = ticker.Register(Of("quick", counts)); }
  // The wait runs past the 200 ms period, so a registration that had outlived its scope would have
  // produced a line by now.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(LinesByLayer().empty());
}

}  // namespace
}  // namespace geodock::handler
