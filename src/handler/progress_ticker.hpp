// One thread that writes the progress line of every collection upload in flight longer than a
// period. Owned by the upload reporter of the collection route; each upload registers for as
// long as it runs (UploadScope).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "util/log.hpp"

namespace geodock::handler {

// "Upload progress: <layer>: <n> features, <MiB, one decimal> read, <features/s> features/s",
// the rate a whole number averaged over `elapsed`.
std::string ProgressLine(std::string_view layer, int64_t features, uint64_t bytes,
                         std::chrono::nanoseconds elapsed);

class ProgressTicker {
 public:
  // What the ticker reads of one upload: its counts, which live as long as its registration.
  struct Upload {
    std::string layer;
    std::chrono::steady_clock::time_point start;
    const std::atomic<int64_t>* features = nullptr;
    const std::atomic<uint64_t>* bytes = nullptr;
  };

 private:
  struct Entry {
    Upload upload;
    std::chrono::steady_clock::time_point next;  // when its next line is due
  };

 public:
  // While registered, an upload gets ProgressLine at start + k periods (k = 1, 2, ...); once
  // the registration ends, no further line.
  class Registration {
   public:
    Registration(Registration&& other) noexcept
        : ticker_(std::exchange(other.ticker_, nullptr)), entry_(other.entry_) {}
    ~Registration();
    Registration& operator=(Registration&&) = delete;

   private:
    friend class ProgressTicker;
    Registration(ProgressTicker& ticker, std::list<Entry>::iterator entry)
        : ticker_(&ticker), entry_(entry) {}

    ProgressTicker* ticker_;
    std::list<Entry>::iterator entry_;
  };

  // Lines go to `log` (not owned, outlives the ticker) every `period`. The thread sleeps
  // while no upload is registered.
  ProgressTicker(std::chrono::milliseconds period, util::Logger& log);
  // Every registration has ended before.
  ~ProgressTicker();
  ProgressTicker(const ProgressTicker&) = delete;
  ProgressTicker& operator=(const ProgressTicker&) = delete;

  [[nodiscard]] Registration Register(Upload upload);

 private:
  void Tick(std::stop_token stop);

  const std::chrono::milliseconds period_;
  util::Logger& log_;
  std::mutex mu_;  // guards entries_; held while a line is written, so none follows an end
  std::condition_variable_any wake_;
  std::list<Entry> entries_;
  uint64_t registrations_ = 0;  // ever made: a new one wakes the thread to look at its due time
  std::jthread thread_;         // last: it starts once everything above is ready, and stops first
};

}  // namespace geodock::handler
