// Running the upsert statement for one feature, with the type fallback: when the server rejects
// a value's type, the statement's property columns become text and the row is written once
// more. Called by the upload writer inside an upload's transaction; never commits.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "feature/typing.hpp"
#include "json/value.hpp"
#include "pg/conn.hpp"
#include "pg/tx.hpp"
#include "sql/statement_value.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// True for a server error with SQLSTATE 23505.
bool isUniqueViolation(const util::Error& error);
// True for a server error with SQLSTATE 22003, 22P02 or 42804.
bool isTypeCastProblem(const util::Error& error);

// The statement values as parameter texts.
pg::Params ToParams(const std::vector<sql::StatementValue>& args);

// Runs `upsert_sql` with `args`. The attempt runs inside a savepoint, so a failed one is undone
// alone and the transaction keeps everything before it. On a type problem: downgradeColsToText,
// then `upsert_sql` and the values are rebuilt (the new text is stored through the reference)
// and the row is written once more; that outcome is returned. Any other error, a unique
// violation included, is returned unchanged with the transaction left failed.
util::Status execUpsertWithFallback(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                    std::string& upsert_sql, std::string_view id,
                                    std::string_view geom, int64_t srid,
                                    const std::vector<std::string>& prop_cols,
                                    const json::Map& props, feature::ColTypes& col_types,
                                    const std::vector<sql::StatementValue>& args);

// Turns every column of `prop_cols` whose word in `col_types` is neither empty nor "text" into
// a text column, in list order, recording "text" for each. Stops at the first failure, leaving
// the columns after it alone.
util::Status downgradeColsToText(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                 const std::vector<std::string>& prop_cols,
                                 feature::ColTypes& col_types);

}  // namespace geodock::store
