#include "store/upsert_writer.hpp"

#include <algorithm>
#include <bit>
#include <functional>

#include "store/upsert_exec.hpp"

namespace geodock::store {
namespace {

// Each window runs inside a savepoint, so that a failure in it can be undone back to its start
// while the transaction keeps everything written before.
const std::string kOpenWindow = "SAVEPOINT geodock_window";
const std::string kCloseWindow = "RELEASE SAVEPOINT geodock_window";
const std::string kRewindWindow =
    "ROLLBACK TO SAVEPOINT geodock_window; RELEASE SAVEPOINT geodock_window";

}  // namespace

UpsertWriter::UpsertWriter(const util::Context& ctx, pg::Tx& tx, UploadStatement& statement,
                           const UpsertOptions& options, DeferredIndexes* deferred)
    : ctx_(ctx),
      tx_(tx),
      statement_(statement),
      srid_text_(std::to_string(statement.srid())),
      options_(options),
      deferred_(deferred),
      copying_(deferred && deferred->held_no_rows() && options.copy_into_empty &&
               options.mode == WriteMode::kPipelined) {}

util::Status UpsertWriter::Write(PendingRow row) {
  if (failed_) return *failed_;
  auto st = WriteRow(std::move(row));
  if (!st) failed_ = st.error();
  return st;
}

util::Status UpsertWriter::Flush() {
  if (failed_) return *failed_;
  auto st = FlushAll();
  if (!st) failed_ = st.error();
  return st;
}

util::Status UpsertWriter::WriteRow(PendingRow row) {
  if (options_.mode == WriteMode::kOneAtATime) {
    if (auto st = KeyInPlace(); !st) return st;
    auto st = WriteNow(row);
    if (st) ++written_;
    return st;
  }
  if (copying_) {
    if (id_hashes_.insert(std::hash<std::string_view>{}(row.id)).second) {
      copy_bytes_ += row.raw_bytes;
      // Room for a window at once: growing would move every row gathered so far.
      if (copy_rows_.empty()) copy_rows_.reserve(std::min<size_t>(options_.window, 1024));
      copy_rows_.push_back(std::move(row));
      bulk_.Gather(statement_, copy_rows_.back());
      if (copy_rows_.size() < std::max<size_t>(options_.window, 1) &&
          copy_bytes_ < options_.window_bytes) {
        return util::Ok();
      }
      return CopyGathered(true);
    }
    // A repeated id is an update: the statements take it and every row after it.
    if (auto st = CopyGathered(); !st) return st;
    if (auto st = SettleCopy(); !st) return st;
    copying_ = false;
    id_hashes_ = {};
  }
  queued_.push_back({std::move(row), Send::kBatched, {}});
  return Drain();
}

util::Status UpsertWriter::CopyGathered(bool full_window) {
  std::vector<PendingRow> rows = std::move(copy_rows_);
  copy_rows_.clear();
  copy_bytes_ = 0;
  if (rows.empty()) return SettleCopy();
  if (!copy_chosen_ && statement_.prop_cols().size() < options_.copy_from_columns) {
    // Narrow rows go by the statements. The first full window decides for the rest of the
    // upload; rows settled before it (a schema change flushes them) decide nothing, since the
    // columns of a sparse upload arrive with its first rows. FlushAll settles them before any
    // COPY can follow.
    if (full_window) {
      copying_ = false;
      id_hashes_ = {};
    }
    bulk_.DropGathered();
    if (auto st = SettleCopy(); !st) return st;
    for (PendingRow& row : rows) queued_.push_back({std::move(row), Send::kBatched, {}});
    return Drain();
  }
  if (full_window) copy_chosen_ = true;
  // These rows are encoded while the previous window still loads, unless reading the table
  // first needs the connection.
  std::optional<bool> prepared;
  if (!bulk_.NeedsCheck(statement_)) {
    auto ready = bulk_.Prepare(ctx_, tx_, statement_, rows);
    if (!ready) return std::move(ready).error();
    prepared = *ready;
  }
  if (auto st = SettleCopy(); !st) return st;
  // Settling may have sent rows through the statements, whose type fallback changes them.
  if (!prepared || (*prepared && !bulk_.PreparedFor(statement_))) {
    auto ready = bulk_.Prepare(ctx_, tx_, statement_, rows);
    if (!ready) return std::move(ready).error();
    prepared = *ready;
  }
  if (!*prepared) {
    for (PendingRow& row : rows) queued_.push_back({std::move(row), Send::kBatched, {}});
    return FlushStatements();
  }
  if (auto st = bulk_.Send(ctx_, tx_, statement_); !st) return st;
  copy_in_flight_ = std::move(rows);
  return util::Ok();
}

util::Status UpsertWriter::SettleCopy() {
  if (!bulk_.in_flight()) return util::Ok();
  std::vector<PendingRow> rows = std::move(copy_in_flight_);
  copy_in_flight_.clear();
  auto copied = bulk_.Finish(ctx_, tx_);
  if (!copied) return std::move(copied).error();
  if (*copied) {
    written_ += static_cast<int64_t>(rows.size());
    return util::Ok();
  }
  for (PendingRow& row : rows) queued_.push_back({std::move(row), Send::kBatched, {}});
  return FlushStatements();
}

util::Status UpsertWriter::FlushAll() {
  if (auto st = CopyGathered(); !st) return st;
  if (auto st = SettleCopy(); !st) return st;
  return FlushStatements();
}

util::Status UpsertWriter::FlushStatements() {
  for (;;) {
    if (auto st = Drain(); !st) return st;
    if (windows_.empty()) break;
    if (auto st = SettleAll(); !st) return st;
  }
  pipe_.reset();  // nothing is in flight: leaves pipeline mode
  return util::Ok();
}

util::Status UpsertWriter::WriteNow(const PendingRow& row) {
  auto args = statement_.Args(row.id, row.geometry(), row.props);
  if (!args) return std::move(args).error();
  return execUpsertWithFallback(ctx_, tx_, statement_, row, *args);
}

util::Status UpsertWriter::KeyInPlace() {
  if (!deferred_) return util::Ok();
  return deferred_->RestoreKey(ctx_, tx_);
}

util::Status UpsertWriter::Drain() {
  if (queued_.empty()) return util::Ok();
  // No statement has been sent before the key is back: no pipeline is open yet.
  if (auto st = KeyInPlace(); !st) return st;
  while (!queued_.empty()) {
    QueuedRow& next = queued_.front();
    if (next.send == Send::kWithFallback) {
      // The plain algorithm starts from the state every earlier row has left.
      if (!windows_.empty()) {
        if (auto st = SettleAll(); !st) return st;
        continue;
      }
      pipe_.reset();
      QueuedRow row = std::move(queued_.front());
      queued_.pop_front();
      if (auto st = WriteNow(row.row); !st) return st;
      ++written_;
      continue;
    }
    auto params = sql::RowParams::Encode(next.row.id, next.row.geometry(), next.row.props,
                                         statement_.prop_cols(), statement_.types());
    if (!params) {
      // A row in flight may still fail and change the statement state through the fallback;
      // only after it is settled is this row's failure its own.
      if (!windows_.empty()) {
        if (auto st = SettleAll(); !st) return st;
        continue;
      }
      return std::move(params).error();
    }
    next.params = std::move(*params);
    QueuedRow row = std::move(queued_.front());
    queued_.pop_front();
    if (auto st = Place(std::move(row)); !st) return st;
  }
  return util::Ok();
}

util::Status UpsertWriter::Place(QueuedRow queued) {
  if (windows_.empty() || windows_.back().closed) {
    if (auto st = OpenWindow(); !st) return st;
  }
  Window& w = windows_.back();
  const bool alone = queued.send == Send::kAlone;
  if ((alone || gathered_ids_.contains(queued.row.id)) && !gathered_ids_.empty()) {
    // One statement cannot touch a row twice, and a row sent alone stands apart.
    if (auto st = SendGathered(w); !st) return st;
  }
  w.bytes += queued.row.raw_bytes;
  w.rows.push_back(std::move(queued));
  gathered_ids_.insert(w.rows.back().row.id);
  const size_t gathered = w.rows.size() - (w.ends.empty() ? 0 : w.ends.back());
  if (alone || gathered >= RowsPerStatement()) {
    if (auto st = SendGathered(w); !st) return st;
  }
  if (w.rows.size() >= std::max<size_t>(options_.window, 1) || w.bytes >= options_.window_bytes) {
    if (auto st = CloseWindow(w); !st) return st;
    // One window may stay in flight while the next one is written.
    while (windows_.size() > 1) {
      if (auto st = SettleOldest(); !st) return st;
    }
  }
  return util::Ok();
}

util::Status UpsertWriter::OpenWindow() {
  if (!pipe_) {
    auto pipe = pg::Pipeline::Enter(tx_.conn());
    if (!pipe) return std::move(pipe).error();
    pipe_.emplace(std::move(*pipe));
  }
  windows_.emplace_back();
  return pipe_->Send(ctx_, kOpenWindow, {});
}

util::Status UpsertWriter::SendGathered(Window& w) {
  gathered_ids_.clear();
  if (ByArrays()) return SendArrays(w);
  const size_t per_statement = RowsPerStatement();
  size_t from = w.ends.empty() ? 0 : w.ends.back();
  while (from < w.rows.size()) {
    // A full statement, or else the largest power of two that fits: partial statements come in
    // a few sizes only, each prepared once.
    size_t n = w.rows.size() - from;
    if (n < per_statement) n = std::bit_floor(n);
    values_.clear();
    for (size_t i = from; i < from + n; ++i) {
      const QueuedRow& q = w.rows[i];
      if (n == 1) {
        q.params.AppendValues(q.row.id, q.row.geometry(), srid_text_, values_);
      } else {
        q.params.AppendBatchValues(q.row.id, q.row.geometry(), srid_text_, values_);
      }
    }
    if (auto st = pipe_->SendPrepared(ctx_, statement_.RowsSQL(n), values_.data(),
                                      static_cast<int>(values_.size()));
        !st) {
      return st;
    }
    from += n;
    w.ends.push_back(from);
  }
  return util::Ok();
}

util::Status UpsertWriter::SendArrays(Window& w) {
  const size_t from = w.ends.empty() ? 0 : w.ends.back();
  const size_t n = w.rows.size() - from;
  if (n == 0) return util::Ok();
  values_.clear();
  const std::string* sql = &statement_.sql();
  if (n == 1) {
    const QueuedRow& q = w.rows[from];
    q.params.AppendValues(q.row.id, q.row.geometry(), srid_text_, values_);
  } else {
    arrays_.Clear(statement_.prop_cols().size());
    for (size_t i = from; i < w.rows.size(); ++i) {
      const QueuedRow& q = w.rows[i];
      arrays_.Add(q.row.id, q.row.geometry(), q.params);
    }
    arrays_.AppendValues(srid_text_, values_);
    sql = &statement_.BatchSQL();
  }
  if (auto st = pipe_->SendPrepared(ctx_, *sql, values_.data(), static_cast<int>(values_.size()));
      !st) {
    return st;
  }
  w.ends.push_back(w.rows.size());
  return util::Ok();
}

util::Status UpsertWriter::CloseWindow(Window& w) {
  if (auto st = SendGathered(w); !st) return st;
  if (auto st = pipe_->Send(ctx_, kCloseWindow, {}); !st) return st;
  w.closed = true;
  return pipe_->MarkSync(ctx_);
}

util::Status UpsertWriter::SettleAll() {
  if (!windows_.empty() && !windows_.back().closed) {
    if (auto st = CloseWindow(windows_.back()); !st) return st;
  }
  while (!windows_.empty()) {
    if (auto st = SettleOldest(); !st) return st;
  }
  return util::Ok();
}

util::Status UpsertWriter::SettleOldest() {
  auto failure = pipe_->ReadSegment(ctx_);
  if (!failure) return std::move(failure).error();
  Window w = std::move(windows_.front());
  windows_.pop_front();
  if (!failure->has_value()) {
    written_ += static_cast<int64_t>(w.rows.size());
    return util::Ok();
  }

  // Statement 0 opened the window, 1..m sent its rows, m + 1 closed it.
  const size_t index = (*failure)->index;
  util::Error error = std::move((*failure)->error);
  const bool in_rows = index >= 1 && index <= w.ends.size();
  const size_t from = !in_rows || index == 1 ? 0 : w.ends[index - 2];
  const size_t to = in_rows ? w.ends[index - 1] : 0;
  const bool single = to - from == 1;
  if (!in_rows || (single && !isTypeCastProblem(error)) || tx_.conn().Broken()) {
    // As the plain algorithm ends: the rows before the failed statement stand, the rest is
    // never tried. A lost connection ends the upload wherever it happens.
    written_ += static_cast<int64_t>(from);
    if (Discard()) pipe_.reset();
    return error;
  }

  // Undo the window and everything after it, then queue its rows again: the rows of the failed
  // statement one per statement, or a single row for the plain algorithm with its fallback.
  std::deque<QueuedRow> again = std::move(w.rows);
  for (size_t i = from; i < to; ++i) again[i].send = single ? Send::kWithFallback : Send::kAlone;
  for (Window& later : windows_) {
    for (QueuedRow& q : later.rows) again.push_back(std::move(q));
  }
  if (auto st = Discard(); !st) return st;
  pipe_.reset();
  if (auto st = tx_.conn().Exec(ctx_, kRewindWindow); !st) return st;
  queued_.insert(queued_.begin(), std::make_move_iterator(again.begin()),
                 std::make_move_iterator(again.end()));
  return util::Ok();
}

util::Status UpsertWriter::Discard() {
  gathered_ids_.clear();
  std::optional<util::Error> first;
  if (!windows_.empty() && !windows_.back().closed) {
    if (auto st = pipe_->MarkSync(ctx_); !st) first = st.error();
    windows_.back().closed = true;
  }
  windows_.clear();
  // Everything after a failure in a transaction fails too; only the reading matters.
  while (!first && pipe_ && pipe_->unread_segments() > 0) {
    if (auto read = pipe_->ReadSegment(ctx_); !read) first = std::move(read).error();
  }
  if (first) return *first;
  return util::Ok();
}

size_t UpsertWriter::RowsPerStatement() const {
  if (ByArrays()) return std::max<size_t>(options_.batch, 1);
  return std::clamp<size_t>(options_.batch, 1, statement_.max_rows());
}

bool UpsertWriter::ByArrays() const {
  return statement_.prop_cols().size() >= options_.arrays_from_columns;
}

}  // namespace geodock::store
