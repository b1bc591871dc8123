// The bulk path of an upload into a layer that held no rows as it began: a window of rows whose
// ids are all new goes to the table by one COPY inside the window's savepoint instead of upserts.
// Owned by the upload writer, which writes a window through its statements whenever this path
// declines it or its COPY fails, so that errors, counts and the type fallback stay theirs.
#pragma once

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
  // Writes `rows` (none of their ids in the table) as `statement`, as it stands, would write
  // them: SAVEPOINT, COPY and RELEASE sent as one message. True when every row is written.
  // False when nothing is: when a row's values cannot go by COPY as the statement would bind
  // them (a geometry the database must parse, a value that fails to encode, an SRID the
  // geometry input would change), when a column of the table differs from the statement's cast
  // (type, rules, triggers), or when the COPY failed and the savepoint was rolled back. Fails
  // only when the connection or the context fails.
  util::Result<bool> Write(const util::Context& ctx, pg::Tx& tx, const UploadStatement& statement,
                           const std::vector<PendingRow>& rows);

 private:
  // Whether the table takes COPY's values as the statement's casts would make them, read once
  // per column list and types; fills omittable_.
  util::Result<bool> TableMatches(const util::Context& ctx, pg::Tx& tx,
                                  const UploadStatement& statement);
  // Makes the rows' COPY text into data_ and the columns it names into cols_. False when a row
  // cannot go by COPY.
  bool Encode(const UploadStatement& statement, const std::vector<PendingRow>& rows);

  // The statement's columns and types last checked against the table, and the outcome.
  std::vector<std::string> checked_cols_;
  std::vector<std::string> checked_types_;
  bool matches_ = false;
  bool checked_ = false;
  // Per column of checked_cols_: whether a COPY may leave it out when no row holds it (no
  // default, not generated: it is NULL either way).
  std::vector<bool> omittable_;

  std::vector<sql::RowParams> params_;  // of the window being written
  std::vector<size_t> cols_;            // the columns the window's COPY names
  std::string data_;                    // the window's rows in COPY's text form
};

}  // namespace geodock::store
