// The query parameters of the /ogc routes: decoding the query string, checking each parameter
// (unknown, repeated and malformed ones are refused), the paging cursor, and the feature id in
// an item path. Pure; the ogc handlers call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/feature_page.hpp"
#include "util/result.hpp"

namespace geodock::handler::ogc {

struct QueryParam {
  std::string name;
  std::string value;
};

// The checked parameters of a request for a page of features.
struct ItemsParams {
  int64_t limit = 0;                                   // 1 to kMaxLimit
  std::vector<store::Envelope> boxes;                  // none, one, or two across the antimeridian
  std::optional<std::vector<std::string>> properties;  // as asked, in order, without repeats
  std::optional<std::string> after;                    // the last id of the page before
  std::vector<QueryParam> carried;  // what a link to the next page repeats: all but the cursor
};

// The parameters of GET .../items: limit, bbox, properties, cursor, datetime (checked, but
// layers carry no time, so it selects every feature) and f. Fails with a description of the
// first parameter that is unknown, repeated or malformed.
util::Result<ItemsParams> ParseItemsParams(std::string_view query);

// The parameters of the other routes: only f=json. Fails like ParseItemsParams.
util::Status CheckPlainParams(std::string_view query);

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
