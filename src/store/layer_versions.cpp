#include "store/layer_versions.hpp"

#include <charconv>
#include <string>

#include "pg/pool.hpp"
#include "sql/layer_versions.hpp"
#include "store/version_bump.hpp"

namespace geodock::store {

util::Status EnsureLayerVersions(const util::Context& ctx, Database db) {
  // CREATE SCHEMA asks for the right to create one even when the schema exists: a table made
  // once by a role that may is then used by roles that may not.
  auto exists = db.pool().QueryOne(ctx, sql::kLayerVersionsExistSQL, {});
  if (!exists) return std::move(exists).error();
  if (*exists == "t") return util::Ok();
  return db.pool().Exec(ctx, sql::kCreateLayerVersionsSQL);
}

util::Result<int64_t> ReadLayerVersion(const util::Context& ctx, Database db,
                                       std::string_view layer) {
  auto text = db.pool().QueryOne(ctx, sql::kLayerVersionSQL, {std::string(layer)});
  if (!text) return std::move(text).error();
  int64_t version = 0;
  const std::string& t = text->value_or("");
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), version);
  if (ec != std::errc() || end != t.data() + t.size()) {
    return util::Error("unreadable layer version: " + t);
  }
  return version;
}

util::Status BumpLayerVersion(const util::Context& ctx, pg::Conn& conn, std::string_view layer) {
  return conn.Exec(ctx, sql::kBumpLayerVersionSQL, {std::string(layer)});
}

}  // namespace geodock::store
