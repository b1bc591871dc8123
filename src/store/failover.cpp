/*
 * Runs a write and, while it fails because the server went away, alternates between probing for a
 * primary and running the write again. Run drives the loop: a lost server is recorded by
 * SawServerGone, WaitForPrimary then pauses and probes, and the write starts over. One deadline,
 * set at the first loss, covers the waits and repeats of a request. The state shared between
 * request threads is held in atomics.
 */
#include "store/failover.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "pg/error.hpp"

namespace geodock::store {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pause between two probes starts short (a switchover is over in a second or two) and
// grows, so that a longer outage is not met with a storm of connection attempts.
constexpr milliseconds kFirstPause{100};
constexpr milliseconds kLongestPause{1000};
// One probe may take this long: an address that swallows packets must not hold the wait.
constexpr milliseconds kProbeTimeout{3000};

bool ServerGone(const util::Status& st) {
  return !st.ok() && pg::Classify(st.error()) == pg::ErrorClass::kServerGone;
}

// Sleeps for `pause` unless the context ends first; false when it has ended.
bool Pause(const util::Context& ctx, milliseconds pause) {
  const auto until = Clock::now() + pause;
  for (;;) {
    pollfd fd = {ctx.CancelFd(), POLLIN, 0};
    if (ctx.Done()) return false;
    // Rounded up: 0.4 ms left becomes a 1 ms poll, where truncation would give 0 and end the pause
    // early.
    auto left = std::chrono::ceil<milliseconds>(until - Clock::now());
    if (left.count() <= 0) return true;
    int timeout = static_cast<int>(left.count());
    int ctx_timeout = ctx.PollTimeoutMs();
    // A negative context timeout sets no bound. Otherwise poll wakes at the earlier limit, and the
    // checks above tell which it was.
    if (ctx_timeout >= 0) timeout = std::min(timeout, ctx_timeout);
    if (::poll(&fd, 1, timeout) < 0 && errno != EINTR) return !ctx.Done();
  }
}

}  // namespace

util::Error DatabaseUnavailable(milliseconds wait, const util::Error& last) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait).count();
  return util::Error("database unavailable: no primary answered within " + std::to_string(seconds) +
                     " s: " + last.message());
}

Failover::Failover(FailoverSettings settings, std::function<void()> forget_server, Probe probe)
    : settings_(settings), forget_server_(std::move(forget_server)), probe_(std::move(probe)) {}

bool Failover::Stopping() const {
  return settings_.stopping != nullptr && settings_.stopping->load();
}

void Failover::SawServerGone() {
  // Only the thread that flips the flag counts: ten requests losing the server together make one
  // failover, until a successful attempt clears it.
  if (!gone_.exchange(true)) failovers_.fetch_add(1, std::memory_order_relaxed);
  if (forget_server_) forget_server_();
}

util::Status Failover::Run(const std::shared_ptr<util::Context>& ctx, const Attempt& attempt,
                           const std::function<void(const util::Error&)>& on_repeat) {
  util::Status st = attempt();
  if (st.ok()) gone_.store(false);
  if (!ServerGone(st) || settings_.wait.count() <= 0) return st;

  const auto give_up = Clock::now() + settings_.wait;
  bool counted = false;
  for (;;) {
    SawServerGone();
    if (ctx->Done() || Stopping()) return st;
    // Starts as the write's own failure, so the final message has a cause even if no probe reports
    // a better one.
    util::Error last = st.error();
    const auto waiting_since = Clock::now();
    const bool primary = WaitForPrimary(ctx, give_up, last);
    waited_us_.fetch_add(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - waiting_since).count(),
        std::memory_order_relaxed);
    if (!primary) {
      // A false result does not say why: an ended request or a stop returns the write's own
      // failure, not the timeout message.
      if (ctx->Done() || Stopping()) return st;
      return DatabaseUnavailable(settings_.wait, last);
    }
    // A request repeated three times still adds one here, while its waiting time adds up over the
    // rounds.
    if (!counted) repeated_.fetch_add(1, std::memory_order_relaxed);
    counted = true;
    if (on_repeat) on_repeat(st.error());
    st = attempt();
    if (st.ok()) gone_.store(false);
    if (!ServerGone(st)) return st;
    if (Clock::now() >= give_up) {
      SawServerGone();
      return DatabaseUnavailable(settings_.wait, st.error());
    }
  }
}

bool Failover::WaitForPrimary(const std::shared_ptr<util::Context>& ctx, Clock::time_point give_up,
                              util::Error& last) {
  milliseconds pause = kFirstPause;
  for (;;) {
    const auto left = std::chrono::ceil<milliseconds>(give_up - Clock::now());
    if (left.count() <= 0) return false;
    // Cut to the time left: with 40 ms to go it pauses 40, not 100.
    if (!Pause(*ctx, std::min(pause, left))) return false;
    if (Stopping()) return false;
    const auto now = Clock::now();
    if (now >= give_up) return false;
    auto probe_ctx = util::Context::WithDeadline(ctx, std::min(give_up, now + kProbeTimeout));
    util::Status answer = probe_(*probe_ctx);
    if (answer.ok()) return true;
    // A probe cut short by its own time limit says less than the failure before it.
    if (!probe_ctx->DeadlineExceeded()) last = answer.error();
    // Pauses run 100, 200, 400, 800, then 1000 ms.
    pause = std::min(pause * 2, kLongestPause);
  }
}

// The counters are loaded one by one, so they may not belong to the same instant.
FailoverCounts Failover::Counts() const {
  return {.failovers = failovers_.load(std::memory_order_relaxed),
          .repeated = repeated_.load(std::memory_order_relaxed),
          .waited_seconds = static_cast<double>(waited_us_.load(std::memory_order_relaxed)) / 1e6};
}

}  // namespace geodock::store
