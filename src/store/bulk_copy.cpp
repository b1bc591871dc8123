#include "store/bulk_copy.hpp"

#include <algorithm>
#include <cstring>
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
    staged_.clear();
    named_.assign(statement.prop_cols().size(), false);
  }
  ++gathered_;
  if (gathered_refused_) return;
  const std::vector<std::string>& types = statement.types();
  auto encoded = sql::RowParams::EncodeInto(scratch_, row.id, row.geometry(), row.props,
                                            statement.prop_cols(), types, sql::WKBForm::kBytes);
  if (!encoded || scratch_.wkb().empty()) {
    gathered_refused_ = true;
    return;
  }
  // The row as its id's and geometry's fields, its number of values, then each value's column
  // and field.
  sql::AppendCopyBytes(staged_, row.id);
  bool taken = sql::AppendCopyEWKB(staged_, scratch_.wkb(), statement.srid());
  const size_t count_at = staged_.size();
  uint32_t values = 0;
  staged_.append(sizeof values, '\0');
  scratch_.ForEachValue([&](size_t i, std::string_view text) {
    const auto col = static_cast<uint32_t>(i);
    staged_.append(reinterpret_cast<const char*>(&col), sizeof col);
    taken = taken && sql::AppendCopyValue(staged_, CopyTypeFor(types[i]), text);
    named_[i] = true;
    ++values;
  });
  std::memcpy(staged_.data() + count_at, &values, sizeof values);
  if (!taken) gathered_refused_ = true;
}

void BulkCopy::DropGathered() {
  gathered_ = 0;
  staged_.clear();
  data_.clear();
  prepared_ = false;
}

// Copies the field at `at` in staged_ (its length, big-endian, then its bytes) to `out`; returns
// where the next item starts.
size_t BulkCopy::CopyStagedField(size_t at, std::string& out) const {
  uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    length = length << 8 | static_cast<unsigned char>(staged_[at + i]);
  }
  out.append(staged_, at, 4 + length);
  return at + 4 + length;
}

void BulkCopy::Assemble() {
  // A column no row of the window holds is left out (the rows of a sparse upload hold few of
  // many), unless leaving it out would give it a default instead of NULL.
  std::vector<uint32_t> cols;
  for (size_t i = 0; i < named_.size(); ++i) {
    if (named_[i] || !omittable_[i]) cols.push_back(static_cast<uint32_t>(i));
  }
  cols_ = cols;
  data_.clear();
  data_.reserve(staged_.size() + 64);
  sql::AppendCopyHeader(data_);
  const auto fields = static_cast<uint16_t>(cols.size() + 2);
  size_t at = 0;
  for (size_t r = 0; r < gathered_; ++r) {
    sql::AppendCopyRow(data_, fields);
    at = CopyStagedField(at, data_);  // the id
    at = CopyStagedField(at, data_);  // the geometry
    uint32_t values = 0;
    std::memcpy(&values, staged_.data() + at, sizeof values);
    at += sizeof values;
    // The row's values in column order, with a NULL for each named column between them.
    size_t written = 0;  // columns of cols_ written so far
    for (; values > 0; --values) {
      uint32_t col = 0;
      std::memcpy(&col, staged_.data() + at, sizeof col);
      const size_t position =
          std::lower_bound(cols.begin() + written, cols.end(), col) - cols.begin();
      sql::AppendCopyNulls(data_, position - written);
      at = CopyStagedField(at + sizeof col, data_);
      written = position + 1;
    }
    sql::AppendCopyNulls(data_, cols.size() - written);
  }
  sql::AppendCopyTrailer(data_);
  staged_.clear();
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
  Assemble();
  gathered_ = 0;
  prepared_ = true;
  return true;
}

bool BulkCopy::PreparedFor(const UploadStatement& statement) const {
  return prepared_ && GatheredFor(statement);
}

util::Status BulkCopy::Send(const util::Context& ctx, pg::Tx& tx,
                            const UploadStatement& statement) {
  std::vector<std::string> names;
  names.reserve(cols_.size());
  for (uint32_t i : cols_) names.push_back(statement.prop_cols()[i]);
  const std::string sql = kOpenWindow + sql::buildCopySQL(statement.layer(), names) + kCloseWindow;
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

bool BulkCopy::Decline() {
  DropGathered();
  return false;
}

}  // namespace geodock::store
