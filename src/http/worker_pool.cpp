/*
 * Runs tasks on detached threads that share one locked queue and its counters; a worker checks the
 * queue before stopping_, so the destructor's wait for zero threads also drains queued tasks.
 */
#include "http/worker_pool.hpp"

#include <thread>

namespace geodock::http {

WorkerPool::WorkerPool(std::chrono::seconds idle_timeout) : idle_timeout_(idle_timeout) {}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_cv_.notify_all();
  exit_cv_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::Submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
  // The queue already holds the new task, and a notified worker counts as idle until it wakes:
  // with one idle, a second quick Submit finds 1 >= 2 false.
  if (idle_ >= queue_.size()) {
    work_cv_.notify_one();
    return;
  }
  ++threads_;
  std::thread([this] { WorkerLoop(); }).detach();
}

void WorkerPool::WorkerLoop() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // release captures before taking the lock again
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_;
    bool woken =
        work_cv_.wait_for(lock, idle_timeout_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    if (!woken) break;
  }
  --threads_;
  exit_cv_.notify_all();
}

}  // namespace geodock::http
