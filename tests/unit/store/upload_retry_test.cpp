// RetryUpload over scripted runs: which failures run the upload again, under which lock, how
// often, and what the caller gets back.
#include "store/upload_retry.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace geodock::store {
namespace {

using namespace std::chrono_literals;

enum class Ctx { kLive, kCancelled, kPastDeadline };

std::shared_ptr<util::Context> MakeContext(Ctx kind) {
  auto bg = util::Context::Background();
  if (kind == Ctx::kPastDeadline) {
    return util::Context::WithDeadline(bg, util::Context::Clock::now() - 1ms);
  }
  auto ctx = util::Context::WithCancel(bg);
  if (kind == Ctx::kCancelled) ctx->Cancel();
  return ctx;
}

// Run n (from 1) counts n features; "ok" succeeds, anything else is the SQLSTATE of a server
// error ("" for an error without one).
UpsertCount Scripted(const std::string& outcome, int run) {
  if (outcome == "ok") return {run, util::Ok()};
  return {run, util::Error("ERROR: run " + std::to_string(run) + " (" + outcome + ")", outcome)};
}

TEST(UploadRetryTest, RunsAgainUnderTheTableLockOnlyAfterADeadlockOrSerializationFailure) {
  constexpr TableLock kNone = TableLock::kNone, kWriters = TableLock::kWriters;
  struct Case {
    const char* name;
    std::vector<std::string> script;  // the outcome of each run, in turn
    Ctx ctx;
    std::vector<TableLock> want_runs;
    std::string want;  // the outcome returned: the last run's
  } cases[] = {
      {"success at once", {"ok"}, Ctx::kLive, {kNone}, "ok"},
      {"deadlock, then success", {"40P01", "ok"}, Ctx::kLive, {kNone, kWriters}, "ok"},
      {"serialization failure, then success", {"40001", "ok"}, Ctx::kLive, {kNone, kWriters}, "ok"},
      {"unique violation", {"23505"}, Ctx::kLive, {kNone}, "23505"},
      {"other class 40 code", {"40002"}, Ctx::kLive, {kNone}, "40002"},
      {"error without SQLSTATE", {""}, Ctx::kLive, {kNone}, ""},
      {"deadlock, then a type error", {"40P01", "22P02"}, Ctx::kLive, {kNone, kWriters}, "22P02"},
      {"deadlock every time",
       {"40P01", "40P01", "40P01", "ok"},
       Ctx::kLive,
       {kNone, kWriters, kWriters},
       "40P01"},
      {"deadlock, request cancelled", {"40P01", "ok"}, Ctx::kCancelled, {kNone}, "40P01"},
      {"deadlock, deadline passed", {"40P01", "ok"}, Ctx::kPastDeadline, {kNone}, "40P01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = MakeContext(c.ctx);
    std::vector<TableLock> runs;
    auto attempt = [&](TableLock lock) {
      runs.push_back(lock);
      const int run = static_cast<int>(runs.size());
      return Scripted(c.script.at(run - 1), run);
    };
    std::vector<util::Error> retried;
    auto got = RetryUpload(*ctx, attempt, [&](const util::Error& e) { retried.push_back(e); });

    EXPECT_EQ(runs, c.want_runs);
    const int last = static_cast<int>(runs.size());
    EXPECT_EQ(got.count, last);
    const UpsertCount want = Scripted(c.want, last);
    EXPECT_EQ(got.status.ok(), want.status.ok());
    if (!got.status.ok() && !want.status.ok()) {
      EXPECT_EQ(got.status.error(), want.status.error());
    }
    // Every run but the last ended in the failure that was reported before the next one.
    ASSERT_EQ(retried.size(), runs.size() - 1);
    for (size_t i = 0; i < retried.size(); ++i) {
      EXPECT_EQ(retried[i], Scripted(c.script[i], static_cast<int>(i) + 1).status.error());
    }
  }
}

}  // namespace
}  // namespace geodock::store
