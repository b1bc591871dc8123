// The feature records as received (Feature, FeatureCollection, the collection upload's body)
// and their decoding from JSON. Used by the feature endpoints, the drivers and the stream reader.
#pragma once

#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "util/result.hpp"

namespace geodock::feature {

// One GeoJSON feature as received. Geometry and properties are the raw JSON text of their
// members, byte for byte: empty when the member is absent, "null" when it is null.
struct Feature {
  std::optional<json::Value> id;  // absent or null: no value
  std::string type;               // absent or null: empty
  std::string geometry;
  std::string properties;
};

struct FeatureCollection {
  std::string type;
  std::vector<Feature> features;
};

// The JSON body of a collection upload.
struct UpsertFCRequest {
  std::string id_field;       // "idField"; empty when absent or null
  FeatureCollection geojson;  // "geojson"; empty type and no features when absent or null
};

// A feature of a collection body held in memory, as views of that body (which outlives it): what
// a collection upload keeps of each feature without copying the body. The members are the raw
// JSON text of "id", "geometry" and "properties", empty when absent; "type" is checked, not kept.
struct FeatureView {
  std::string_view id;
  std::string_view geometry;
  std::string_view properties;
};

struct FeatureCollectionView {
  std::string type;
  // Grows in small blocks: no doubling copy of every view while the body is held, and no large
  // block whose release would leave the allocator keeping memory after the upload.
  std::deque<FeatureView> features;
};

struct UpsertFCRequestView {
  std::string id_field;
  FeatureCollectionView geojson;
};

// Decodes the next value of `reader` (an object or null) into a Feature. Member names match
// "id", "type", "geometry" and "properties" without regard to case, an exact match first; a
// later member replaces an earlier one; other members are checked and skipped. The whole value
// is read before a kind mismatch ("type" not a string or null, the value not an object or null)
// is reported, so syntax errors and "unexpected EOF" take precedence.
util::Result<Feature> DecodeFeature(json::Reader& reader);

// Decodes a whole JSON body: exactly one value is read from its start and the rest is not
// looked at. Member names at every level match without regard to case; "features" must be an
// array or null and each element a feature; "idField" a string or null; "geojson" an object or
// null. Any syntax error, an empty body or a kind mismatch fails with the reader's or a
// "... must be ..., got ..." message.
util::Result<UpsertFCRequest> DecodeUpsertFCRequest(std::string_view body);
// As above, into views of `body`, which must outlive the result. Accepts and rejects exactly what
// DecodeUpsertFCRequest does, with the same errors.
util::Result<UpsertFCRequestView> DecodeUpsertFCRequestView(std::string_view body);
// The id of a feature view as Feature holds it: nullopt when absent or null.
std::optional<json::Value> DecodeFeatureID(const FeatureView& f);
// As above, for a body that is one feature (a single-feature PUT).
util::Result<Feature> DecodeFeatureBody(std::string_view body);
// A body that is a GeoJSON Feature or FeatureCollection (the create of /ogc), into views of
// `body`, which must outlive the result: a Feature becomes a collection of that one feature.
// Member names match as DecodeFeature's; "type" must be exactly "Feature" or
// "FeatureCollection". Fails with the reader's or a "... must be ..." message.
util::Result<FeatureCollectionView> DecodeGeoJSONBodyView(std::string_view body);

// True when `key` equals `name` under Unicode simple case folding. `name` is lower-case ASCII.
bool MemberNameMatches(std::string_view key, std::string_view name);

}  // namespace geodock::feature
