// How a collection upload runs and reports: its counts for /metrics (features, body bytes,
// uploads in flight, retries), its progress lines, and the runs again after a deadlock or after
// losing the database, each logged. The routes that take collections share one UploadReporter;
// each of its uploads holds an UploadScope.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "handler/progress_ticker.hpp"
#include "metrics/registry.hpp"
#include "store/database.hpp"
#include "store/drivers.hpp"
#include "util/context.hpp"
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
  // Committed uploads and their features by the format of what was read (FormatLabel), series
  // of their own: a label added to the series above would change what scrapers read of them.
  struct ByFormat {
    metrics::Counter* uploads = nullptr;
    metrics::Counter* features = nullptr;
  };
  std::map<std::string, ByFormat, std::less<>> by_format;

  // Registers geodock_upload_features_total and geodock_upload_bytes_total (by mode),
  // geodock_uploads_in_flight, geodock_upload_retries_total, and
  // geodock_upload_format_uploads_total and geodock_upload_format_features_total (by format) in
  // `registry`.
  static UploadCounters Register(metrics::Registry& registry);
};

struct UploadReporting {
  std::optional<UploadCounters> counters;  // nothing is counted without
  std::chrono::milliseconds progress_period = std::chrono::seconds(5);
  util::Logger* progress_log = nullptr;  // default: the standard logger (standard error)
};

// What the uploads of one route share: the counters and the one progress ticker.
class UploadReporter {
 public:
  // The members of `reporting` that point elsewhere outlive the reporter.
  explicit UploadReporter(const UploadReporting& reporting);

 private:
  friend class UploadScope;
  const std::optional<UploadCounters> counters_;
  ProgressTicker ticker_;
};

// One collection upload from its first body byte to its reply. While it lives it counts as in
// flight and gets a progress line each period; when it ends the bytes read are counted and its
// progress lines stop.
class UploadScope {
 public:
  // One run of a store driver under `lock`, its written features counted through `options`.
  using Attempt =
      std::function<store::UpsertCount(store::TableLock lock, const store::UpsertOptions& options)>;

  // `body` (the request's, may be null) and `reporter` outlive the scope.
  UploadScope(UploadReporter& reporter, UploadMode mode, std::string layer, util::BodyReader* body);
  ~UploadScope();
  UploadScope(const UploadScope&) = delete;
  UploadScope& operator=(const UploadScope&) = delete;

  // The request body, every byte read through it counted; null when the request has none.
  util::BodyReader* body() { return inner_ ? &counting_ : nullptr; }

  // The format of what the upload reads (a FormatLabel), for the series by format; an upload
  // whose format is never set counts in none of them.
  void SetFormat(std::string_view label);

  // Runs `attempt` as store::RetryUpload does: again after a retryable failure, each retry
  // logged ("Upload features retried: <layer>: <error>") and counted. All that runs through
  // db.Repeating: after losing the server it runs again from the start once a primary answers
  // ("Upload features repeated after losing the database: <layer>: <error>"). The progress
  // count starts over with each run; a committed run's features are counted. Returns the last
  // run's count and status unchanged, or the failover wait's error.
  store::UpsertCount Run(const std::shared_ptr<util::Context>& ctx, store::Database db,
                         const Attempt& attempt);

 private:
  class CountingBody : public util::BodyReader {
   public:
    explicit CountingBody(UploadScope& scope) : scope_(scope) {}
    util::Result<size_t> Read(char* buf, size_t n) override;

   private:
    UploadScope& scope_;
  };

  const UploadCounters* counters_;
  const UploadCounters::ByMode* by_mode_ = nullptr;
  const UploadCounters::ByFormat* by_format_ = nullptr;
  const std::string layer_;
  util::BodyReader* inner_;
  CountingBody counting_{*this};
  std::atomic<uint64_t> bytes_{0};
  std::atomic<int64_t> written_{0};
  // Last: the ticker reads the counts above until the registration ends.
  ProgressTicker::Registration progress_;
};

}  // namespace geodock::handler
