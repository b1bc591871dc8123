// The parameters of one multi-row upsert (buildUpsertArraysSQL): each column's values of the
// statement's rows as one array literal, built from the rows' encoded texts. Filled and sent by
// the pipelined upload writer, one statement at a time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sql/row_params.hpp"

namespace geodock::sql {

class RowArrays {
 public:
  // Starts a statement over `columns` property columns; earlier rows are forgotten (their
  // memory is kept for the next statement).
  void Clear(size_t columns);

  // Adds a row: its id and geometry text as given to RowParams::Encode, and `params`, encoded
  // for the same `columns` columns. Work grows with the values the row holds, not with the
  // number of columns.
  void Add(std::string_view id, std::string_view geom, const RowParams& params);

  // Appends the statement's parameters in placeholder order: the ids, the EWKB geometries, the
  // geometry texts, `srid`, then each column's array, nullptr for a column (or geometry form)
  // no row holds. The pointers stay valid until the next Clear; call once per statement.
  void AppendValues(const std::string& srid, std::vector<const char*>& out);

  size_t rows() const { return rows_; }

 private:
  struct Column {
    std::string text;   // the literal so far, without its closing brace
    size_t filled = 0;  // elements written into text
  };
  void Put(Column& c, char delimiter, std::string_view value);
  void PadTo(Column& c, char delimiter, size_t elements);
  // The literal of `c` with rows() elements, or nullptr when none of them holds a value.
  const char* Finish(Column& c, char delimiter);

  std::vector<Column> columns_;  // the id, the EWKB, the geometry text, then the properties
  size_t used_ = 0;              // columns_ of the current statement
  size_t rows_ = 0;
};

}  // namespace geodock::sql
