#include "store/upsert_exec.hpp"

#include "pg/error.hpp"
#include "sql/upsert_statement.hpp"
#include "store/schema.hpp"

namespace geodock::store {

bool isUniqueViolation(const util::Error& error) {
  return pg::Classify(error) == pg::ErrorClass::kUniqueViolation;
}

bool isTypeCastProblem(const util::Error& error) {
  return pg::Classify(error) == pg::ErrorClass::kTypeProblem;
}

pg::Params ToParams(const std::vector<sql::StatementValue>& args) {
  pg::Params params;
  params.reserve(args.size());
  for (const sql::StatementValue& v : args) params.push_back(sql::ParamText(v));
  return params;
}

util::Status execUpsertWithFallback(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                    std::string& upsert_sql, std::string_view id,
                                    std::string_view geom, int64_t srid,
                                    const std::vector<std::string>& prop_cols,
                                    const json::Map& props, feature::ColTypes& col_types,
                                    const std::vector<sql::StatementValue>& args) {
  pg::Conn& conn = tx.conn();
  if (auto st = conn.Exec(ctx, "SAVEPOINT geodock_upsert"); !st) return st;
  auto first = conn.Exec(ctx, upsert_sql, ToParams(args));
  if (first) return conn.Exec(ctx, "RELEASE SAVEPOINT geodock_upsert");
  // A unique violation, like every other error, has no fallback.
  if (!isTypeCastProblem(first.error())) return first;

  if (auto st = conn.Exec(ctx,
                          "ROLLBACK TO SAVEPOINT geodock_upsert; "
                          "RELEASE SAVEPOINT geodock_upsert");
      !st) {
    return st;
  }
  if (auto st = downgradeColsToText(ctx, tx, layer, prop_cols, col_types); !st) return st;
  upsert_sql = sql::buildUpsertSQL(layer, prop_cols, col_types);
  auto retry_args = sql::buildUpsertArgs(id, geom, srid, prop_cols, props, col_types);
  if (!retry_args) return std::move(retry_args).error();
  return conn.Exec(ctx, upsert_sql, ToParams(*retry_args));
}

util::Status downgradeColsToText(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                 const std::vector<std::string>& prop_cols,
                                 feature::ColTypes& col_types) {
  for (const std::string& col : prop_cols) {
    auto it = col_types.find(col);
    if (it == col_types.end() || it->second.empty() || it->second == feature::kTypeText) continue;
    if (auto st = alterColumnType(ctx, tx, layer, col, feature::kTypeText); !st) return st;
    it->second = feature::kTypeText;
  }
  return util::Ok();
}

}  // namespace geodock::store
