/*
 * Gathers the rows of one multi-row statement column by column, as PostgreSQL array literals that
 * grow while rows are added. Clear opens a statement, Add writes just the values a row has, and
 * AppendValues closes the literals and hands out pointers into them. A column may lag behind
 * rows_; the missing elements are filled with NULL when it is next written or finished.
 */
#include "sql/row_arrays.hpp"

namespace geodock::sql {
namespace {

constexpr size_t kId = 0, kWkb = 1, kGeoJSON = 2, kFirstProperty = 3;

// PostGIS splits geometry[] literals at ':', every other array type at ','.
char Delimiter(size_t column) { return column == kWkb ? ':' : ','; }

}  // namespace

void RowArrays::Clear(size_t columns) {
  used_ = kFirstProperty + columns;
  if (columns_.size() < used_) columns_.resize(used_);
  for (size_t i = 0; i < used_; ++i) {
    columns_[i].text.clear();
    columns_[i].filled = 0;
  }
  rows_ = 0;
}

void RowArrays::Add(std::string_view id, std::string_view geom, const RowParams& params) {
  Put(columns_[kId], ',', id);
  // Each row writes one of the two geometry columns; padding later puts NULL in the other, so the
  // statement's COALESCE finds the form that was given.
  if (params.wkb().empty()) {
    Put(columns_[kGeoJSON], ',', geom);
  } else {
    Put(columns_[kWkb], ':', params.wkb());
  }
  params.ForEachValue([&](size_t i, std::string_view text) {
    if (kFirstProperty + i < used_) Put(columns_[kFirstProperty + i], ',', text);
  });
  ++rows_;
}

void RowArrays::AppendValues(const std::string& srid, std::vector<const char*>& out) {
  for (size_t i = 0; i < used_; ++i) {
    out.push_back(Finish(columns_[i], Delimiter(i)));
    if (i == kGeoJSON) out.push_back(srid.c_str());
  }
}

void RowArrays::Put(Column& c, char delimiter, std::string_view value) {
  // A column first used by the third row has rows_ = 2 and filled = 0, so its text becomes
  // {NULL,NULL,"x".
  PadTo(c, delimiter, rows_);
  c.text += c.filled == 0 ? '{' : delimiter;
  // Quoted, with backslashes before quotes and backslashes: the element is the text as it is.
  c.text += '"';
  size_t from = 0;
  for (size_t at = value.find_first_of("\"\\"); at != std::string_view::npos;
       at = value.find_first_of("\"\\", at + 1)) {
    c.text.append(value, from, at - from);
    c.text += '\\';
    from = at;
  }
  c.text.append(value, from);
  c.text += '"';
  ++c.filled;
}

void RowArrays::PadTo(Column& c, char delimiter, size_t elements) {
  while (c.filled < elements) {
    c.text += c.filled == 0 ? '{' : delimiter;
    c.text += "NULL";
    ++c.filled;
  }
}

const char* RowArrays::Finish(Column& c, char delimiter) {
  if (c.filled == 0) return nullptr;
  PadTo(c, delimiter, rows_);
  c.text += '}';
  return c.text.c_str();
}

}  // namespace geodock::sql
