/*
 * Keeps a locked map from request id to abort callback, where an entry object owns one id and
 * removes it when it ends. Callbacks are called only after the mutex is released, so they may call
 * back into this class without deadlock. An abort can therefore still run just after its entry has
 * ended.
 */
#include "http/in_flight.hpp"

#include <utility>
#include <vector>

namespace geodock::http {

// The moved-from entry loses its owner, so the id is removed only once.
InFlight::Entry::Entry(Entry&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}

InFlight::Entry& InFlight::Entry::operator=(Entry&& other) noexcept {
  if (this != &other) {
    Reset();
    owner_ = std::exchange(other.owner_, nullptr);
    id_ = other.id_;
  }
  return *this;
}

void InFlight::Entry::Reset() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->Remove(id_);
}

InFlight::Entry InFlight::Add(Abort abort) {
  std::unique_lock lock(mu_);
  uint64_t id = next_id_++;
  if (aborting_) {
    ++aborted_;
    // The null callback marks the request as aborted, so AbortAll skips it, yet it still counts as
    // in flight until its entry ends.
    requests_.emplace(id, nullptr);
    lock.unlock();
    abort();
  } else {
    requests_.emplace(id, std::move(abort));
  }
  return Entry(this, id);
}

void InFlight::AbortAll() {
  std::vector<Abort> aborts;
  {
    std::lock_guard lock(mu_);
    aborting_ = true;
    for (auto& [id, abort] : requests_) {
      if (abort) {
        aborts.push_back(std::exchange(abort, nullptr));
        ++aborted_;
      }
    }
  }
  for (auto& abort : aborts) abort();
}

void InFlight::WhenIdle(std::function<void()> idle) {
  {
    std::lock_guard lock(mu_);
    if (!requests_.empty()) {
      idle_ = std::move(idle);
      return;
    }
  }
  idle();
}

size_t InFlight::Count() const {
  std::lock_guard lock(mu_);
  return requests_.size();
}

uint64_t InFlight::Added() const {
  std::lock_guard lock(mu_);
  // Ids start at 1 and go up by one per request.
  return next_id_ - 1;
}

uint64_t InFlight::Aborted() const {
  std::lock_guard lock(mu_);
  return aborted_;
}

void InFlight::Remove(uint64_t id) {
  std::function<void()> idle;
  {
    std::lock_guard lock(mu_);
    requests_.erase(id);
    if (requests_.empty()) idle = std::exchange(idle_, nullptr);
  }
  if (idle) idle();
}

}  // namespace geodock::http
