// Context: the cancellation signal and deadline of one request, passed down to every
// blocking call. Cancelling a context cancels every context derived from it.
// The cancel descriptor is made when a waiter first asks for it: most requests never wait on
// one, and making and closing it would cost them more than the rest of their handling. A context
// whose descriptor cannot be made (out of descriptors) ends at that moment, with
// "context canceled: eventfd: <reason>" as its error, so no waiter can miss its end.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/fd.hpp"
#include "util/result.hpp"

namespace geodock::util {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never cancelled and has no deadline.
  static std::shared_ptr<Context> Background();
  // A child that ends when `parent` ends or when Cancel is called on it.
  static std::shared_ptr<Context> WithCancel(const std::shared_ptr<Context>& parent);
  // A child that also ends at `deadline` (or at the parent's, if earlier).
  static std::shared_ptr<Context> WithDeadline(const std::shared_ptr<Context>& parent,
                                               Clock::time_point deadline);

  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // Ends this context and its descendants with "context canceled". Idempotent.
  void Cancel();

  // True once cancelled or past the deadline.
  bool Done() const;
  // Why the context ended: "context canceled" (which its descendants share), the failure to
  // make its descriptor, or "context deadline exceeded"; nullopt while live.
  std::optional<Error> Err() const;
  // True when the context ended because its deadline passed.
  bool DeadlineExceeded() const;

  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // A file descriptor that becomes readable once the context is cancelled (not on deadline:
  // waiters combine it with Deadline() for their poll timeout), made on the first call. Owned by
  // the context. It is -1 (which poll() skips) only when it could not be made; the context has
  // then ended: take the descriptor first, then check Done(), then wait.
  int CancelFd() const;

  // Milliseconds a poll() may wait before the deadline passes (-1 without a deadline, >= 0).
  int PollTimeoutMs() const;

 private:
  explicit Context(std::optional<Clock::time_point> deadline);
  void Attach(const std::shared_ptr<Context>& child);
  // Ends this context and its descendants with `why` as their error. Idempotent.
  void CancelWith(const Error& why);

  const std::optional<Clock::time_point> deadline_;
  // Made under mu_ by the first CancelFd; never replaced once made.
  mutable UniqueFd fd_;
  // Set once, under mu_, before cancelled_ (fd_failed_) turns true; read only after seeing it
  // true.
  std::optional<Error> cause_;
  mutable std::optional<Error> fd_error_;
  std::atomic<bool> cancelled_{false};
  mutable std::atomic<bool> fd_failed_{false};
  mutable std::mutex mu_;
  std::vector<std::weak_ptr<Context>> children_;
};

using ContextPtr = std::shared_ptr<Context>;

inline constexpr const char* kCanceledText = "context canceled";
inline constexpr const char* kDeadlineText = "context deadline exceeded";

}  // namespace geodock::util
