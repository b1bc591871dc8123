// The query parameters of the /ogc routes: decoding the query string, checking each parameter
// (unknown, repeated and malformed ones are refused), the paging cursor, and the feature id in
// an item path. Pure; the ogc handlers call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/cql2.hpp"
#include "store/feature_page.hpp"
#include "util/result.hpp"

namespace geodock::handler::ogc {

struct QueryParam {
  std::string name;
  std::string value;
};

// A coordinate reference system named by URI: CRS84, or a code of EPSG's register.
struct CrsName {
  int epsg = 0;  // 0 for CRS84
  bool operator==(const CrsName&) const = default;
};

// The system `uri` names: http://www.opengis.net/def/crs/OGC/1.3/CRS84,
// http://www.opengis.net/def/crs/EPSG/0/{code}, or the short forms [OGC:CRS84] and [EPSG:{code}].
// Fails with "invalid <param>: ..." for anything else.
util::Result<CrsName> ParseCrs(std::string_view param, std::string_view uri);

// The URI of `crs` in its long form.
std::string CrsURI(const CrsName& crs);

// The checked parameters of a request for a page of features.
struct ItemsParams {
  int64_t limit = 0;                                   // 1 to kMaxLimit
  std::vector<store::Envelope> boxes;                  // none, one, or two across the antimeridian
  std::optional<std::vector<std::string>> properties;  // as asked, in order, without repeats
  std::optional<std::string> after;                    // the last id of the page before
  std::vector<QueryParam> carried;  // what a link to the next page repeats: all but the cursor
  // With bbox-crs other than CRS84, `boxes` is one box in that system, its first axis as x.
  std::optional<CrsName> crs, bbox_crs, filter_crs;
  std::optional<feature::cql2::Expr> filter;  // parsed, not yet bound to the layer's columns
  std::vector<QueryParam> equalities;  // every other parameter: property=value, checked later
};

// The parameters of GET .../items: limit, bbox, bbox-crs, properties, cursor, datetime (checked,
// but layers carry no time, so it selects every feature), crs, filter, filter-lang (cql2-text or
// cql2-json), filter-crs and f; any other name is taken as property=value (the handler checks
// it is a queryable). Fails with a description of the first parameter that is repeated or
// malformed.
util::Result<ItemsParams> ParseItemsParams(std::string_view query);

// The parameters of the other routes: only f=json. Fails like ParseItemsParams.
util::Status CheckPlainParams(std::string_view query);

// The parameters of GET .../items/{id}: crs and f=json; the CRS asked for, if any. Fails like
// ParseItemsParams, and with "unknown parameter ..." for any other.
util::Result<std::optional<CrsName>> ParseItemParams(std::string_view query);
// The parameters of GET .../tiles/{tms}/{z}/{y}/{x}: properties (as for items) and f=mvt.
// Fails like ParseItemsParams.
util::Result<std::optional<std::vector<std::string>>> ParseTileParams(std::string_view query);

// The opaque cursor of the page after `last_id` (base64url), and the id back from it.
std::string EncodeCursor(std::string_view last_id);
std::optional<std::string> DecodeCursor(std::string_view cursor);

// The last segment of the path of `target`, percent-decoded; nullopt when it does not decode.
// Read from the target itself, so an id holding "/" or "%" arrives exactly as encoded.
std::optional<std::string> LastPathSegment(std::string_view target);

}  // namespace geodock::handler::ogc
