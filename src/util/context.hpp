// Context: the cancellation signal and deadline of one request, passed down to every
// blocking call. Cancelling a context cancels every context derived from it.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "util/result.hpp"

namespace geodock::util {

class Context : public std::enable_shared_from_this<Context> {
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
  // Why the context ended: "context canceled" or "context deadline exceeded"; nullopt while live.
  std::optional<Error> Err() const;
  // True when the context ended because its deadline passed.
  bool DeadlineExceeded() const;

  std::optional<Clock::time_point> Deadline() const { return deadline_; }
  // A file descriptor that becomes readable once the context is cancelled (not on deadline:
  // waiters combine it with Deadline() for their poll timeout). Owned by the context.
  int CancelFd() const { return fd_; }

  // Milliseconds a poll() may wait before the deadline passes (-1 without a deadline, >= 0).
  int PollTimeoutMs() const;

 private:
  enum class Reason { kNone, kCanceled };
  Context(std::optional<Clock::time_point> deadline);
  void Attach(const std::shared_ptr<Context>& child);

  const std::optional<Clock::time_point> deadline_;
  const int fd_;
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mu_;
  std::vector<std::weak_ptr<Context>> children_;
};

using ContextPtr = std::shared_ptr<Context>;

inline constexpr const char* kCanceledText = "context canceled";
inline constexpr const char* kDeadlineText = "context deadline exceeded";

}  // namespace geodock::util
