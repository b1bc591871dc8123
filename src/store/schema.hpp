// Schema evolution inside an upload's transaction: property columns added and widened, and the
// unique index of the requested id column. Called by the upsert drivers; never commits.
#pragma once

#include <string>
#include <string_view>

#include "feature/typing.hpp"
#include "pg/tx.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// For each entry of `col_types` with a type word and a valid column name: adds the column when
// it is missing, widens it when shouldWiden says so, else leaves it. Stops at the first error
// (catalogue query or DDL) and returns it unchanged. `layer` has passed EnsureLayer.
util::Status EnsureColumnsAndTypes(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                   const feature::ColTypes& col_types);

// A column as the catalogue of the transaction sees it.
struct ColumnType {
  std::string word;  // normalizeUdtToPgType of udt_name; empty when missing
  bool exists = false;
};

// Looks `col` of table `layer` (schema public) up in information_schema.columns. A missing
// column is not an error. Fails with the server's error.
util::Result<ColumnType> getColumnType(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                       std::string_view col);

// Changes the column's type to `desired` ("text" or "double precision"), converting the stored
// values with a cast. Fails with the server's error.
util::Status alterColumnType(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                             std::string_view col, std::string_view desired);

// Creates a unique index on `col` when the table has none: named uniqueIndexName(layer, col), or
// HashedUniqueIndexName when another relation holds that name. Fails with
// "invalid layer or column name" (nothing sent) or the server's error, such as a unique
// violation when stored rows already share a value.
util::Status EnsureUniqueIndex(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                               std::string_view col);

}  // namespace geodock::store
