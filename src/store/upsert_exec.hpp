// Running the upsert statement for one feature, with the type fallback: when the server rejects
// a value's type, the statement's property columns become text and the row is written once
// more. Called by the upload writer inside an upload's transaction; never commits.
#pragma once

#include <cstdint>
#include <vector>

#include "pg/tx.hpp"
#include "sql/statement_value.hpp"
#include "store/pending_row.hpp"
#include "store/upload_statement.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// True for a server error with SQLSTATE 22003, 22P02 or 42804.
bool isTypeCastProblem(const util::Error& error);

// Runs statement.sql() with `args` (statement.Args of `row`). The attempt runs inside a
// savepoint, so a failed one is undone alone and the transaction keeps everything before it. On
// a type problem: downgradeColsToText up to the row's generation, then the row is written once more
// with the rebuilt statement and values, and that outcome is returned; the statement stays all text
// for the rows after it. Any other error, a unique violation included, is returned unchanged with
// the transaction left failed.
util::Status execUpsertWithFallback(const util::Context& ctx, pg::Tx& tx,
                                    UploadStatement& statement, const PendingRow& row,
                                    const std::vector<sql::StatementValue>& args);

// Turns every column of the statement whose word is neither empty nor "text" into a text
// column, in column order, recording "text" for each; with `up_to`, only the columns added in
// that generation or before. Stops at the first failure, leaving the columns after it alone.
util::Status downgradeColsToText(const util::Context& ctx, pg::Tx& tx, UploadStatement& statement,
                                 uint64_t up_to = UINT64_MAX);

}  // namespace geodock::store
