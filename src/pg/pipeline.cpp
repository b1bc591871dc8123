/*
 * Queues statements in libpq's pipeline mode and matches the results to them later. Each
 * successful send appends an entry to `expect_`, and reading takes entries from its front, so the
 * queue must mirror exactly what libpq was given, in the same order. MarkSync closes a segment and
 * ReadSegment consumes the oldest one up to its sync entry. An error in the outer Result means the
 * connection or the context failed, while a failed statement comes back as a value inside it.
 */
#include "pg/pipeline.hpp"

#include <libpq-fe.h>

#include "pg/error.hpp"
#include "pg/param_arrays.hpp"

namespace geodock::pg {
namespace {

// Stands for a statement the server skipped after an earlier failure; never reported.
const util::Error kSkipped("statement skipped after an earlier failure in the pipeline");

}  // namespace

util::Result<Pipeline> Pipeline::Enter(Conn& conn) {
  if (conn.Broken())
    return util::Error("database connection is broken", std::string(kNoConnection));
  if (PQisBusy(conn.conn_.get())) return util::Error("database connection has results pending");
  if (!PQenterPipelineMode(conn.conn_.get())) return conn.Fail();
  return Pipeline(conn);
}

Pipeline::Pipeline(Pipeline&& other) noexcept
    : conn_(other.conn_),
      expect_(std::move(other.expect_)),
      preparing_(std::move(other.preparing_)),
      queued_(other.queued_),
      unread_segments_(other.unread_segments_) {
  // The moved-from guard must not leave pipeline mode a second time when it is destroyed.
  other.conn_ = nullptr;
}

Pipeline::~Pipeline() {
  if (!conn_ || conn_->broken_) return;
  // Entries also remain when statements were queued without a sync point or when reading stopped
  // halfway.
  if (!expect_.empty() || !PQexitPipelineMode(conn_->conn_.get())) conn_->broken_ = true;
}

util::Status Pipeline::SendPrepared(const util::Context& ctx, const std::string& sql,
                                    const Params& params) {
  auto values = ParamPointers(params);
  if (!values) return std::move(values).error();
  return SendPrepared(ctx, sql, values->data(), static_cast<int>(values->size()));
}

util::Status Pipeline::SendPrepared(const util::Context& ctx, const std::string& sql,
                                    const char* const* values, int n) {
  if (auto st = conn_->CheckUsable(ctx); !st) return st;
  PGconn* c = conn_->conn_.get();
  // The name comes from the statements already confirmed, then from those queued but unconfirmed,
  // and only then from a new preparation. Using a text twice before reading thus sends one
  // preparation and two executions under the same name.
  const std::string* name = conn_->PreparedName(sql);
  if (!name) {
    auto it = preparing_.find(sql);
    if (it == preparing_.end()) {
      std::string fresh = conn_->NextStatementName();
      if (!PQsendPrepare(c, fresh.c_str(), sql.c_str(), n, nullptr)) return conn_->Fail();
      // `fresh` is copied here before the next line moves it into the map.
      expect_.push_back({Entry::kPrepare, sql, fresh});
      it = preparing_.emplace(sql, std::move(fresh)).first;
    }
    name = &it->second;
  }
  if (!PQsendQueryPrepared(c, name->c_str(), n, values, nullptr, nullptr, 0)) {
    return conn_->Fail();
  }
  expect_.push_back({Entry::kStatement, {}, {}});
  ++queued_;
  return conn_->Pump(ctx, false);
}

util::Status Pipeline::Send(const util::Context& ctx, const std::string& sql,
                            const Params& params) {
  if (auto st = conn_->CheckUsable(ctx); !st) return st;
  auto values = ParamPointers(params);
  if (!values) return std::move(values).error();
  if (!PQsendQueryParams(conn_->conn_.get(), sql.c_str(), static_cast<int>(params.size()), nullptr,
                         values->data(), nullptr, nullptr, 0)) {
    return conn_->Fail();
  }
  expect_.push_back({Entry::kStatement, {}, {}});
  ++queued_;
  return conn_->Pump(ctx, false);
}

util::Status Pipeline::MarkSync(const util::Context& ctx) {
  if (!PQpipelineSync(conn_->conn_.get())) return conn_->Fail();
  expect_.push_back({Entry::kSync, {}, {}});
  // The counter restarts for the next segment. A sync point with nothing queued before it is
  // allowed and reads back as a segment without failures.
  queued_ = 0;
  ++unread_segments_;
  return conn_->Pump(ctx, false);
}

// libpq ends the results of each entry with a null, so reading goes on to that null even after an
// error. Only the first result decides the outcome. `e` refers to the front of `expect_`, so the
// caller may pop it only after this returns.
util::Result<std::optional<util::Error>> Pipeline::ReadOne(const util::Context& ctx,
                                                           const Expect& e) {
  std::optional<util::Error> error;
  bool first = true;
  for (;;) {
    auto r = conn_->NextResult(ctx);
    if (!r) return std::move(r).error();
    if (!*r) break;  // end of this entry's results
    if (!first) continue;
    first = false;
    switch (PQresultStatus(r->get())) {
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
      case PGRES_EMPTY_QUERY:
        break;
      case PGRES_FATAL_ERROR:
        error = conn_->ErrorOf(r->get());
        break;
      case PGRES_PIPELINE_ABORTED:
        error = kSkipped;
        break;
      default:
        conn_->broken_ = true;
        return util::Error("unexpected database result in pipeline");
    }
  }
  if (e.entry == Entry::kPrepare) {
    // The text leaves `preparing_` either way. On success its name becomes reusable on the
    // connection; on failure the next use queues a new preparation.
    preparing_.erase(e.sql);
    if (!error) conn_->prepared_.emplace(e.sql, e.name);
  }
  return error;
}

// `index` counts statements only, not preparations. If the entries are prepare A, run A, run B and
// the preparation fails, run A is skipped and reported as index 0 with the preparation's error; B
// is skipped too, but a failure is already recorded.
util::Result<std::optional<Pipeline::Failure>> Pipeline::ReadSegment(const util::Context& ctx) {
  if (unread_segments_ == 0) return util::Error("no pipeline segment to read");
  std::optional<Failure> failure;
  std::optional<util::Error> prepare_error;
  size_t index = 0;
  // A non-zero `unread_segments_` means that a sync entry is in the queue, so front() is never
  // called on an empty one.
  while (expect_.front().entry != Entry::kSync) {
    auto error = ReadOne(ctx, expect_.front());
    if (!error) return std::move(error).error();
    const bool is_prepare = expect_.front().entry == Entry::kPrepare;
    expect_.pop_front();
    if (is_prepare) {
      // A preparation that was itself skipped is not kept, as an earlier failure caused it.
      if (*error && *error != kSkipped) prepare_error = std::move(**error);
      continue;
    }
    if (*error && !failure) {
      // A statement skipped because its own preparation failed reports that failure.
      if (**error == kSkipped && prepare_error) {
        failure = Failure{index, std::move(*prepare_error)};
      } else {
        failure = Failure{index, std::move(**error)};
      }
    }
    // A preparation's error may be blamed only on the statement right after it.
    prepare_error.reset();
    ++index;
  }
  // The sync result has no closing null after it, so it is read directly and not through ReadOne.
  auto sync = conn_->NextResult(ctx);
  if (!sync) return std::move(sync).error();
  if (!*sync || PQresultStatus(sync->get()) != PGRES_PIPELINE_SYNC) {
    // A server that went away mid-pipeline leaves no sync point: its loss is the cause, and
    // reported as such, the work may succeed on another server.
    if (PQstatus(conn_->conn_.get()) != CONNECTION_OK) return conn_->Fail();
    conn_->broken_ = true;
    return util::Error("database pipeline lost its sync point");
  }
  expect_.pop_front();
  --unread_segments_;
  return failure;
}

util::Result<std::optional<Pipeline::Failure>> Pipeline::Sync(const util::Context& ctx) {
  // ReadSegment takes the oldest segment, so with another one unread this would return that one's
  // outcome.
  if (auto st = MarkSync(ctx); !st) return std::move(st).error();
  return ReadSegment(ctx);
}

}  // namespace geodock::pg
