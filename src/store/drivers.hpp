// The upload drivers: a decoded FeatureCollection, a streamed one (GeoJSON text, or any source of
// features), and one feature under a given id. Each ensures the layer table, evolves the schema and
// writes every feature in one transaction: all or nothing, except the table itself. Called by the
// feature endpoints.
#pragma once

#include <cstdint>
#include <string_view>

#include "feature/feature.hpp"
#include "feature/feature_source.hpp"
#include "json/source.hpp"
#include "store/database.hpp"
#include "store/upload_retry.hpp"
#include "store/upsert_options.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// Writes every feature of `fc` into `layer` (normalised by the caller), stamping `srid`. Checks
// the collection type, ensures the table, parses and types all properties, then in one
// transaction (opened under `lock`) adds and widens columns, creates the unique index of the
// column `id_field` names and writes each feature under its resolved row id. On success the count
// is the number of features. On failure: 0 before the first write; the failing feature's index
// while writing; the number of features when the commit fails. Errors: "geojson.type must be
// FeatureCollection", "feature missing geometry", "could not resolve id", or the error of the
// step that failed, unchanged.
UpsertCount UpsertFeatureCollection(const util::Context& ctx, Database db, std::string_view layer,
                                    int64_t srid, std::string_view id_field,
                                    const feature::FeatureCollection& fc,
                                    const UpsertOptions& options = UpsertOptions(),
                                    TableLock lock = TableLock::kNone);

// As above for features viewed in a body held in memory: what the owned collection would give,
// without copies of the features.
UpsertCount UpsertFeatureCollection(const util::Context& ctx, Database db, std::string_view layer,
                                    int64_t srid, std::string_view id_field,
                                    const feature::FeatureCollectionView& fc,
                                    const UpsertOptions& options = UpsertOptions(),
                                    TableLock lock = TableLock::kNone);

// As above for a collection read from `r` feature by feature inside the transaction (opened
// under `lock`). The id column is always text; a feature that brings a new column or a wider
// type evolves the schema when it arrives. The count is the number of features written (on
// failure, those before the failing one; all of them are rolled back). Errors also include the
// reader's, unchanged.
UpsertCount UpsertFeatureCollectionStream(const util::Context& ctx, Database db,
                                          std::string_view layer, int64_t srid,
                                          std::string_view id_field, json::ByteSource& r,
                                          const UpsertOptions& options = UpsertOptions(),
                                          TableLock lock = TableLock::kNone);

// As UpsertFeatureCollectionStream for the features `source` hands over, read once per call (a
// file read through GDAL, say). Errors include the source's, unchanged.
UpsertCount UpsertFeatureSource(const util::Context& ctx, Database db, std::string_view layer,
                                int64_t srid, std::string_view id_field,
                                const feature::FeatureSource& source,
                                const UpsertOptions& options = UpsertOptions(),
                                TableLock lock = TableLock::kNone);

// Writes `f` as the row `id` (exactly as given): its properties' columns are added or widened
// and set, other columns keep their values. Its own id and type are not looked at; no unique
// index. Errors: "missing id" (id blank), "missing geometry", then the failing step's error.
util::Status UpsertOne(const util::Context& ctx, Database db, std::string_view layer,
                       std::string_view id, int64_t srid, const feature::Feature& f,
                       const UpsertOptions& options = UpsertOptions());

}  // namespace geodock::store
