// The steps of one upload that the upsert drivers share: the layer table ensured, the
// transaction opened, the columns and the id column's unique index ensured, the statement and
// the writer set up, each feature turned into a row and written, and the end (settle, then
// commit or report). Owned by one driver call; internal to the drivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/feature.hpp"
#include "feature/typing.hpp"
#include "pg/pool.hpp"
#include "pg/tx.hpp"
#include "store/deferred_indexes.hpp"
#include "store/drivers.hpp"
#include "store/pending_row.hpp"
#include "store/schema.hpp"
#include "store/upload_retry.hpp"
#include "store/upload_statement.hpp"
#include "store/upload_tx.hpp"
#include "store/upsert_writer.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// When an upload learns the column types of its features.
enum class Typing {
  kUpFront,          // all of them before the transaction opens
  kAsFeaturesArrive  // feature by feature: the schema evolves as new columns and types arrive
};

struct UploadRequest {
  std::string_view layer = {};     // normalised by the caller
  int64_t srid = 0;                // stamped on every geometry
  std::string_view id_field = {};  // the requested id property of a collection upload, or empty
  Typing typing = Typing::kUpFront;
  UpsertOptions options = {};
  // When the layer is empty as the upload begins, its spatial index, and its primary key when
  // rows may go by COPY, are built once at the end (DeferredIndexes). For uploads of many
  // features; a single one gains nothing from it.
  bool index_after_load = false;
};

class UploadSession {
 public:
  // `ctx` outlives the session.
  UploadSession(const util::Context& ctx, const UploadRequest& request);
  UploadSession(const UploadSession&) = delete;
  UploadSession& operator=(const UploadSession&) = delete;

  // EnsureLayer of the request's layer, on the pool outside any transaction.
  util::Status EnsureTable(pg::Pool& db);

  // Opens the transaction under `lock` (when the index is to be built after the load and the
  // layer looks empty, sets the index aside first). Then, with "text" for the requested id column
  // (normalizeRequestedIDCol of the id field) unless `col_types` types it: adds and widens the
  // columns (SchemaEvolution), creates the id column's unique index when there is one, and
  // readies the statement and the writer. Fails with the first step's error, unchanged; the
  // transaction is rolled back when the session ends uncommitted.
  util::Status Begin(pg::Pool& db, TableLock lock, feature::ColTypes col_types);

  // Begin in two steps, for an edit that reads the stored row before it knows the columns:
  // Open opens the transaction (and sets the index aside), Prepare does the rest. Between them
  // tx() may run the edit's own statements.
  util::Status Open(pg::Pool& db, TableLock lock);
  util::Status Prepare(feature::ColTypes col_types);
  pg::Tx& tx() { return *tx_; }
  // Before Prepare: stamps `srid` on every geometry instead of the request's, for an edit that
  // keeps a stored geometry in the SRID it has.
  void StampSRID(int64_t srid) { srid_ = srid; }

  // Writes a feature of a collection under its resolved row id. Fails with "feature missing
  // geometry", propsToMap's error, "could not resolve id", or WriteRow's error. The first form
  // leaves the geometry where it is: `f` stays unchanged until Finish. The second takes it over.
  // The third copies it into the row while the row is in flight.
  util::Status WriteFeature(const feature::Feature& f);
  util::Status WriteFeature(feature::Feature&& f);
  util::Status WriteFeature(const feature::FeatureView& f);

  // Writes `row` (UpsertWriter::Write). Under Typing::kAsFeaturesArrive, when the row's types
  // would change the statement, the rows in flight settle first, then the columns are added and
  // widened; the error of either is returned. When pipelined, a row that only adds columns the
  // table lacks is held instead, with the rows after it while they do the same (a window's worth at
  // most): their columns are then added together, and they are written with one statement text. The
  // outcome, errors and counts included, is that of writing each row in turn.
  util::Status WriteRow(PendingRow row);

  // Ends the upload after Begin: the rows in flight settle, then, when `outcome` is a success,
  // an index set aside is built, the layer's version is bumped and the transaction commits. The
  // count is the number of rows written; the status the first of the settling's error, `outcome`'s,
  // the index build's and the commit's.
  UpsertCount Finish(util::Status outcome = util::Ok());

 private:
  // Writes `row` after the rows before it: settles them and changes the schema first when the
  // row's types change the statement.
  util::Status WriteInTurn(PendingRow row);
  // True when merging `props` into `col_types` changes no column's type and adds only columns
  // of valid names that the table certainly lacks (SchemaEvolution::Lacks).
  bool OnlyAddsMissingColumns(const feature::ColTypes& col_types, const json::Map& props) const;
  void Hold(PendingRow row);
  // Settles the rows in flight, adds the held rows' columns (inside a savepoint: when a change
  // fails, it is undone and the rows are written in turn, to fail where that would), merges
  // them and writes them. Rows that no longer only add missing columns once the rows before
  // have settled, and those after them, go through WriteRow again.
  util::Status WriteHeld();
  // WriteHeld for rows [begin, end) of `rows`; when adding their columns fails, the two halves
  // are taken in turn, and a single row by WriteInTurn.
  util::Status WriteGroup(std::vector<PendingRow>& rows, size_t begin, size_t end);
  // Adds a written feature to the progress count, when there is one; returns `written`.
  util::Status CountFeature(util::Status written);
  // The row of a collection feature, its geometry left to the caller.
  util::Result<PendingRow> FeatureRow(const std::optional<json::Value>& feature_id,
                                      std::string_view geometry, std::string_view properties) const;

  const util::Context& ctx_;
  const std::string layer_;
  int64_t srid_;
  const std::string id_field_;
  const std::string id_col_;
  const Typing typing_;
  const UpsertOptions options_;
  const bool index_after_load_;
  DeferredIndexes deferred_indexes_;
  SchemaEvolution schema_;  // of tx_
  // Destroyed in reverse: the writer leaves pipeline mode before the transaction rolls back.
  std::optional<pg::Tx> tx_;
  std::optional<UploadStatement> statement_;
  std::optional<UpsertWriter> writer_;
  // Rows held back while they only add missing columns, in order, and the statement's types
  // merged with theirs.
  std::vector<PendingRow> held_;
  feature::ColTypes held_types_;
  size_t held_bytes_ = 0;
};

}  // namespace geodock::store
