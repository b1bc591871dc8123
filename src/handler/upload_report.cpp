#include "handler/upload_report.hpp"

#include <fmt/format.h>

#include <cmath>

namespace geodock::handler {

UploadCounters UploadCounters::Register(metrics::Registry& registry) {
  constexpr const char* kFeatures = "geodock_upload_features_total";
  constexpr const char* kFeaturesHelp = "Features of committed collection uploads, by mode.";
  constexpr const char* kBytes = "geodock_upload_bytes_total";
  constexpr const char* kBytesHelp = "Request body bytes read by collection uploads, by mode.";
  auto by_mode = [&](const char* mode) {
    return ByMode{&registry.AddCounter(kFeatures, kFeaturesHelp, {{"mode", mode}}),
                  &registry.AddCounter(kBytes, kBytesHelp, {{"mode", mode}})};
  };
  UploadCounters c;
  c.json = by_mode("json");
  c.multipart = by_mode("multipart-stream");
  c.in_flight =
      &registry.AddGauge("geodock_uploads_in_flight", "Collection uploads running at the moment.");
  c.retries = &registry.AddCounter("geodock_upload_retries_total",
                                   "Collection uploads run again after a deadlock or a "
                                   "serialization failure.");
  return c;
}

std::string ProgressLine(std::string_view layer, int64_t features, uint64_t bytes,
                         std::chrono::nanoseconds elapsed) {
  double seconds = std::chrono::duration<double>(elapsed).count();
  long long rate = seconds > 0 ? std::llround(static_cast<double>(features) / seconds) : 0;
  return fmt::format("Upload progress: {}: {} features, {:.1f} MiB read, {} features/s", layer,
                     features, static_cast<double>(bytes) / (1024.0 * 1024.0), rate);
}

util::Result<size_t> UploadScope::CountingBody::Read(char* buf, size_t n) {
  auto got = scope_.inner_->Read(buf, n);
  if (got.ok()) scope_.bytes_.fetch_add(*got, std::memory_order_relaxed);
  return got;
}

UploadScope::UploadScope(const UploadReporting& reporting, UploadMode mode, std::string layer,
                         util::BodyReader* body)
    : counters_(reporting.counters ? &*reporting.counters : nullptr),
      layer_(std::move(layer)),
      period_(reporting.progress_period),
      log_(reporting.progress_log ? *reporting.progress_log : util::StdLog()),
      start_(std::chrono::steady_clock::now()),
      inner_(body) {
  if (counters_) {
    by_mode_ = mode == UploadMode::kJSON ? &counters_->json : &counters_->multipart;
    counters_->in_flight->Add(1);
  }
  reporter_ = std::jthread([this](std::stop_token stop) { ReportEvery(stop); });
}

UploadScope::~UploadScope() {
  reporter_.request_stop();
  if (reporter_.joinable()) reporter_.join();
  if (counters_) {
    by_mode_->bytes->Add(bytes_.load(std::memory_order_relaxed));
    counters_->in_flight->Add(-1);
  }
}

void UploadScope::Committed(int64_t features) {
  if (counters_) by_mode_->features->Add(static_cast<uint64_t>(features));
}

void UploadScope::Retried() {
  if (counters_) counters_->retries->Add();
}

void UploadScope::ReportEvery(std::stop_token stop) {
  std::unique_lock lock(mu_);
  auto next = start_ + period_;
  // Wakes at start + k periods until the scope ends; a stop request wakes it at once.
  while (!wake_.wait_until(lock, stop, next, [&stop] { return stop.stop_requested(); })) {
    auto now = std::chrono::steady_clock::now();
    log_.Print(ProgressLine(layer_, written_.load(std::memory_order_relaxed),
                            bytes_.load(std::memory_order_relaxed), now - start_));
    next += period_;
  }
}

}  // namespace geodock::handler
