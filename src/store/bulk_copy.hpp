// The bulk path of an upload into a layer that held no rows as it began: a window of rows whose
// ids are all new goes to the table by one COPY inside the window's savepoint instead of upserts.
// One COPY may load while the caller gathers the next window, so that the service's work and
// the database's overlap. Owned by the upload writer, which writes a window through its
// statements whenever this path declines it or its COPY fails, so that errors, counts and the
// type fallback stay theirs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pg/tx.hpp"
#include "sql/row_params.hpp"
#include "store/pending_row.hpp"
#include "store/upload_statement.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

class BulkCopy {
 public:
  // Encodes `row` for the next COPY as `statement` now stands, while its values are still in
  // the processor's caches (encoded a window later, walking each row's properties again cost
  // more than the COPY saved), into one buffer of the window: freeing many small pieces per row
  // at once made the allocator merge its free lists over and over.
  void Gather(const UploadStatement& statement, const PendingRow& row);
  // Forgets the rows gathered since the last Prepare (the writer sends them otherwise).
  void DropGathered();

  // Whether Prepare must read the table first (the statement's columns or types changed since
  // the last check), which needs the connection free of a COPY in flight.
  bool NeedsCheck(const UploadStatement& statement) const;

  // Makes the COPY of `rows`, the rows gathered since the last Prepare, in order (none of their
  // ids in the table), as `statement` now stands; rows gathered while it stood otherwise (a type
  // fallback came between) are encoded again. False when they cannot go by COPY as the
  // statement would bind them (a geometry the database must parse, a value that fails to
  // encode or whose binary form might differ from what the statement's cast makes of it, an
  // SRID the geometry input would change) or when a column of the table differs from the
  // statement's cast (type, rules, triggers). Fails only when the connection or the context
  // fails.
  util::Result<bool> Prepare(const util::Context& ctx, pg::Tx& tx, const UploadStatement& statement,
                             const std::vector<PendingRow>& rows);
  // Whether the prepared COPY was made with the statement as it stands now.
  bool PreparedFor(const UploadStatement& statement) const;

  // Sends the prepared COPY with its savepoint and release as one message, without waiting for
  // the outcome; Finish reads it, and nothing else may use the connection before.
  util::Status Send(const util::Context& ctx, pg::Tx& tx, const UploadStatement& statement);
  // The outcome of the COPY sent: true when every row was written; false when the COPY failed
  // and the savepoint was rolled back, so that nothing was. Fails only when the connection or
  // the context fails.
  util::Result<bool> Finish(const util::Context& ctx, pg::Tx& tx);
  bool in_flight() const { return in_flight_; }

 private:
  // Whether the table takes COPY's values as the statement's casts would make them, read once
  // per column list and types; fills omittable_.
  util::Result<bool> TableMatches(const util::Context& ctx, pg::Tx& tx,
                                  const UploadStatement& statement);
  // Whether the rows were gathered with the statement's columns and types as they stand.
  bool GatheredFor(const UploadStatement& statement) const;
  // Drops the data gathered or prepared; false.
  bool Decline();
  // Makes the COPY's data of the gathered rows into data_, naming the columns in cols_.
  void Assemble();
  size_t CopyStagedField(size_t at, std::string& out) const;

  // The statement's columns and types last checked against the table, and the outcome.
  std::vector<std::string> checked_cols_;
  std::vector<std::string> checked_types_;
  bool matches_ = false;
  bool checked_ = false;
  // Per column of checked_cols_: whether a COPY may leave it out when no row holds it (no
  // default, not generated: it is NULL either way).
  std::vector<bool> omittable_;

  // The rows gathered for the next COPY: their count, whether one could not go by COPY, the
  // statement's columns and types they were encoded with, and which columns any of them holds.
  // Each row is staged as its id's and geometry's fields, then its values with their columns;
  // the COPY's data is assembled from them once the columns it names are known.
  size_t gathered_ = 0;
  bool gathered_refused_ = false;
  std::vector<std::string> gathered_cols_;
  std::vector<std::string> gathered_types_;
  std::vector<bool> named_;
  std::string staged_;
  sql::RowParams scratch_;      // one row's values, its buffers reused row after row
  std::vector<uint32_t> cols_;  // the columns the prepared COPY names
  std::string data_;            // the prepared COPY's data, in COPY's binary form
  bool prepared_ = false;
  bool in_flight_ = false;
  // The error of a COPY sent whose statements failed before it began, for Finish to return.
  std::optional<util::Error> failed_start_;
};

}  // namespace geodock::store
