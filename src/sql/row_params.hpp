// One row's upsert values as the parameter texts the database layer sends, encoded straight
// from the property map: what ParamText(buildUpsertArgs(...)) gives, without the intermediate
// values and copies. The pipelined upload writer's hot path.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.hpp"
#include "util/result.hpp"

namespace geodock::sql {

// The form in which RowParams keeps a geometry's EWKB: hex digits for statement parameters, bytes
// for COPY's binary form.
enum class WKBForm { kHex, kBytes };

class RowParams {
 public:
  // Encodes the values of `prop_cols` in `props` (normalised), each column's type word in
  // `types` at the same position, as encodeValueForType and ParamText do, and the geometry as
  // PlainGeometryHexWKB does (PlainGeometryWKB with WKBForm::kBytes). Fails with "text value holds
  // a zero byte" when `id`, `geom` or a value's text holds one, as the database layer would: it
  // sends texts as C strings and would cut them short.
  static util::Result<RowParams> Encode(std::string_view id, std::string_view geom,
                                        const json::Map& props,
                                        const std::vector<std::string>& prop_cols,
                                        const std::vector<std::string>& types,
                                        WKBForm wkb_form = WKBForm::kHex);
  // The same into `out`, whose buffers are reused: a caller that encodes row after row into one
  // object allocates nothing once they have grown. `out` is unspecified after a failure.
  static util::Status EncodeInto(RowParams& out, std::string_view id, std::string_view geom,
                                 const json::Map& props, const std::vector<std::string>& prop_cols,
                                 const std::vector<std::string>& types,
                                 WKBForm wkb_form = WKBForm::kHex);

  // Appends the row's parameters in placeholder order (buildUpsertSQL's $1, $2, ...): `id`,
  // `geom`, `srid`, then the property texts, nullptr for NULL. `id` and `geom` are the texts
  // given to Encode, wherever they live now; every pointer is valid while they and this object
  // are unchanged.
  void AppendValues(const std::string& id, const std::string& geom, const std::string& srid,
                    std::vector<const char*>& out) const;

  // The same for one row of a statement of buildUpsertRowsSQL with more than one row: `id`, the
  // hex EWKB of the geometry, or else nullptr, then the geometry text when there is no EWKB, or
  // else nullptr, then `srid` and the property texts.
  void AppendBatchValues(const std::string& id, const std::string& geom, const std::string& srid,
                         std::vector<const char*>& out) const;

  // The geometry's EWKB in the form Encode was asked for; empty when the database must read the
  // geometry text itself.
  const std::string& wkb() const { return wkb_; }
  // Calls `f(i, text)` for each column i (the position in Encode's `prop_cols`) whose value is
  // not NULL, in column order. The texts hold no zero byte.
  template <class F>
  void ForEachValue(F&& f) const {
    for (size_t i = 0; i < starts_.size(); ++i) {
      if (starts_[i] != kNull) f(i, std::string_view(texts_.data() + starts_[i]));
    }
  }

 private:
  void AppendProperties(std::vector<const char*>& out) const;

  std::string wkb_;             // the geometry's EWKB; empty when it has none
  std::string texts_;           // each property text followed by a zero byte
  std::vector<size_t> starts_;  // where each column's text starts in texts_; kNull for NULL
  static constexpr size_t kNull = static_cast<size_t>(-1);
};

}  // namespace geodock::sql
