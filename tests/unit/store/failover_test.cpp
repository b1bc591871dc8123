// Failover::Run over scripted runs and a scripted probe: which failures wait for a primary and run
// again, when the wait gives up, what the caller gets back, and the counts.
#include "store/failover.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

namespace geodock::store {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// "ok" succeeds; anything else fails with that SQLSTATE ("" for an error without one).
util::Status Outcome(const std::string& code, int run) {
  // A success carries no run number, but a failure puts it in the message, so a test can tell
  // which attempt's error came back: run 2 with "22P02" gives "run 2 failed" and that code. Probe
  // failures are worded the same way.
  if (code == "ok") return util::Ok();
  return util::Error("run " + std::to_string(run) + " failed", code);
}

// Each list needs at least one entry, because size() - 1 wraps on an empty one and the index then
// leaves the vector. Runs and probes advance separately, so {"08006"} fails on every run whatever
// the probes answer.
struct Script {
  std::vector<std::string> runs;    // outcome of each run; the last one repeats
  std::vector<std::string> probes;  // outcome of each probe; the last one repeats
  int ran = 0, probed = 0;

  util::Status Run() {
    const std::string& code = runs[std::min<size_t>(ran, runs.size() - 1)];
    return Outcome(code, ++ran);
  }
  util::Status Probe() {
    const std::string& code = probes[std::min<size_t>(probed, probes.size() - 1)];
    return Outcome(code, ++probed);
  }
};

// Repeats are counted per request, not per run: the case with "08001" twice runs three times and
// still wants want_repeated 1. A request that was run again and then failed for good counts too,
// as the last case shows.
TEST(FailoverTest, RunsAgainOnlyAfterLosingTheServerAndOnlyOnceAPrimaryAnswers) {
  struct Case {
    const char* name;
    Script script;
    int want_runs;
    std::string want_error;  // "" for success; the message otherwise
    uint64_t want_repeated;
  } cases[] = {
      {"lost connection, primary back", {{"08006", "ok"}, {"ok"}}, 2, "", 1},
      {"terminated backend", {{"57P01", "ok"}, {"ok"}}, 2, "", 1},
      {"server starting up", {{"57P03", "ok"}, {"ok"}}, 2, "", 1},
      {"demoted primary", {{"25006", "ok"}, {"ok"}}, 2, "", 1},
      {"could not connect, then twice", {{"08001", "08001", "ok"}, {"ok"}}, 3, "", 1},
      {"probe fails first", {{"08006", "ok"}, {"08001", "25006", "ok"}}, 2, "", 1},
      {"data error", {{"23505"}, {"ok"}}, 1, "run 1 failed", 0},
      {"deadlock (the upload retry's)", {{"40P01"}, {"ok"}}, 1, "run 1 failed", 0},
      {"client-side error without SQLSTATE", {{""}, {"ok"}}, 1, "run 1 failed", 0},
      {"lost, then a data error", {{"08006", "22P02"}, {"ok"}}, 2, "run 2 failed", 1},
  };
  // The reference is not const because Run and Probe advance the counters inside the case's own
  // script.
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> told;
    Failover failover({.wait = 5s}, {}, [&](const util::Context&) { return c.script.Probe(); });
    auto st = failover.Run(
        util::Context::Background(), [&] { return c.script.Run(); },
        [&](const util::Error& e) { told.push_back(e.code()); });
    EXPECT_EQ(c.script.ran, c.want_runs);
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.want_error);
    // The third argument of Run hears of each failure that is followed by another run, so a final
    // failure is not reported: one run means no calls, three runs mean two.
    EXPECT_EQ(told.size(), static_cast<size_t>(c.want_runs - 1));
    EXPECT_EQ(failover.Counts().repeated, c.want_repeated);
  }
}

