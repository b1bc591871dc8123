// The write loop of an upload: rows go to the upsert statement either one at a time (each
// attempt awaited, the plain algorithm) or in multi-row statements, prepared and pipelined in
// windows, or by COPY into a layer empty at the start (BulkCopy), with the same outcome. Owned by
// the upload session for the span of its transaction.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "pg/pipeline.hpp"
#include "pg/tx.hpp"
#include "sql/row_arrays.hpp"
#include "sql/row_params.hpp"
#include "store/bulk_copy.hpp"
#include "store/deferred_indexes.hpp"
#include "store/pending_row.hpp"
#include "store/upload_statement.hpp"
#include "store/upsert_options.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

class UpsertWriter {
 public:
  // Rows are written with `statement` as it stands when they are sent; a type fallback changes
  // it. `ctx`, `tx` and `statement` outlive the writer, and so does `deferred` when given: the
  // indexes the upload set aside. When they say the layer held no rows as the transaction began
  // (no other transaction can write it then), rows may go by COPY (UpsertOptions::
  // copy_into_empty); a primary key set aside is restored before the first statement.
  UpsertWriter(const util::Context& ctx, pg::Tx& tx, UploadStatement& statement,
               const UpsertOptions& options, DeferredIndexes* deferred = nullptr);

  // Writes `row`, or queues it behind rows still in flight. An error belongs either to this row
  // or to an earlier queued one; written() then counts the rows before the failed one. Rows are
  // written with the statement state current when they are sent. A statement of several rows
  // that fails is undone with its window and its rows are sent again one per statement; a
  // single row's type problem rewinds to just before that row, which is then written by the
  // plain algorithm (attempt, fallback, one more attempt), and the rows after it are sent again.
  util::Status Write(PendingRow row);

  // Settles every queued row and leaves pipeline mode. Call before changing the schema or the
  // statement, before reporting an error of the upload's own, and before commit.
  util::Status Flush();
  // After Write or Flush failed, both return that first error again and send nothing: a later
  // failure of the spoilt transaction (its connection gone) must not replace the cause.

  // Rows confirmed written, in order.
  int64_t written() const { return written_; }

 private:
  // How a row is to be sent.
  enum class Send {
    kBatched,      // in a statement with the rows around it
    kAlone,        // in a statement of its own (its multi-row statement failed)
    kWithFallback  // by the plain algorithm, once every row before it has settled
  };
  struct QueuedRow {
    PendingRow row;
    Send send = Send::kBatched;
    sql::RowParams params;  // encoded when the row is placed in a window
  };
  // Rows sent inside one savepoint and ended by a sync point once closed. Its statements are
  // the savepoint, one per entry of `ends` (rows [ends[i-1], ends[i])), and, once closed, the
  // release. Rows past ends.back() form the statement being gathered.
  struct Window {
    std::deque<QueuedRow> rows;  // a deque: ids in the gathered statement are viewed in place
    std::vector<size_t> ends;
    size_t bytes = 0;
    bool closed = false;
  };

  util::Status WriteRow(PendingRow row);
  util::Status FlushAll();
  // Writes the rows gathered for COPY, through the statements when BulkCopy declines them or
  // they are narrow (copy_from_columns). `full_window`: a window filled, rather than a flush or
  // a repeated id; the first such window decides between COPY and the statements for good.
  util::Status CopyGathered(bool full_window = false);
  // Waits for the COPY in flight, if any; when it failed, writes its rows through the
  // statements.
  util::Status SettleCopy();
  // Writes every queued row through the statements, settles them and leaves pipeline mode.
  util::Status FlushStatements();
  util::Status WriteNow(const PendingRow& row);
  // Restores the primary key set aside, if any: every statement names it.
  util::Status KeyInPlace();
  // Places the queued rows one by one until none is left or one fails.
  util::Status Drain();
  // Adds an encoded row to the open window; sends statements and closes the window when full.
  util::Status Place(QueuedRow queued);
  util::Status OpenWindow();
  // Sends the rows gathered in the open window as one or more statements.
  util::Status SendGathered(Window& w);
  // The same as one statement of buildUpsertArraysSQL (of buildUpsertSQL for a single row).
  util::Status SendArrays(Window& w);
  // True when the statement's columns are many enough for arrays (UpsertOptions).
  bool ByArrays() const;
  util::Status CloseWindow(Window& w);
  // Reads the oldest window's results. On a failure that can be retried, undoes every window,
  // queues their rows again (in front of the rows not yet placed) and returns success.
  util::Status SettleOldest();
  // Closes the open window and settles every window, or stops after one was undone.
  util::Status SettleAll();
  // Reads and discards the results of every window in flight (after a failure in the oldest).
  util::Status Discard();
  // Rows of one statement at most: the batch option, within the VALUES statement's limit.
  size_t RowsPerStatement() const;

  const util::Context& ctx_;
  pg::Tx& tx_;
  UploadStatement& statement_;
  const std::string srid_text_;
  const UpsertOptions options_;
  DeferredIndexes* const deferred_;

  std::optional<util::Error> failed_;
  std::optional<pg::Pipeline> pipe_;
  std::deque<QueuedRow> queued_;  // not yet placed, in order
  std::deque<Window> windows_;    // in flight, oldest first; only the last one may be open
  std::unordered_set<std::string_view> gathered_ids_;
  sql::RowArrays arrays_;            // the values of the statement being sent, by column
  std::vector<const char*> values_;  // parameter pointers of the statement being sent
  int64_t written_ = 0;

  // The COPY path, while it lasts: every id handed to the writer so far, by its hash (two ids
  // of one hash only make the second look repeated, which hands the rest of the upload to the
  // statements: the same outcome, slower), and the rows gathered for the next COPY (settled
  // before any row goes through the statements).
  bool copying_ = false;
  bool copy_chosen_ = false;  // the first full window was wide enough (copy_from_columns)
  BulkCopy bulk_;
  std::unordered_set<uint64_t> id_hashes_;
  std::vector<PendingRow> copy_rows_;
  size_t copy_bytes_ = 0;
  std::vector<PendingRow> copy_in_flight_;  // the rows of the COPY bulk_ has in flight
};

}  // namespace geodock::store
