// WorkerPool: runs blocking request handlers off the I/O threads. It starts a thread whenever
// no idle one is waiting, and lets a thread go after it has been idle for a while.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace geodock::http {

class WorkerPool {
 public:
  explicit WorkerPool(std::chrono::seconds idle_timeout = std::chrono::seconds(60));
  // Waits for every queued and running task to finish.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a worker thread, starting one when none is idle.
  void Submit(std::function<void()> task);

 private:
  void WorkerLoop();

  const std::chrono::seconds idle_timeout_;
  std::mutex mu_;
  std::condition_variable work_cv_;
  std::condition_variable exit_cv_;
  std::deque<std::function<void()>> queue_;
  size_t idle_ = 0;
  size_t threads_ = 0;
  bool stopping_ = false;
};

}  // namespace geodock::http
