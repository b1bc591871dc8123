/*
 * Logs the progress of running uploads from one background thread. Register adds an entry under
 * the mutex and wakes the thread; Tick sleeps until the earliest due time, then prints a line for
 * each due entry. Ending a registration erases its entry under the same mutex.
 */
#include "handler/progress_ticker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace geodock::handler {

std::string ProgressLine(std::string_view layer, int64_t features, uint64_t bytes,
                         std::chrono::nanoseconds elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  // Zero elapsed time gives rate 0 rather than a division by zero; 5 features in 2 s is 2.5,
  // rounded to 3.
  long long rate = seconds > 0 ? std::llround(static_cast<double>(features) / seconds) : 0;
  return fmt::format("Upload progress: {}: {} features, {:.1f} MiB read, {} features/s", layer,
                     features, static_cast<double>(bytes) / (1024.0 * 1024.0), rate);
}

ProgressTicker::ProgressTicker(std::chrono::milliseconds period, util::Logger& log)
    : period_(period), log_(log), thread_([this](std::stop_token stop) { Tick(stop); }) {}

ProgressTicker::~ProgressTicker() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

ProgressTicker::Registration ProgressTicker::Register(Upload upload) {
  std::lock_guard lock(mu_);
  auto next = upload.start + period_;
  entries_.push_back({std::move(upload), next});
  ++registrations_;
  wake_.notify_all();  // the new upload may be due before the one the thread waits for
  return Registration(*this, std::prev(entries_.end()));
}

ProgressTicker::Registration::~Registration() {
  if (!ticker_) return;  // moved from
  std::lock_guard lock(ticker_->mu_);
  // Erasing from a std::list keeps the iterators held by other registrations valid.
  ticker_->entries_.erase(entry_);
}

void ProgressTicker::Tick(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (!stop.stop_requested()) {
    if (entries_.empty()) {
      wake_.wait(lock, stop, [this] { return !entries_.empty(); });
      continue;
    }
    auto due = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                 return a.next < b.next;
               })->next;
    // Woken early by a new registration: the earliest due time is worked out again.
    const uint64_t seen = registrations_;
    // False means the due time came or a stop was requested, hence the check that follows.
    if (wake_.wait_until(lock, stop, due, [&] { return registrations_ != seen; })) continue;
    if (stop.stop_requested()) break;
    auto now = std::chrono::steady_clock::now();
    for (Entry& e : entries_) {
      if (e.next > now) continue;
      const Upload& u = e.upload;
      log_.Print(ProgressLine(u.layer, u.features->load(std::memory_order_relaxed),
                              u.bytes->load(std::memory_order_relaxed), now - u.start));
      // Counted from the due time, not from now, so lateness does not add up: with a 10 s period,
      // a line printed at 10.2 s is followed by one due at 20 s.
      e.next += period_;
    }
  }
}

}  // namespace geodock::handler