TEST(FailoverTest, GivesUpAfterTheWaitWithTheUnavailableText) {
  struct Case {
    const char* name;
    Script script;
  } cases[] = {
      {"no primary answers", {{"08006"}, {"08001"}}},  // the last probe's failure
      {"a primary answers but every run loses it", {{"08006"}, {"ok"}}},  // the last run's
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    int forgotten = 0;
    Failover failover(
        {.wait = 1s}, [&] { ++forgotten; }, [&](const util::Context&) { return c.script.Probe(); });
    const auto start = Clock::now();
    auto st = failover.Run(util::Context::Background(), [&] { return c.script.Run(); });
    const auto took = Clock::now() - start;
    ASSERT_FALSE(st.ok());
    const std::string prefix = "database unavailable: no primary answered within 1 s: ";
    // Both kinds of last failure begin with "run ", so this one prefix fits either case; the
    // number after it depends on how many tries fitted into the second.
    EXPECT_TRUE(st.error().message().starts_with(prefix + "run ")) << st.error().message();
    // An error without a SQLSTATE is one that Run does not repeat, so the empty code keeps an
    // enclosing retry from starting a second wait.
    EXPECT_EQ(st.error().code(), "") << "the wait's error is not repeated again further up";
    EXPECT_GE(took, 1s);
    EXPECT_LT(took, 3s);
    EXPECT_GE(forgotten, 1) << "idle connections to the old server are dropped";
    // In the second case many runs lose the server within the one request, yet with no success in
    // between they all belong to a single failover.
    EXPECT_EQ(failover.Counts().failovers, 1u);
    EXPECT_GT(failover.Counts().waited_seconds, 0.5);
  }
}

// The second scripted run would succeed, so a wrong repeat shows up twice: ran becomes 2 and the
// status turns ok. The context is cancelled before Run is called, and the first run still takes
// place; only the repeat is withheld.
TEST(FailoverTest, NeverRunsAgainForAGoneClientAStopOrAZeroWait) {
  std::atomic<bool> stopping{true};
  auto cancelled = util::Context::WithCancel(util::Context::Background());
  cancelled->Cancel();
  struct Case {
    const char* name;
    FailoverSettings settings;
    std::shared_ptr<util::Context> ctx;
  } cases[] = {
      {"client gone", {.wait = 5s}, cancelled},
      {"stopping", {.wait = 5s, .stopping = &stopping}, util::Context::Background()},
      {"zero wait", {.wait = 0s}, util::Context::Background()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Script script{{"08006", "ok"}, {"ok"}};
    Failover failover(c.settings, {}, [&](const util::Context&) { return script.Probe(); });
    auto st = failover.Run(c.ctx, [&] { return script.Run(); });
    EXPECT_EQ(script.ran, 1);
    ASSERT_FALSE(st.ok());
    // The code stays "08006" and the text has no "database unavailable" prefix, unlike a wait that
    // was started and ran out.
    EXPECT_EQ(st.error(), util::Error("run 1 failed", "08006")) << "the failure, unchanged";
  }
}

TEST(FailoverTest, ClientGoingAwayDuringTheWaitEndsItAtOnce) {
  auto ctx = util::Context::WithCancel(util::Context::Background());
  Script script{{"08006"}, {"08001"}};
  Failover failover({.wait = 30s}, {}, [&](const util::Context&) {
    // The check comes before Probe raises the counter, so the cancel falls in the third probe,
    // after two have failed and the wait is well under way.
    if (script.probed == 2) ctx->Cancel();
    return script.Probe();
  });
  const auto start = Clock::now();
  auto st = failover.Run(ctx, [&] { return script.Run(); });
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(script.ran, 1);
  ASSERT_FALSE(st.ok());
  // The caller gets the run's own failure, neither the probe's "08001" nor the empty code of a
  // wait that ran out.
  EXPECT_EQ(st.error().code(), "08006");
}

TEST(FailoverTest, CountsOneFailoverUntilARequestSucceedsAgain) {
  // The two requests share this script: each takes one "08006" and one "ok". The success that ends
  // the first request also closes its failover, so the loss in the second counts as a new one.
  Script script{{"08006", "ok", "08006", "ok"}, {"ok"}};
  Failover failover({.wait = 5s}, {}, [&](const util::Context&) { return script.Probe(); });
  for (int request = 0; request < 2; ++request) {
    EXPECT_TRUE(failover.Run(util::Context::Background(), [&] { return script.Run(); }).ok());
  }
  auto counts = failover.Counts();
  EXPECT_EQ(counts.failovers, 2u);
  EXPECT_EQ(counts.repeated, 2u);
}

}  // namespace
}  // namespace geodock::store
