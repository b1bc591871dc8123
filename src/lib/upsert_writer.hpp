// The write loop of an upload: rows go to the upsert statement either one at a time (each
// attempt awaited, the plain algorithm) or prepared and pipelined in windows, with the same
// outcome. Owned by one upsert driver for the span of its transaction.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/value.hpp"
#include "lib/typing.hpp"
#include "pg/pipeline.hpp"
#include "pg/tx.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::lib {

enum class WriteMode {
  kPipelined,  // prepared once per connection, sent in windows without awaiting each row
  kOneAtATime  // each row sent and awaited in turn; kept to check the pipelined path against
};

struct UpsertOptions {
  WriteMode mode = WriteMode::kPipelined;
  // Rows in flight at most; also how far back a failure rewinds.
  size_t window = 256;
  // Bytes of rows in flight at most (as received), so that a window of large features stays
  // within the memory that one streamed upload may use.
  size_t window_bytes = 8 << 20;
};

// One feature ready to be written.
struct PendingRow {
  std::string id;
  std::string geom;
  json::Map props;       // normalised
  size_t raw_bytes = 0;  // the feature's geometry and properties as received
};

class UpsertWriter {
 public:
  // The statement state belongs to the driver: `col_types`, `prop_cols` and `upsert_sql` are
  // read for every row and changed in place by a type fallback. `ctx` and `tx` outlive the
  // writer.
  UpsertWriter(const util::Context& ctx, pg::Tx& tx, std::string layer, int srid,
               ColTypes& col_types, std::vector<std::string>& prop_cols, std::string& upsert_sql,
               const UpsertOptions& options);

  // Writes `row`, or queues it behind rows still in flight. An error belongs either to this row
  // or to an earlier queued one; written() then counts the rows before the failed one. Rows are
  // written with the statement state current when they are sent; a fallback at row k rewinds
  // the transaction to just before k, runs the fallback, and sends k and later rows again.
  util::Status Write(PendingRow row);

  // Settles every queued row. Call before changing the schema or the statement state, before
  // reporting an error of the driver's own, and before commit.
  util::Status Flush();
  // After Write or Flush failed, both return that first error again and send nothing: a later
  // failure of the spoilt transaction (its connection gone) must not replace the cause.

  // Rows confirmed written, in order.
  int64_t written() const { return written_; }

 private:
  util::Status WriteRow(PendingRow row);
  util::Status WriteNow(const PendingRow& row);
  // Builds the row's values and queues it, opening a window when none is open.
  util::Status Send(const PendingRow& row);
  // Ends the open window and reads its results; on a type problem at row k, rewinds to the
  // window's start, writes the rows before k again, k itself one at a time with the fallback,
  // and queues the rows after it.
  util::Status Settle();
  util::Status OpenWindow();

  const util::Context& ctx_;
  pg::Tx& tx_;
  const std::string layer_;
  const int srid_;
  ColTypes& col_types_;
  std::vector<std::string>& prop_cols_;
  std::string& upsert_sql_;
  const UpsertOptions options_;

  std::optional<util::Error> failed_;
  std::optional<pg::Pipeline> pipe_;
  std::vector<PendingRow> window_;  // sent, not yet confirmed
  size_t window_bytes_ = 0;
  int64_t written_ = 0;
};

}  // namespace geodock::lib
