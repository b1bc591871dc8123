// Riding out a failover of the database: a write whose server went away is run again once a
// primary answers, for up to a set wait, and the counts for /metrics. store::Database owns one
// (made by the router) and runs the writes of the handlers through it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

struct FailoverSettings {
  // How long a request may wait for a primary after losing its server; zero: it never waits
  // and the failure returns as it came.
  std::chrono::milliseconds wait = std::chrono::seconds(30);
  // Once true (a graceful stop has begun), no request is run again. May be null.
  const std::atomic<bool>* stopping = nullptr;
};

// The counts since start-up.
struct FailoverCounts {
  uint64_t failovers = 0;     // times the database went from answering to gone, as requests saw it
  uint64_t repeated = 0;      // requests run again after losing their server
  double waited_seconds = 0;  // time requests spent waiting for a primary, summed
};

class Failover {
 public:
  // One write, run from its start; a failure of class pg::ErrorClass::kServerGone means the
  // server went away before it was known to be committed (a repeat must be harmless).
  using Attempt = std::function<util::Status()>;
  // Whether a primary answers now; bounded by the context it gets.
  using Probe = std::function<util::Status(const util::Context& ctx)>;

  // `forget_server` closes what leads to the old server (the pool's idle connections);
  // `probe` asks whether a primary answers. Both are called from request threads.
  Failover(FailoverSettings settings, std::function<void()> forget_server, Probe probe);

  // Runs `attempt`. While it fails with the server gone, and the request has not ended, no stop
  // has begun, and less than the wait has passed since the first such failure: waits until
  // `probe` succeeds (polling with a growing pause), tells `on_repeat` (may be empty) and runs
  // it again. Returns the last run's status unchanged; or, when the wait runs out, "database
  // unavailable: no primary answered within <wait> s: <last failure>" (no SQLSTATE).
  util::Status Run(const std::shared_ptr<util::Context>& ctx, const Attempt& attempt,
                   const std::function<void(const util::Error&)>& on_repeat = {});

  FailoverCounts Counts() const;

 private:
  // Marks the database as gone; counts a failover when it was answering before.
  void SawServerGone();
  // Waits until `probe_` succeeds; false when the request ended, a stop began or `give_up`
  // passed first. `last` takes the probe's failures.
  bool WaitForPrimary(const std::shared_ptr<util::Context>& ctx,
                      std::chrono::steady_clock::time_point give_up, util::Error& last);
  bool Stopping() const;

  const FailoverSettings settings_;
  const std::function<void()> forget_server_;
  const Probe probe_;
  std::atomic<bool> gone_{false};
  std::atomic<uint64_t> failovers_{0};
  std::atomic<uint64_t> repeated_{0};
  std::atomic<uint64_t> waited_us_{0};
};

// The error that ends a request whose wait for a primary ran out.
util::Error DatabaseUnavailable(std::chrono::milliseconds wait, const util::Error& last);

}  // namespace geodock::store
