// Schema evolution inside an upload's transaction: property columns added and widened, and the
// unique index of the requested id column. Called by the upsert drivers; never commits.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The schema evolution of one upload transaction: what EnsureColumnsAndTypes does, with the
// same statements and outcome, but each call checks only the columns whose wanted word changed
// since the last one, reading the catalogue once at most for them. Besides, every column is read
// once at the second call and once after the transaction's first change of the table. Owned by
// the upload session beside its transaction; use it with that transaction only.
class SchemaEvolution {
 public:
  explicit SchemaEvolution(std::string layer) : layer_(std::move(layer)) {}

  // As EnsureColumnsAndTypes(ctx, tx, layer, col_types); the same errors in the same order.
  util::Status Ensure(const util::Context& ctx, pg::Tx& tx, const feature::ColTypes& col_types);

  // While gathering, the columns Ensure would add to a table the transaction holds are recorded
  // as added but not sent; AddGathered sends them as one statement, in the order gathered, and
  // stops gathering. For rows whose columns are added ahead of them (the upload session): a
  // failure leaves this object to be put back as it was before gathering, with the table.
  void Gather() { gathering_ = true; }
  util::Status AddGathered(const util::Context& ctx, pg::Tx& tx);

  // True when the table certainly has no column `col`: the transaction holds the table (it
  // changed it) and has read every column since. No other transaction can add it meanwhile.
  bool Lacks(std::string_view col) const { return known_whole_ && !known_.contains(col); }

 private:
  // Reads the types of `cols` (every column when empty) into known_. A name asked for that the
  // catalogue lacks is dropped from known_.
  util::Status Read(const util::Context& ctx, pg::Tx& tx, const std::vector<std::string>& cols);
  // True when known_ decides the column without a catalogue read: it exists with a word that
  // needs no widening (others may only widen it further, the type fallback only to text), or it
  // is missing while the transaction holds the table and known_ holds every column.
  bool Settled(const std::string& col, std::string_view desired) const;

  std::string layer_;
  // Column -> type word (normalizeUdtToPgType), for the columns known to exist.
  feature::ColTypes known_;
  // The transaction changed the table's columns itself: until it ends, no other can.
  bool holds_table_ = false;
  // known_ holds every column of the table, read while the transaction held it.
  bool known_whole_ = false;
  // Calls that had columns to check; from the second on, every column is read once.
  int checks_ = 0;
  bool gathering_ = false;
  std::vector<std::pair<std::string, std::string>> gathered_;  // column, type word
  // Column -> the word it was last ensured for.
  feature::ColTypes ensured_;
};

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
