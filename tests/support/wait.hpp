// WaitFor: polls a condition until it holds or a time limit passes, for tests that wait on
// another thread, process or database session.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace geodock::test {

// Polls `done` every 10 ms until it holds or `limit` passes; returns whether it held.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace geodock::test
