/*
 * Keeps an upload's column types and what follows from them in step. Merge and TurnColumnsToText
 * edit the type map, then call Rebuild, which remakes the one-row text and drops the multi-row
 * ones for RowsSQL and BatchSQL to make again on demand. Merge numbers its changes so that the
 * text fallback can spare newer columns.
 */
#include "store/upload_statement.hpp"

#include <algorithm>

#include "sql/upsert_statement.hpp"

namespace geodock::store {

UploadStatement::UploadStatement(std::string layer, int64_t srid, feature::ColTypes col_types)
    : layer_(std::move(layer)), srid_(srid), col_types_(std::move(col_types)) {
  Rebuild();
}

namespace {

// The server takes at most this many parameters in one statement.
constexpr size_t kMaxParams = 65535;

}  // namespace

// The returned reference survives other row counts being added, but not the next Rebuild.
const std::string& UploadStatement::RowsSQL(size_t rows) {
  if (rows == 1) return sql_;
  auto it = rows_sql_.find(rows);
  if (it == rows_sql_.end()) {
    it = rows_sql_.emplace(rows, sql::buildUpsertRowsSQL(layer_, prop_cols_, col_types_, rows))
             .first;
  }
  return it->second;
}

const std::string& UploadStatement::BatchSQL() {
  if (batch_sql_.empty()) batch_sql_ = sql::buildUpsertArraysSQL(layer_, prop_cols_, col_types_);
  return batch_sql_;
}

util::Result<std::vector<sql::StatementValue>> UploadStatement::Args(std::string_view id,
                                                                     std::string_view geom,
                                                                     const json::Map& props) const {
  return sql::buildUpsertArgs(id, geom, srid_, prop_cols_, props, col_types_);
}

bool UploadStatement::WouldChange(const json::Map& props) const {
  return feature::PropTypesWouldChange(col_types_, props);
}

bool UploadStatement::Merge(const json::Map& props) {
  // Gathered before merging, while new columns can still be told from old ones.
  std::vector<std::string_view> fresh;
  for (const auto& [col, value] : props) {
    if (!col_types_.contains(col)) fresh.push_back(col);
  }
  if (!feature::MergePropTypes(col_types_, props)) return false;
  ++generation_;
  for (std::string_view col : fresh) {
    if (col_types_.contains(col)) added_in_.emplace(col, generation_);
  }
  Rebuild();
  return true;
}

util::Status UploadStatement::TurnColumnsToText(
    const std::function<util::Status(const std::string&)>& alter, uint64_t up_to) {
  util::Status status = util::Ok();
  bool changed = false;
  for (const std::string& col : prop_cols_) {
    std::string& word = col_types_.find(col)->second;  // every column has its entry
    if (word.empty() || word == feature::kTypeText) continue;
    auto added = added_in_.find(col);
    // With up_to 2, a column added in generation 3 is skipped; one there since construction has no
    // entry and qualifies.
    if (added != added_in_.end() && added->second > up_to) continue;
    status = alter(col);
    if (!status) break;
    word = feature::kTypeText;
    changed = true;
  }
  // Waits for the loop to end, since Rebuild clears the prop_cols_ it walks; after a failure it
  // still covers the columns already altered.
  if (changed) Rebuild();
  return status;
}

void UploadStatement::Rebuild() {
  prop_cols_.clear();
  types_.clear();
  for (const auto& [col, word] : col_types_) {  // the map keeps byte order
    prop_cols_.push_back(col);
    types_.push_back(word);
  }
  sql_ = sql::buildUpsertSQL(layer_, prop_cols_, col_types_);
  const size_t per_row = 4 + prop_cols_.size();  // as a row of a multi-row statement
  // Ten property columns make 14 parameters a row, and 65535 / 14 gives 4681 rows. A row over the
  // limit by itself still yields 1.
  max_rows_ = std::max<size_t>(kMaxParams / per_row, 1);
  rows_sql_.clear();
  batch_sql_.clear();
}

}  // namespace geodock::store
