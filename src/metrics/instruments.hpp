// The instruments code counts with on its hot path: Counter, Gauge and Histogram, each a few
// atomics updated with relaxed operations and no lock. The registry owns them and reads them
// when /metrics is scraped.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace geodock::metrics {

// A count that only goes up.
class Counter {
 public:
  void Add(uint64_t n = 1) { value_.fetch_add(n, std::memory_order_relaxed); }
  uint64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> value_{0};
};

// A level that goes up and down.
class Gauge {
 public:
  void Add(int64_t n) { value_.fetch_add(n, std::memory_order_relaxed); }
  void Set(int64_t n) { value_.store(n, std::memory_order_relaxed); }
  int64_t Value() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int64_t> value_{0};
};

// Observations counted into buckets by upper bound (each bound inclusive), with their sum.
class Histogram {
 public:
  // `bounds`: ascending and finite; the bucket of +Inf is implied.
  explicit Histogram(std::vector<double> bounds);

  void Observe(double value);

  struct Snapshot {
    std::vector<uint64_t> cumulative;  // per bound, then +Inf: observations at or below it
    double sum = 0;
    uint64_t count = 0;  // equals the +Inf bucket
  };
  // A reading taken bucket by bucket; observations made meanwhile may show in some fields only.
  Snapshot Read() const;
  const std::vector<double>& bounds() const { return bounds_; }

 private:
  const std::vector<double> bounds_;
  std::unique_ptr<std::atomic<uint64_t>[]> buckets_;  // not cumulative; the last one is +Inf
  std::atomic<double> sum_{0};
};

}  // namespace geodock::metrics
