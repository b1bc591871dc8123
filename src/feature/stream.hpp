// The streaming GeoJSON reader: walks a FeatureCollection token by token and hands its features
// to a callback one at a time, in document order, holding only the current one. Called by the
// streamed upload driver with the uploaded file.
#pragma once

#include <functional>

#include "feature/feature.hpp"
#include "json/reader.hpp"
#include "json/source.hpp"
#include "util/result.hpp"

namespace geodock::feature {

// Receives each feature (its own copy, free to keep); an error stops the walk and is returned.
using FeatureCallback = std::function<util::Status(Feature)>;

// Reads a FeatureCollection from `r` with a new reader (numbers kept as decimal text) and
// returns what ForEachFeature returns. Neither closes `r` nor reads it afterwards.
util::Status StreamFeatureCollection(json::ByteSource& r, const FeatureCallback& cb);

// Walks the collection that comes next on `dec`. Collection keys match exactly: "type" must be
// the text "FeatureCollection", "features" an array whose elements (objects or null) reach `cb`
// as they are read; other members are checked and skipped; keys may come in any order and
// repeat. Stops right after the closing brace: trailing input is never examined.
//
// Errors: the reader's errors ("EOF", "unexpected EOF", syntax, kind mismatches, read errors)
// and `cb`'s, unchanged; otherwise "geojson: expected object", "geojson: expected string key",
// "geojson: expected FeatureCollection, got %q", "geojson: expected features array",
// "geojson: expected Feature, got %q", "geojson: expected end of features array",
// "geojson: expected end object", "geojson: missing type", "geojson: missing features", with
// %q as QuoteText (feature/quote.hpp). Features delivered before an error stay delivered.
util::Status ForEachFeature(json::Reader& dec, const FeatureCallback& cb);

}  // namespace geodock::feature
