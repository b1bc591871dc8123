// Single-feature edits under /ogc (replace, patch, delete), each checked against what the client
// last saw of the stored row while that row is locked, and the read of a feature with the tag of
// its stored row that such a check compares. Replace and patch write through the upload session
// of the /layers routes. Called by the ogc edit handlers and the item read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "feature/feature.hpp"
#include "json/value.hpp"
#include "store/database.hpp"
#include "store/feature_page.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// A feature's GeoJSON text (as ReadFeature gives it) and the tag of the row it was read from:
// the hex SHA-256 of the stored row, equal on every replica, changed by any change of the row.
struct TaggedFeature {
  std::string text;
  std::string tag;
};

// Feature `id` of `layer` with the chosen property columns and its tag, read in one statement;
// nullopt when there is no such row. Fails with the server's error.
util::Result<std::optional<TaggedFeature>> ReadTaggedFeature(
    const util::Context& ctx, Database db, std::string_view layer,
    const std::vector<std::string>& properties, std::string_view id, const Crs& crs = {});

// What an edit requires of the stored row: HTTP's If-Match and If-None-Match, by tag. "*" stands
// for any existing row; a tag that can never be a row's (a weak one) matches nothing.
struct RowCondition {
  std::vector<std::string> if_match;       // empty: no requirement
  std::vector<std::string> if_none_match;  // empty: no requirement
};

// True when a row with tag `stored` (nullopt: no row) meets `condition`: one of if_match names it
// (or "*" and it exists), and none of if_none_match does (nor "*" while it exists).
bool ConditionHolds(const RowCondition& condition, const std::optional<std::string>& stored);

enum class EditOutcome {
  kCreated,          // no row had the id; the feature was written under it
  kChanged,          // the row was replaced, patched or deleted
  kMissing,          // no row has the id: nothing written (patch, delete)
  kConditionFailed,  // the stored row does not meet the condition: nothing written
};

// Writes `f` as row `id` of `layer` as UpsertOne does (same typing, schema evolution and
// statement, geometry stamped `srid`), except that the property columns `f` leaves out or sets
// to null are set to null: the row becomes `f`. The condition is checked with the row locked in
// the write's transaction. Errors: UpsertOne's.
util::Result<EditOutcome> ReplaceFeature(const util::Context& ctx, Database db,
                                         std::string_view layer, std::string_view id, int64_t srid,
                                         const feature::Feature& f, const RowCondition& condition);

// Applies the JSON merge patch `patch` (RFC 7396) of a feature to row `id`: its "properties"
// merged into the stored ones (a null removes one, its column set to null), its "geometry"
// replacing the stored one (stamped `srid`; without it the stored geometry stays in its SRID).
// Read, merged and written in one transaction with the row locked, through the statement of
// UpsertOne; the columns the patch does not name are not written. Errors: "patch must be a
// JSON object", "missing geometry" (the patch removes it), the merged properties' propsToMap
// error, or UpsertOne's.
util::Result<EditOutcome> PatchFeature(const util::Context& ctx, Database db,
                                       std::string_view layer, std::string_view id, int64_t srid,
                                       const json::Value& patch, const RowCondition& condition);

// Deletes row `id` of `layer` when it meets the condition. Errors: "missing id", "invalid layer
// name" or the server's.
util::Result<EditOutcome> RemoveFeature(const util::Context& ctx, Database db,
                                        std::string_view layer, std::string_view id,
                                        const RowCondition& condition);

}  // namespace geodock::store
