// How a run of a collection upload ends, and when it runs again: after the database ended it to
// break a deadlock (or a serialization failure), as the server asks of its clients. Used by the
// collection drivers and, around them, the feature endpoints.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "store/upsert_options.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// Features counted by a collection driver, and how the upload ended.
struct [[nodiscard]] UpsertCount {
  int64_t count = 0;
  util::Status status;
};

// Attempts of one upload at most. A second one, under TableLock::kWriters, cannot deadlock;
// the third is a margin.
inline constexpr int kUploadAttempts = 3;

// One run of a collection driver under `lock`, from the start of its input (a streamed upload
// opens its reader anew).
using UploadAttempt = std::function<UpsertCount(TableLock lock)>;

// Runs `attempt` under TableLock::kNone and, while it fails with pg::ErrorClass::kRetryable
// (its transaction rolled back), again under TableLock::kWriters: at most kUploadAttempts runs,
// and none once `ctx` has ended. `on_retry` (when set) is told of each such failure before the
// next run. Returns the last run's count and status unchanged.
UpsertCount RetryUpload(const util::Context& ctx, const UploadAttempt& attempt,
                        const std::function<void(const util::Error&)>& on_retry = {});

}  // namespace geodock::store
