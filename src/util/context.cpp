#include "util/context.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

namespace geodock::util {

Context::Context(std::optional<Clock::time_point> deadline)
    : deadline_(deadline), fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Context::~Context() {
  if (fd_ >= 0) ::close(fd_);
}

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
    child->Cancel();
    return;
  }
  std::erase_if(children_, [](const auto& w) { return w.expired(); });
  children_.push_back(child);
}

void Context::Cancel() {
  std::vector<std::weak_ptr<Context>> children;
  {
    std::lock_guard lock(mu_);
    if (cancelled_.exchange(true)) return;
    children.swap(children_);
  }
  if (fd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(fd_, &one, sizeof one);
  }
  for (auto& w : children) {
    if (auto c = w.lock()) c->Cancel();
  }
}

bool Context::DeadlineExceeded() const {
  return !cancelled_.load() && deadline_ && Clock::now() >= *deadline_;
}

bool Context::Done() const { return cancelled_.load() || DeadlineExceeded(); }

std::optional<Error> Context::Err() const {
  if (cancelled_.load()) return Error(kCanceledText);
  if (DeadlineExceeded()) return Error(kDeadlineText);
  return std::nullopt;
}

int Context::PollTimeoutMs() const {
  if (!deadline_) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
  return static_cast<int>(std::clamp<int64_t>(left, 0, 1 << 30));
}

}  // namespace geodock::util
