#include "store/bulk_copy.hpp"

#include <unordered_map>
#include <utility>

#include "feature/names.hpp"
#include "feature/typing.hpp"
#include "sql/copy_rows.hpp"
#include "sql/ddl.hpp"

namespace geodock::store {
namespace {

// Each window runs inside the same savepoint as the writer's windows; the three statements go
// as one simple query, so a window costs one round trip.
const std::string kOpenWindow = "SAVEPOINT geodock_window; ";
const std::string kCloseWindow = "; RELEASE SAVEPOINT geodock_window";
const std::string kRewindWindow =
    "ROLLBACK TO SAVEPOINT geodock_window; RELEASE SAVEPOINT geodock_window";

// The column type, as format_type writes it, into which COPY's input makes exactly what the
// statement's cast to `word` makes. Any other type (a narrower integer, float4, numeric, varchar,
// a domain) would convert the cast value differently than it reads the text.
std::string_view CopyTypeFor(std::string_view word) {
  if (!feature::IsTypeWord(word)) return feature::kTypeText;  // the statement casts to text
  return word;  // the five words are format_type's names of the types
}

}  // namespace

void BulkCopy::Gather(const UploadStatement& statement, const PendingRow& row) {
  if (params_.empty()) {
    gathered_cols_ = statement.prop_cols();
    gathered_types_ = statement.types();
  }
  auto params = sql::RowParams::Encode(row.id, row.geometry(), row.props, statement.prop_cols(),
                                       statement.types(), sql::WKBForm::kBytes);
  if (params) {
    params_.push_back(std::move(*params));
  } else {
    params_.push_back(std::nullopt);
  }
}

void BulkCopy::DropGathered() { params_.clear(); }

bool BulkCopy::GatheredFor(const UploadStatement& statement) const {
  return gathered_cols_ == statement.prop_cols() && gathered_types_ == statement.types();
}

bool BulkCopy::NeedsCheck(const UploadStatement& statement) const {
  return !checked_ || checked_cols_ != statement.prop_cols() || checked_types_ != statement.types();
}

util::Result<bool> BulkCopy::Prepare(const util::Context& ctx, pg::Tx& tx,
                                     const UploadStatement& statement,
                                     const std::vector<PendingRow>& rows) {
  data_.clear();
  if (statement.srid() < sql::kMinCopySRID || statement.srid() > sql::kMaxCopySRID) {
    return Decline();
  }
  auto matches = TableMatches(ctx, tx, statement);
  if (!matches) return std::move(matches).error();
  if (!*matches) return Decline();
  return Encode(statement, rows);
}

bool BulkCopy::PreparedFor(const UploadStatement& statement) const {
  return !data_.empty() && !NeedsCheck(statement);
}

util::Status BulkCopy::Send(const util::Context& ctx, pg::Tx& tx,
                            const UploadStatement& statement) {
  std::vector<std::string> names;
  names.reserve(cols_.size());
  for (size_t i : cols_) names.push_back(statement.prop_cols()[i]);
  const std::string sql = kOpenWindow + sql::buildCopySQL(statement.layer(), names) + kCloseWindow;
  auto st = tx.conn().StartCopyIn(ctx, sql, data_);
  data_.clear();
  // An error before the COPY began (its savepoint failed) leaves nothing to finish: Finish
  // returns it.
  in_flight_ = true;
  if (!st) failed_start_ = st.error();
  return util::Ok();
}

util::Result<bool> BulkCopy::Finish(const util::Context& ctx, pg::Tx& tx) {
  in_flight_ = false;
  pg::Conn& conn = tx.conn();
  util::Status copied = failed_start_ ? util::Status(*std::exchange(failed_start_, std::nullopt))
                                      : conn.FinishCopyIn(ctx);
  if (copied) return true;
  if (ctx.Err() || conn.Broken()) return std::move(copied).error();
  // The rows go again through the statements, which fail, fall back or succeed as always.
  if (auto st = conn.Exec(ctx, kRewindWindow); !st) return std::move(st).error();
  return false;
}

util::Result<bool> BulkCopy::TableMatches(const util::Context& ctx, pg::Tx& tx,
                                          const UploadStatement& statement) {
  if (!NeedsCheck(statement)) return matches_;
  auto rows = tx.conn().Query(ctx, sql::kCopyColumnsSQL, {sql::LayerRegclass(statement.layer())});
  if (!rows) return std::move(rows).error();
  struct Column {
    std::string type;
    bool has_default;
  };
  std::unordered_map<std::string, Column> table;
  bool plain_table = !rows->empty();
  for (const pg::Row& row : *rows) {
    if (row.size() != 4 || !row[0] || !row[1] || !row[2]) {
      plain_table = false;
      break;
    }
    plain_table = plain_table && row[3] == "t";
    table[*row[0]] = {*row[1], *row[2] == "t"};
  }
  auto is = [&](const std::string& col, std::string_view type) {
    auto it = table.find(col);
    return it != table.end() && it->second.type == type;
  };
  bool match = plain_table && is("id", feature::kTypeText) && is("geom", "geometry");
  omittable_.assign(statement.prop_cols().size(), false);
  for (size_t i = 0; match && i < statement.prop_cols().size(); ++i) {
    const std::string& col = statement.prop_cols()[i];
    match = is(col, CopyTypeFor(statement.types()[i]));
    omittable_[i] = match && !table[col].has_default;
  }
  checked_cols_ = statement.prop_cols();
  checked_types_ = statement.types();
  matches_ = match;
  checked_ = true;
  return match;
}

bool BulkCopy::Encode(const UploadStatement& statement, const std::vector<PendingRow>& rows) {
  const std::vector<std::string>& prop_cols = statement.prop_cols();
  if (params_.size() != rows.size() || !GatheredFor(statement)) {
    params_.clear();
    for (const PendingRow& row : rows) Gather(statement, row);
  }
  std::vector<bool> named(prop_cols.size(), false);
  for (const auto& params : params_) {
    if (!params || params->wkb().empty()) return Decline();
    params->ForEachValue([&](size_t i, std::string_view) { named[i] = true; });
  }
  // A column no row of the window holds is left out (the rows of a sparse upload hold few of
  // many), unless leaving it out would give it a default instead of NULL.
  cols_.clear();
  for (size_t i = 0; i < prop_cols.size(); ++i) {
    if (named[i] || !omittable_[i]) cols_.push_back(i);
  }
  data_.clear();
  sql::AppendCopyHeader(data_);
  const auto fields = static_cast<uint16_t>(cols_.size() + 2);
  for (size_t r = 0; r < rows.size(); ++r) {
    const sql::RowParams& params = *params_[r];
    sql::AppendCopyRow(data_, fields);
    sql::AppendCopyBytes(data_, rows[r].id);
    if (!sql::AppendCopyEWKB(data_, params.wkb(), statement.srid())) return Decline();
    size_t next = 0;  // the position in cols_ of the next field
    bool encoded = true;
    params.ForEachValue([&](size_t i, std::string_view text) {
      for (; cols_[next] < i; ++next) sql::AppendCopyNull(data_);
      encoded = encoded && sql::AppendCopyValue(data_, CopyTypeFor(statement.types()[i]), text);
      ++next;
    });
    if (!encoded) return Decline();
    for (; next < cols_.size(); ++next) sql::AppendCopyNull(data_);
  }
  sql::AppendCopyTrailer(data_);
  params_.clear();
  return true;
}

bool BulkCopy::Decline() {
  data_.clear();
  params_.clear();
  return false;
}

}  // namespace geodock::store
