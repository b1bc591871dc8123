/*
 * Encodes one row's properties into a single buffer of zero-terminated texts, with one start
 * offset per column. EncodeInto does the work and Encode wraps it for a fresh object; the Append
 * methods then turn the offsets into the C string pointers a statement takes. Both geometry forms
 * hang on wkb_: while it is empty, the geometry text is sent instead.
 */
#include "sql/row_params.hpp"

#include <charconv>
#include <cstring>

#include "feature/number_text.hpp"
#include "feature/typing.hpp"
#include "json/writer.hpp"
#include "sql/geometry_wkb.hpp"

namespace geodock::sql {
namespace {

template <class Number>
void AppendNumber(std::string& out, Number n) {
  char buf[32];  // enough for any int64 and any shortest double
  auto result = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, result.ptr);
}

// Appends the parameter text of a value that is not null, as
// ParamText(encodeValueForType(&v, type)) gives it.
void AppendValueText(std::string& out, const json::Value& v, std::string_view type) {
  // Tested before the kind, because a jsonb column needs JSON syntax: the string a must arrive as
  // "a" with its quotes, while a text column takes the bare a.
  if (type == feature::kTypeJsonb) return json::AppendJSON(out, v);
  switch (v.kind()) {
    case json::Value::Kind::kString:
      out += v.as_string();
      return;
    case json::Value::Kind::kNumber: {
      const std::string& text = v.as_number().text;
      if (type == feature::kTypeBigint) {
        if (auto n = feature::ParseInt64(text)) return AppendNumber(out, *n);
      } else if (type == feature::kTypeDouble) {
        if (auto d = feature::ParseDouble(text)) return AppendNumber(out, *d);
      }
      // Reached also when the number does not parse as the column's type; its original digits then
      // go out and the database's cast decides.
      out += text;
      return;
    }
    case json::Value::Kind::kBool:
      out += v.as_bool() ? "true" : "false";  // the same whether bound as boolean or as text
      return;
    default:
      out += json::DefaultText(v);
      return;
  }
}

bool HoldsZeroByte(std::string_view text) {
  return std::memchr(text.data(), '\0', text.size()) != nullptr;
}

}  // namespace

util::Result<RowParams> RowParams::Encode(std::string_view id, std::string_view geom,
                                          const json::Map& props,
                                          const std::vector<std::string>& prop_cols,
                                          const std::vector<std::string>& types, WKBForm wkb_form) {
  RowParams out;
  if (auto st = EncodeInto(out, id, geom, props, prop_cols, types, wkb_form); !st) {
    return std::move(st).error();
  }
  return out;
}

util::Status RowParams::EncodeInto(RowParams& out, std::string_view id, std::string_view geom,
                                   const json::Map& props,
                                   const std::vector<std::string>& prop_cols,
                                   const std::vector<std::string>& types, WKBForm wkb_form) {
  static const util::Error kZeroByte("text value holds a zero byte");
  if (HoldsZeroByte(id) || HoldsZeroByte(geom)) return kZeroByte;
  // clear() keeps the capacity, which is what lets a reused object stop allocating.
  out.wkb_.clear();
  out.texts_.clear();
  out.starts_.clear();
  auto wkb = wkb_form == WKBForm::kHex ? PlainGeometryHexWKB(geom) : PlainGeometryWKB(geom);
  if (wkb) out.wkb_ = std::move(*wkb);
  out.starts_.reserve(prop_cols.size());
  // Both the columns and the map's keys are in ascending byte order, so one walk finds every
  // value; columns out of order restart the walk.
  auto it = props.begin();
  const std::string* previous = nullptr;
  for (size_t i = 0; i < prop_cols.size(); ++i) {
    const std::string& col = prop_cols[i];
    // With columns a, c, b the walk stands at or past c when b comes up, so it starts over. A
    // repeated column needs no restart, since a match does not advance the iterator.
    if (previous && col < *previous) it = props.begin();
    previous = &col;
    while (it != props.end() && it->first < col) ++it;
    // A missing key and a JSON null both end as SQL NULL, so the upsert overwrites the stored
    // value in either case.
    if (it == props.end() || it->first != col || it->second.is_null()) {
      out.starts_.push_back(kNull);
      continue;
    }
    const size_t start = out.texts_.size();
    AppendValueText(out.texts_, it->second, types[i]);
    // Checked on the encoded text, before the terminator is added, so that the only zero bytes in
    // texts_ are the separators.
    if (HoldsZeroByte(std::string_view(out.texts_).substr(start))) return kZeroByte;
    out.texts_.push_back('\0');
    // The values 5 and true give the buffer 5\0true\0 with starts 0 and 2.
    out.starts_.push_back(start);
  }
  return util::Ok();
}

void RowParams::AppendValues(const std::string& id, const std::string& geom,
                             const std::string& srid, std::vector<const char*>& out) const {
  out.push_back(id.c_str());
  out.push_back(geom.c_str());
  out.push_back(srid.c_str());
  AppendProperties(out);
}

void RowParams::AppendBatchValues(const std::string& id, const std::string& geom,
                                  const std::string& srid, std::vector<const char*>& out) const {
  out.push_back(id.c_str());
  // Just one of these two parameters is set. The EWKB must be in hex form here: the byte form can
  // hold zero bytes, at which a C string would end.
  out.push_back(wkb_.empty() ? nullptr : wkb_.c_str());
  out.push_back(wkb_.empty() ? geom.c_str() : nullptr);
  out.push_back(srid.c_str());
  AppendProperties(out);
}

void RowParams::AppendProperties(std::vector<const char*>& out) const {
  // Pointers are formed only now, because texts_ may have moved in memory while it was growing.
  for (size_t start : starts_) out.push_back(start == kNull ? nullptr : texts_.data() + start);
}

}  // namespace geodock::sql
