/*
 * Keeps a tree of contexts in which cancellation travels from parent to child through weak
 * references. Deadlines send no signal: a child takes over its parent's at creation, unless given
 * an earlier one, and compares it with the clock when asked. The mutex orders cancelling,
 * attaching a child and making the descriptor, so whichever comes second sees the first.
 */
#include "util/context.hpp"

#include <algorithm>
#include <cstdint>

namespace geodock::util {

Context::Context(std::optional<Clock::time_point> deadline) : deadline_(deadline) {}

int Context::CancelFd() const {
  std::lock_guard lock(mu_);
  if (fd_ || fd_failed_.load()) return fd_.Get();
  auto fd = OpenEventFd();
  if (!fd.ok()) {
    // Nothing could ever wake this context's waiters: it ends before anyone waits on it.
    fd_error_ = Error(std::string(kCanceledText) + ": " + fd.error().message());
    // Stored after fd_error_ is filled, because Err reads that error without the lock once this
    // flag is true.
    fd_failed_.store(true);
    return -1;
  }
  fd_ = std::move(*fd);
  // A cancellation that came earlier found no descriptor to signal, so the new one is made
  // readable here.
  if (cancelled_.load()) SignalEventFd(fd_.Get());
  return fd_.Get();
}

Context::~Context() = default;

std::shared_ptr<Context> Context::Background() {
  return std::shared_ptr<Context>(new Context(std::nullopt));
}

std::shared_ptr<Context> Context::WithCancel(const std::shared_ptr<Context>& parent) {
  auto child = std::shared_ptr<Context>(new Context(parent->deadline_));
  parent->Attach(child);
  return child;
}

std::shared_ptr<Context> Context::WithDeadline(const std::shared_ptr<Context>& parent,
                                               Clock::time_point deadline) {
  if (parent->deadline_ && *parent->deadline_ < deadline) deadline = *parent->deadline_;
  auto child = std::shared_ptr<Context>(new Context(deadline));
  parent->Attach(child);
  return child;
}

void Context::Attach(const std::shared_ptr<Context>& child) {
  std::lock_guard lock(mu_);
  if (cancelled_.load()) {
    child->CancelWith(*cause_);
    return;
  }
  // Drops children already destroyed, so the list of a long-lived parent does not grow with each
  // child it ever had.
  std::erase_if(children_, [](const auto& w) { return w.expired(); });
  children_.push_back(child);
}

void Context::Cancel() { CancelWith(Error(kCanceledText)); }

void Context::CancelWith(const Error& why) {
  std::vector<std::weak_ptr<Context>> children;
  {
    std::lock_guard lock(mu_);
    if (cancelled_.load()) return;
    cause_ = why;
    cancelled_.store(true);
    children.swap(children_);
    if (fd_) SignalEventFd(fd_.Get());
  }
  // Runs without the lock on the list swapped out above; a child attached from now on is cancelled
  // by Attach instead.
  for (auto& w : children) {
    if (auto c = w.lock()) c->CancelWith(why);
  }
}

bool Context::DeadlineExceeded() const {
  return !cancelled_.load() && !fd_failed_.load() && deadline_ && Clock::now() >= *deadline_;
}

bool Context::Done() const { return cancelled_.load() || fd_failed_.load() || DeadlineExceeded(); }

std::optional<Error> Context::Err() const {
  if (cancelled_.load()) return *cause_;
  if (fd_failed_.load()) return *fd_error_;
  if (DeadlineExceeded()) return Error(kDeadlineText);
  return std::nullopt;
}

int Context::PollTimeoutMs() const {
  if (!deadline_) return -1;
  // Rounded up, so 0.4 ms left gives 1 rather than 0, which would make a waiter poll in a busy
  // loop until the deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

}  // namespace geodock::util
