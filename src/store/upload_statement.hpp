// The upsert statement of one upload: the column types merged so far, the property columns in
// byte order with their type words, the one-row statement text and the multi-row one. Changed
// only through Merge (a feature's types) and TurnColumnsToText (the type fallback), after which
// every text follows at once. Owned by the upload session; read by the writer and the fallback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "feature/typing.hpp"
#include "json/value.hpp"
#include "sql/statement_value.hpp"
#include "util/result.hpp"

namespace geodock::store {

class UploadStatement {
 public:
  // The statement for the table `layer` (it has passed EnsureLayer) with the columns of
  // `col_types`, every geometry stamped `srid`.
  UploadStatement(std::string layer, int64_t srid, feature::ColTypes col_types);

  const std::string& layer() const { return layer_; }
  int64_t srid() const { return srid_; }
  const feature::ColTypes& col_types() const { return col_types_; }
  // The keys of col_types() in ascending byte order.
  const std::vector<std::string>& prop_cols() const { return prop_cols_; }
  // The type word of each column of prop_cols(), at the same position.
  const std::vector<std::string>& types() const { return types_; }
  // buildUpsertSQL of the columns and their types.
  const std::string& sql() const { return sql_; }
  // Rows of one multi-row VALUES statement at most: the server takes at most 65535 parameters.
  size_t max_rows() const { return max_rows_; }

  // sql() for one row, else buildUpsertRowsSQL for `rows` rows, made once per row count until
  // the columns or their types change.
  const std::string& RowsSQL(size_t rows);
  // buildUpsertArraysSQL of the columns and their types, for statements of several rows; made
  // when first asked for after the columns or their types changed.
  const std::string& BatchSQL();

  // buildUpsertArgs of one row for sql().
  util::Result<std::vector<sql::StatementValue>> Args(std::string_view id, std::string_view geom,
                                                      const json::Map& props) const;

  // True when Merge(props) would change anything; changes nothing.
  bool WouldChange(const json::Map& props) const;
  // Folds the types of `props` (normalised) into the columns, as MergePropTypes does. Returns
  // true when a column was added or its type changed; each such call starts a new generation.
  bool Merge(const json::Map& props);

  // Merges so far that changed the columns. A row merged ahead of rows still to be written
  // remembers the generation its own merge left, and the type fallback of an earlier row
  // leaves the columns added after that row's generation alone.
  uint64_t generation() const { return generation_; }

  // Calls `alter` for each column of prop_cols(), in order, whose word is neither empty nor
  // "text" and which was added in generation `up_to` or before, and records "text" for it once
  // `alter` succeeded. Stops at the first failure and returns it unchanged: the columns after
  // it keep their words.
  util::Status TurnColumnsToText(const std::function<util::Status(const std::string&)>& alter,
                                 uint64_t up_to = UINT64_MAX);

 private:
  // Brings the column list, the type words and the texts up to col_types_.
  void Rebuild();

  const std::string layer_;
  const int64_t srid_;
  feature::ColTypes col_types_;
  std::vector<std::string> prop_cols_;
  std::vector<std::string> types_;
  std::string sql_;
  size_t max_rows_ = 1;
  std::map<size_t, std::string> rows_sql_;  // multi-row statement texts by row count
  std::string batch_sql_;                   // empty until BatchSQL() makes it
  uint64_t generation_ = 0;
  // The generation that added each column merged after construction.
  std::map<std::string, uint64_t, std::less<>> added_in_;
};

}  // namespace geodock::store
