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
  if (gathered_ == 0) {
    gathered_cols_ = statement.prop_cols();
    gathered_types_ = statement.types();
    gathered_refused_ = false;
    prepared_ = false;
    data_.clear();
    sql::AppendCopyHeader(data_);
  }
  ++gathered_;
  if (gathered_refused_) return;
  const std::vector<std::string>& types = statement.types();
  const size_t cols = statement.prop_cols().size();
  auto encoded = sql::RowParams::EncodeInto(scratch_, row.id, row.geometry(), row.props,
                                            statement.prop_cols(), types, sql::WKBForm::kBytes);
  if (!encoded || scratch_.wkb().empty()) {
    gathered_refused_ = true;
    return;
  }
  const size_t row_start = data_.size();
  sql::AppendCopyRow(data_, static_cast<uint16_t>(cols + 2));
  sql::AppendCopyBytes(data_, row.id);
  bool taken = sql::AppendCopyEWKB(data_, scratch_.wkb(), statement.srid());
  size_t next = 0;  // the next column to write
  scratch_.ForEachValue([&](size_t i, std::string_view text) {
    for (; next < i; ++next) sql::AppendCopyNull(data_);
    taken = taken && sql::AppendCopyValue(data_, CopyTypeFor(types[i]), text);
    ++next;
  });
  for (; next < cols; ++next) sql::AppendCopyNull(data_);
  if (!taken) {
    data_.resize(row_start);
    gathered_refused_ = true;
  }
}

void BulkCopy::DropGathered() {
  gathered_ = 0;
  data_.clear();
  prepared_ = false;
}

bool BulkCopy::GatheredFor(const UploadStatement& statement) const {
  return gathered_cols_ == statement.prop_cols() && gathered_types_ == statement.types();
}

bool BulkCopy::NeedsCheck(const UploadStatement& statement) const {
  return !checked_ || checked_cols_ != statement.prop_cols() || checked_types_ != statement.types();
}

util::Result<bool> BulkCopy::Prepare(const util::Context& ctx, pg::Tx& tx,
                                     const UploadStatement& statement,
                                     const std::vector<PendingRow>& rows) {
  if (statement.srid() < sql::kMinCopySRID || statement.srid() > sql::kMaxCopySRID) {
    return Decline();
  }
  auto matches = TableMatches(ctx, tx, statement);
  if (!matches) return std::move(matches).error();
  if (!*matches) return Decline();
  if (gathered_ != rows.size() || !GatheredFor(statement)) {
    DropGathered();
    for (const PendingRow& row : rows) Gather(statement, row);
  }
  if (rows.empty() || gathered_refused_) return Decline();
  sql::AppendCopyTrailer(data_);
  gathered_ = 0;
  prepared_ = true;
  return true;
}

bool BulkCopy::PreparedFor(const UploadStatement& statement) const {
  return prepared_ && GatheredFor(statement);
}

util::Status BulkCopy::Send(const util::Context& ctx, pg::Tx& tx,
                            const UploadStatement& statement) {
  const std::string sql =
      kOpenWindow + sql::buildCopySQL(statement.layer(), statement.prop_cols()) + kCloseWindow;
  auto st = tx.conn().StartCopyIn(ctx, sql, data_);
  data_.clear();
  prepared_ = false;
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
  std::unordered_map<std::string, std::string> table;  // column name to type
  bool plain_table = !rows->empty();
  for (const pg::Row& row : *rows) {
    if (row.size() != 3 || !row[0] || !row[1]) {
      plain_table = false;
      break;
    }
    plain_table = plain_table && row[2] == "t";
    table[*row[0]] = *row[1];
  }
  auto is = [&](const std::string& col, std::string_view type) {
    auto it = table.find(col);
    return it != table.end() && it->second == type;
  };
  bool match = plain_table && is("id", feature::kTypeText) && is("geom", "geometry");
  for (size_t i = 0; match && i < statement.prop_cols().size(); ++i) {
    match = is(statement.prop_cols()[i], CopyTypeFor(statement.types()[i]));
  }
  checked_cols_ = statement.prop_cols();
  checked_types_ = statement.types();
  matches_ = match;
  checked_ = true;
  return match;
}

bool BulkCopy::Decline() {
  DropGathered();
  return false;
}

}  // namespace geodock::store
