// What a collection upload reports as it runs: its counts for /metrics (features, body bytes,
// uploads in flight, retries) and, while it lasts, a progress line every period on the log.
// The feature endpoints hold one UploadScope per upload; buildRouter registers the counters.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "metrics/registry.hpp"
#include "util/http_types.hpp"
#include "util/log.hpp"

namespace geodock::handler {

// How an upload's features arrive; the `mode` label, as the reply names it.
enum class UploadMode { kJSON, kMultipart };

// The upload series of a registry. Features count when an upload commits (a rolled-back or
// failed upload adds none, and a retried one counts once); body bytes count when an upload ends,
// whatever its outcome.
struct UploadCounters {
  struct ByMode {
    metrics::Counter* features = nullptr;
    metrics::Counter* bytes = nullptr;
  };
  ByMode json;
  ByMode multipart;
  metrics::Gauge* in_flight = nullptr;
  metrics::Counter* retries = nullptr;

  // Registers geodock_upload_features_total and geodock_upload_bytes_total (by mode),
  // geodock_uploads_in_flight and geodock_upload_retries_total in `registry`.
  static UploadCounters Register(metrics::Registry& registry);
};

struct UploadReporting {
  std::optional<UploadCounters> counters;  // nothing is counted without
  std::chrono::milliseconds progress_period = std::chrono::seconds(5);
  util::Logger* progress_log = nullptr;  // default: the standard logger (standard error)
};

// "Upload progress: <layer>: <n> features, <MiB, one decimal> read, <features/s> features/s",
// the rate a whole number averaged over `elapsed`.
std::string ProgressLine(std::string_view layer, int64_t features, uint64_t bytes,
                         std::chrono::nanoseconds elapsed);

// One collection upload from its first body byte to its reply. While it lives it counts as in
// flight and a reporter thread logs ProgressLine each period; when it ends the bytes read are
// counted and the reporter stops (no line after that).
class UploadScope {
 public:
  // `body` (the request's, may be null) and the `reporting` members outlive the scope.
  UploadScope(const UploadReporting& reporting, UploadMode mode, std::string layer,
              util::BodyReader* body);
  ~UploadScope();
  UploadScope(const UploadScope&) = delete;
  UploadScope& operator=(const UploadScope&) = delete;

  // The request body, every byte read through it counted; null when the request has none.
  util::BodyReader* body() { return inner_ ? &counting_ : nullptr; }
  // Features written so far by the current attempt: the store adds to it as it writes.
  std::atomic<int64_t>& written() { return written_; }
  // The upload committed `features` features.
  void Committed(int64_t features);
  // The upload runs again after a retryable failure.
  void Retried();

 private:
  class CountingBody : public util::BodyReader {
   public:
    explicit CountingBody(UploadScope& scope) : scope_(scope) {}
    util::Result<size_t> Read(char* buf, size_t n) override;

   private:
    UploadScope& scope_;
  };
  void ReportEvery(std::stop_token stop);

  const UploadCounters::ByMode* by_mode_ = nullptr;
  const UploadCounters* counters_;
  const std::string layer_;
  const std::chrono::milliseconds period_;
  util::Logger& log_;
  const std::chrono::steady_clock::time_point start_;
  util::BodyReader* inner_;
  CountingBody counting_{*this};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<int64_t> written_{0};
  std::mutex mu_;
  std::condition_variable_any wake_;
  std::jthread reporter_;  // last: it starts once everything above is ready, and stops first
};

}  // namespace geodock::handler
