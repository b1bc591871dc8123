#include "lib/upsert_writer.hpp"

#include "lib/upsert_exec.hpp"
#include "lib/upsert_statement.hpp"

namespace geodock::lib {
namespace {

// Each window runs inside a savepoint, so that a failure in it can be undone back to its start
// while the transaction keeps everything written before.
const std::string kOpenWindow = "SAVEPOINT geodock_window";
const std::string kCloseWindow = "RELEASE SAVEPOINT geodock_window";
const std::string kRewindWindow =
    "ROLLBACK TO SAVEPOINT geodock_window; RELEASE SAVEPOINT geodock_window";

}  // namespace

UpsertWriter::UpsertWriter(const util::Context& ctx, pg::Tx& tx, std::string layer, int srid,
                           ColTypes& col_types, std::vector<std::string>& prop_cols,
                           std::string& upsert_sql, const UpsertOptions& options)
    : ctx_(ctx),
      tx_(tx),
      layer_(std::move(layer)),
      srid_(srid),
      col_types_(col_types),
      prop_cols_(prop_cols),
      upsert_sql_(upsert_sql),
      options_(options) {}

util::Status UpsertWriter::Write(PendingRow row) {
  if (failed_) return *failed_;
  auto st = WriteRow(std::move(row));
  if (!st) failed_ = st.error();
  return st;
}

util::Status UpsertWriter::WriteRow(PendingRow row) {
  if (options_.mode == WriteMode::kOneAtATime) {
    auto st = WriteNow(row);
    if (st) ++written_;
    return st;
  }
  auto sent = Send(row);
  // On a lost connection nothing in flight can settle any more; the send's error is the cause.
  if (!sent && tx_.conn().Broken()) return sent;
  if (!sent && !window_.empty()) {
    // A row in flight may still fail and change the statement state through the fallback;
    // only after it is settled is this row's failure its own.
    if (auto st = Flush(); !st) return st;
    sent = Send(row);
  }
  if (!sent) {
    if (auto st = Flush(); !st) return st;  // closes the window this row may have opened
    return sent;
  }
  window_bytes_ += row.raw_bytes;
  window_.push_back(std::move(row));
  if (window_.size() >= options_.window || window_bytes_ >= options_.window_bytes) {
    return Settle();
  }
  return util::Ok();
}

util::Status UpsertWriter::Flush() {
  if (failed_) return *failed_;
  while (pipe_) {
    if (auto st = Settle(); !st) {
      failed_ = st.error();
      return st;
    }
  }
  return util::Ok();
}

util::Status UpsertWriter::WriteNow(const PendingRow& row) {
  auto args = buildUpsertArgs(row.id, row.geom, srid_, prop_cols_, row.props, col_types_);
  if (!args) return std::move(args).error();
  return execUpsertWithFallback(ctx_, tx_, layer_, upsert_sql_, row.id, row.geom, srid_, prop_cols_,
                                row.props, col_types_, *args);
}

util::Status UpsertWriter::OpenWindow() {
  auto pipe = pg::Pipeline::Enter(tx_.conn());
  if (!pipe) return std::move(pipe).error();
  pipe_.emplace(std::move(*pipe));
  return pipe_->Send(ctx_, kOpenWindow, {});
}

util::Status UpsertWriter::Send(const PendingRow& row) {
  auto args = buildUpsertArgs(row.id, row.geom, srid_, prop_cols_, row.props, col_types_);
  if (!args) return std::move(args).error();
  if (!pipe_) {
    if (auto st = OpenWindow(); !st) return st;
  }
  return pipe_->SendPrepared(ctx_, upsert_sql_, ToParams(*args));
}

util::Status UpsertWriter::Settle() {
  if (!pipe_) return util::Ok();
  if (auto st = pipe_->Send(ctx_, kCloseWindow, {}); !st) return st;
  auto failure = pipe_->Sync(ctx_);
  if (!failure) return std::move(failure).error();
  pipe_.reset();
  std::vector<PendingRow> rows = std::move(window_);
  window_.clear();
  window_bytes_ = 0;
  if (!failure->has_value()) {
    written_ += static_cast<int64_t>(rows.size());
    return util::Ok();
  }

  // Statement 0 opened the window, 1..n are the rows, n + 1 closed it.
  const size_t index = (*failure)->index;
  util::Error error = std::move((*failure)->error);
  if (index == 0 || index > rows.size()) return error;
  const size_t k = index - 1;
  if (!isTypeCastProblem(error)) {
    written_ += static_cast<int64_t>(k);
    return error;
  }

  // Back to the state before row k: undo the window, write the rows before k again.
  if (auto st = tx_.conn().Exec(ctx_, kRewindWindow); !st) return st;
  for (size_t i = 0; i < k; ++i) {
    if (auto st = Write(std::move(rows[i])); !st) return st;
  }
  if (auto st = Flush(); !st) return st;
  // Row k as the one-at-a-time algorithm writes it: attempt, fallback, one more attempt.
  if (auto st = WriteNow(rows[k]); !st) return st;
  ++written_;
  for (size_t i = k + 1; i < rows.size(); ++i) {
    if (auto st = Write(std::move(rows[i])); !st) return st;
  }
  return util::Ok();
}

}  // namespace geodock::lib
