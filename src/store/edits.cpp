// The edits lock the row id first (an advisory lock of the transaction, so two edits that would
// create one row take turns), then the row, and read what they check and merge only then: in
// READ COMMITTED each statement sees the rows committed before it, and no other writer can
// change the locked row until the edit ends.
#include "store/edits.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "feature/names.hpp"
#include "feature/typing.hpp"
#include "json/merge_patch.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "pg/pool.hpp"
#include "pg/tx.hpp"
#include "sql/ddl.hpp"
#include "sql/edit_queries.hpp"
#include "store/reads.hpp"
#include "store/upload_session.hpp"
#include "util/text.hpp"

namespace geodock::store {
namespace {

constexpr std::string_view kAnyTag = "*";

// The stored row of an edit.
struct StoredRow {
  std::string tag;
  std::string geometry;    // GeoJSON at full precision, in the row's SRID
  int64_t srid = 0;        // the geometry's
  std::string properties;  // a JSON object of the property columns
};

// What an edit learns with the row locked.
struct Locked {
  std::vector<store::Column> columns;  // the property columns (not id and geom), in table order
  std::optional<StoredRow> row;        // nullopt: no row has the id
};

util::Result<Locked> LockAndRead(const util::Context& ctx, pg::Tx& tx, std::string_view layer,
                                 std::string_view id) {
  pg::Conn& conn = tx.conn();
  const std::string row_id(id);
  if (auto lock = conn.Query(ctx, sql::kLockRowIDSQL, {std::string(layer), row_id}); !lock) {
    return std::move(lock).error();
  }
  if (auto lock = conn.Query(ctx, sql::LockRowSQL(layer), {row_id}); !lock) {
    return std::move(lock).error();
  }
  auto columns = conn.Query(ctx, sql::LayerColumnsSQL(), {std::string(layer)});
  if (!columns) return std::move(columns).error();
  Locked out;
  std::vector<std::string> names;
  for (auto& col : *columns) {
    if (!col[0] || !col[1] || *col[0] == "id" || *col[0] == "geom") continue;
    names.push_back(*col[0]);
    out.columns.push_back({std::move(*col[0]), std::move(*col[1])});
  }
  auto rows = conn.Query(ctx, sql::StoredRowSQL(layer, names), {row_id});
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return out;
  pg::Row& r = rows->front();
  StoredRow row{r[0].value_or(""), r[1].value_or(""), 0, r[3].value_or("{}")};
  const std::string srid = r[2].value_or("0");
  std::from_chars(srid.data(), srid.data() + srid.size(), row.srid);
  out.row = std::move(row);
  return out;
}

std::optional<std::string> TagOf(const Locked& locked) {
  if (!locked.row) return std::nullopt;
  return locked.row->tag;
}

// What an edit writes into the property columns: the values of `props`, typed as an upload
// types them, and null into each stored column of one of the five type words that `cleared`
// names (every column when it is nullopt) and `props` gives no value. Columns of other types,
// which no upload made, keep their values, as do the columns neither names.
struct EditedProperties {
  json::Map props;
  std::optional<std::set<std::string, std::less<>>> cleared;
};

// Writes row `id` with `edited` and `geometry`, then commits.
util::Result<EditOutcome> WriteEdited(UploadSession& session, const Locked& locked,
                                      std::string_view id, EditedProperties edited,
                                      const std::string& geometry, size_t raw_bytes) {
  feature::ColTypes col_types;
  feature::MergePropTypes(col_types, edited.props);
  for (const auto& col : locked.columns) {
    const bool clears = !edited.cleared || edited.cleared->contains(col.name);
    if (clears && feature::IsTypeWord(col.type) && !col_types.contains(col.name)) {
      col_types.emplace(col.name, col.type);
    }
  }
  if (auto st = session.Prepare(std::move(col_types)); !st) return std::move(st).error();
  util::Status written =
      session.WriteRow({std::string(id), {}, std::move(edited.props), raw_bytes, &geometry});
  auto done = session.Finish(std::move(written));
  if (!done.status) return std::move(done.status).error();
  return locked.row ? EditOutcome::kChanged : EditOutcome::kCreated;
}

// The properties of `f` as an upload makes them: propsToMap, then normalised.
util::Result<json::Map> UploadProperties(std::string_view properties) {
  auto raw = feature::propsToMap(properties);
  if (!raw) return std::move(raw).error();
  return feature::normalizePropsMap(std::move(*raw));
}

// The properties a patch writes: those it names, as the merge into the stored ones leaves them
// (a jsonb object merged member by member), and those it removes cleared. The patch's names are
// normalised first, so that "Name" changes the column "Name" as an upload of it would. A
// "properties" that is no object replaces them all.
util::Result<EditedProperties> PatchedProperties(const StoredRow& row, const json::Map& patch) {
  auto member = patch.find("properties");
  if (member == patch.end()) return EditedProperties{{}, std::set<std::string, std::less<>>()};
  json::Reader reader(row.properties);
  auto stored = reader.Decode();
  if (!stored) return std::move(stored).error();
  json::Value changes = member->second;
  const bool by_name = changes.kind() == json::Value::Kind::kMap;
  if (by_name) changes = feature::normalizePropsMap(changes.as_map());
  json::Value merged = json::MergePatch(std::move(*stored), changes);
  auto all = UploadProperties(merged.is_null() ? "" : json::ToJSON(merged));
  if (!all) return std::move(all).error();
  if (!by_name) return EditedProperties{std::move(*all), std::nullopt};
  EditedProperties out{{}, std::set<std::string, std::less<>>()};
  for (const auto& [name, value] : changes.as_map()) {
    auto kept = all->find(name);
    if (kept == all->end()) {
      out.cleared->insert(name);
    } else {
      out.props.insert(*kept);
    }
  }
  return out;
}

}  // namespace

bool ConditionHolds(const RowCondition& condition, const std::optional<std::string>& stored) {
  auto names = [&](const std::vector<std::string>& tags) {
    return std::any_of(tags.begin(), tags.end(),
                       [&](const std::string& t) { return t == kAnyTag || t == *stored; });
  };
  if (!condition.if_match.empty() && (!stored || !names(condition.if_match))) return false;
  if (!condition.if_none_match.empty() && stored && names(condition.if_none_match)) return false;
  return true;
}

util::Result<std::optional<TaggedFeature>> ReadTaggedFeature(
    const util::Context& ctx, Database db, std::string_view layer,
    const std::vector<std::string>& properties, std::string_view id, const Crs& crs) {
  auto conn = db.pool().Acquire(ctx);
  if (!conn) return std::move(conn).error();
  auto st = sql::TaggedFeatureSQL(layer, properties, id, {crs.srid, crs.northing_first});
  auto rows = (*conn)->Query(ctx, st.text, st.params);
  if (!rows) return std::move(rows).error();
  if (rows->empty() || !rows->front()[1] || !rows->front()[2]) {
    return std::optional<TaggedFeature>();
  }
  pg::Row& r = rows->front();
  return std::optional<TaggedFeature>(TaggedFeature{std::move(*r[1]), std::move(*r[2])});
}

util::Result<EditOutcome> ReplaceFeature(const util::Context& ctx, Database db,
                                         std::string_view layer, std::string_view id, int64_t srid,
                                         const feature::Feature& f, const RowCondition& condition) {
  if (util::TrimSpace(id).empty()) return util::Error("missing id");
  if (f.geometry.empty()) return util::Error("missing geometry");
  UploadSession session(ctx, {.layer = layer, .srid = srid});
  if (auto st = session.EnsureTable(db.pool()); !st) return std::move(st).error();
  auto props = UploadProperties(f.properties);
  if (!props) return std::move(props).error();
  if (auto st = session.Open(db.pool(), TableLock::kNone); !st) return std::move(st).error();
  auto locked = LockAndRead(ctx, session.tx(), layer, id);
  if (!locked) return std::move(locked).error();
  if (!ConditionHolds(condition, TagOf(*locked))) return EditOutcome::kConditionFailed;
  const size_t raw_bytes = f.geometry.size() + f.properties.size();
  // Every stored column the feature leaves out is cleared: the row becomes the feature.
  return WriteEdited(session, *locked, id, {std::move(*props), std::nullopt}, f.geometry,
                     raw_bytes);
}

util::Result<EditOutcome> PatchFeature(const util::Context& ctx, Database db,
                                       std::string_view layer, std::string_view id, int64_t srid,
                                       const json::Value& patch, const RowCondition& condition) {
  if (util::TrimSpace(id).empty()) return util::Error("missing id");
  if (patch.kind() != json::Value::Kind::kMap) return util::Error("patch must be a JSON object");
  const json::Map& members = patch.as_map();
  auto new_geometry = members.find("geometry");
  if (new_geometry != members.end() && new_geometry->second.is_null()) {
    return util::Error("missing geometry");
  }
  UploadSession session(ctx, {.layer = layer, .srid = srid});
  if (auto st = session.EnsureTable(db.pool()); !st) return std::move(st).error();
  if (auto st = session.Open(db.pool(), TableLock::kNone); !st) return std::move(st).error();
  auto locked = LockAndRead(ctx, session.tx(), layer, id);
  if (!locked) return std::move(locked).error();
  if (!ConditionHolds(condition, TagOf(*locked))) return EditOutcome::kConditionFailed;
  if (!locked->row) return EditOutcome::kMissing;

  auto props = PatchedProperties(*locked->row, members);
  if (!props) return std::move(props).error();
  std::string geometry;
  if (new_geometry != members.end()) {
    geometry = json::ToJSON(new_geometry->second);
  } else {
    geometry = locked->row->geometry;
    session.StampSRID(locked->row->srid);
  }
  const size_t raw_bytes = geometry.size() + locked->row->properties.size();
  return WriteEdited(session, *locked, id, std::move(*props), geometry, raw_bytes);
}

util::Result<EditOutcome> RemoveFeature(const util::Context& ctx, Database db,
                                        std::string_view layer, std::string_view id,
                                        const RowCondition& condition) {
  if (util::TrimSpace(id).empty()) return util::Error("missing id");
  if (!feature::ValidLayerName(layer)) return util::Error("invalid layer name");
  auto tx = pg::Tx::Begin(ctx, db.pool());
  if (!tx) return std::move(tx).error();
  auto locked = LockAndRead(ctx, *tx, layer, id);
  if (!locked) return std::move(locked).error();
  if (!ConditionHolds(condition, TagOf(*locked))) return EditOutcome::kConditionFailed;
  if (!locked->row) return EditOutcome::kMissing;
  if (auto st = tx->conn().Exec(ctx, sql::DeleteRowSQL(layer), {std::string(id)}); !st) {
    return std::move(st).error();
  }
  if (auto st = tx->Commit(ctx); !st) return std::move(st).error();
  return EditOutcome::kChanged;
}

}  // namespace geodock::store
