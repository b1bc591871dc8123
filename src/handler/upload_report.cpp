/*
 * Registers the upload metrics and runs each collection upload inside a scope that counts and
 * reports it. The scope wraps the request body to count bytes and lends `written_` to the store
 * driver, and the ticker reads both numbers for progress lines. Run puts deadlock retries inside
 * the repeat after a lost database and adds features only when the final status is ok. The
 * destructor books the bytes and lowers the in-flight gauge, whatever the result.
 */
#include "handler/upload_report.hpp"

#include "formats/format.hpp"
#include "handler/file_upload.hpp"
#include "store/upload_retry.hpp"

namespace geodock::handler {

// The result holds plain pointers to the registry's counters and gauge, so the registry must
// outlive it and its copies.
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
  using enum formats::Format;
  // SetFormat finds only labels registered here. A format missing from this list would have its
  // uploads left out of the series by format.
  for (formats::Format format : {kGeoJSON, kGeoJSONSeq, kGeoPackage, kFlatGeobuf, kShapefile, kKML,
                                 kGML, kGPX, kCSV, kFileGeodatabase}) {
    const std::string label(FormatLabel(format));
    c.by_format[label] = {
        &registry.AddCounter("geodock_upload_format_uploads_total",
                             "Committed collection uploads, by the format of the file or body "
                             "read.",
                             {{"format", label}}),
        &registry.AddCounter("geodock_upload_format_features_total",
                             "Features of committed collection uploads, by the format of the "
                             "file or body read.",
                             {{"format", label}})};
  }
  return c;
}

UploadReporter::UploadReporter(const UploadReporting& reporting)
    : counters_(reporting.counters),
      ticker_(reporting.progress_period,
              reporting.progress_log ? *reporting.progress_log : util::StdLog()) {}

// Counts the bytes delivered, not those asked for: a read of 4096 that yields 100 adds 100, and a
// failed read adds nothing. Relaxed order is enough because the total guards no other data.
util::Result<size_t> UploadScope::CountingBody::Read(char* buf, size_t n) {
  auto got = scope_.inner_->Read(buf, n);
  if (got.ok()) scope_.bytes_.fetch_add(*got, std::memory_order_relaxed);
  return got;
}

// The ticker entry takes `layer_` because `layer` has been moved from by then. It also gets the
// addresses of `written_` and `bytes_`, which is one reason the scope cannot be copied. Without
// counters `by_mode_` stays null, so its uses are placed behind a check of `counters_`.
UploadScope::UploadScope(UploadReporter& reporter, UploadMode mode, std::string layer,
                         util::BodyReader* body)
    : counters_(reporter.counters_ ? &*reporter.counters_ : nullptr),
      layer_(std::move(layer)),
      inner_(body),
      progress_(reporter.ticker_.Register(
          {layer_, std::chrono::steady_clock::now(), &written_, &bytes_})) {
  if (counters_) {
    by_mode_ = mode == UploadMode::kJSON ? &counters_->json : &counters_->multipart;
    counters_->in_flight->Add(1);
  }
}

void UploadScope::SetFormat(std::string_view label) {
  if (!counters_) return;
  auto it = counters_->by_format.find(label);
  // An unknown label clears a format set earlier instead of keeping it.
  by_format_ = it == counters_->by_format.end() ? nullptr : &it->second;
}

UploadScope::~UploadScope() {
  if (counters_) {
    by_mode_->bytes->Add(bytes_.load(std::memory_order_relaxed));
    counters_->in_flight->Add(-1);
  }
}

store::UpsertCount UploadScope::Run(const std::shared_ptr<util::Context>& ctx, store::Database db,
                                    const Attempt& attempt) {
  store::UpsertOptions options;
  options.progress = &written_;
  auto run = [&](store::TableLock lock) {
    // Without the reset a run that wrote 500 features before a deadlock would leave its
    // successor's progress 500 too high.
    written_.store(0, std::memory_order_relaxed);
    return attempt(lock, options);
  };
  store::UpsertCount result;
  // Hands only the status to Repeating; the count stays in `result`, which each run overwrites, so
  // the last run's count is left at the end.
  auto deadlock_retries = [&] {
    result = store::RetryUpload(*ctx, run, [&](const util::Error& error) {
      util::StdLog().Printf("Upload features retried: {}: {}", layer_, error.message());
      if (counters_) counters_->retries->Add();
    });
    return result.status;
  };
  auto status = db.Repeating(ctx, deadlock_retries, [&](const util::Error& error) {
    util::StdLog().Printf("Upload features repeated after losing the database: {}: {}", layer_,
                          error.message());
  });
  // The wait's own error when it ran out; otherwise the same as the last run's.
  result.status = std::move(status);
  // Tested after both kinds of repeat are over, so an upload that succeeds on its third run adds
  // its features once.
  if (result.status.ok() && counters_) {
    by_mode_->features->Add(static_cast<uint64_t>(result.count));
    if (by_format_) {
      by_format_->uploads->Add();
      by_format_->features->Add(static_cast<uint64_t>(result.count));
    }
  }
  return result;
}

}  // namespace geodock::handler
