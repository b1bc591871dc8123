/*
 * Runs one row's upsert inside a savepoint and tries it once more if the server rejects a value's
 * type. Between the tries the failed attempt is rolled back and columns up to the row's generation
 * become text, in the table and in the shared statement alike.
 */
#include "store/upsert_exec.hpp"

#include "pg/error.hpp"
#include "store/schema.hpp"

namespace geodock::store {
namespace {

// The statement values as parameter texts.
pg::Params ToParams(const std::vector<sql::StatementValue>& args) {
  pg::Params params;
  params.reserve(args.size());
  for (const sql::StatementValue& v : args) params.push_back(sql::ParamText(v));
  return params;
}

}  // namespace

bool isTypeCastProblem(const util::Error& error) {
  return pg::Classify(error) == pg::ErrorClass::kTypeProblem;
}

util::Status execUpsertWithFallback(const util::Context& ctx, pg::Tx& tx,
                                    UploadStatement& statement, const PendingRow& row,
                                    const std::vector<sql::StatementValue>& args) {
  pg::Conn& conn = tx.conn();
  if (auto st = conn.Exec(ctx, "SAVEPOINT geodock_upsert"); !st) return st;
  auto first = conn.Exec(ctx, statement.sql(), ToParams(args));
  if (first) return conn.Exec(ctx, "RELEASE SAVEPOINT geodock_upsert");
  // A unique violation, like every other error, has no fallback.
  if (!isTypeCastProblem(first.error())) return first;

  // After an error PostgreSQL refuses further commands, ALTER TABLE included, until this rollback.
  // Rolling back to a savepoint keeps it, hence the release.
  if (auto st = conn.Exec(ctx,
                          "ROLLBACK TO SAVEPOINT geodock_upsert; "
                          "RELEASE SAVEPOINT geodock_upsert");
      !st) {
    return st;
  }
  if (auto st = downgradeColsToText(ctx, tx, statement, row.generation); !st) return st;
  // The first values were built for the old column types, so they are made again.
  auto retry_args = statement.Args(row.id, row.geometry(), row.props);
  if (!retry_args) return std::move(retry_args).error();
  // No savepoint of its own guards this try: a second failure leaves the transaction failed.
  return conn.Exec(ctx, statement.sql(), ToParams(*retry_args));
}

util::Status downgradeColsToText(const util::Context& ctx, pg::Tx& tx, UploadStatement& statement,
                                 uint64_t up_to) {
  return statement.TurnColumnsToText(
      [&](const std::string& col) {
        return alterColumnType(ctx, tx, statement.layer(), col, feature::kTypeText);
      },
      up_to);
}

}  // namespace geodock::store
