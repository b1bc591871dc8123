#include "store/reads.hpp"

#include "feature/names.hpp"
#include "pg/error.hpp"
#include "pg/pool.hpp"
#include "pg/tx.hpp"
#include "sql/read_queries.hpp"

namespace geodock::store {
namespace {

// A transaction for reads. The spatial functions carry high planner costs, which would make
// the server compile these statements to machine code first: seconds for a statement that runs
// in milliseconds. SET LOCAL keeps that choice inside this transaction (and so also behind a
// pooler in transaction mode).
util::Result<pg::Tx> BeginRead(const util::Context& ctx, pg::Pool& db) {
  auto tx = pg::Tx::Begin(ctx, db);
  if (!tx) return tx;
  if (auto st = tx->conn().Exec(ctx, "SET LOCAL jit = off"); !st) return std::move(st).error();
  return tx;
}

// The statement's parameters for `page`.
sql::FeaturePage StatementPage(const FeaturePage& page) {
  std::vector<sql::Envelope> boxes;
  for (const Envelope& b : page.boxes) boxes.push_back({b.min_x, b.min_y, b.max_x, b.max_y});
  auto crs = [](const Crs& c) { return sql::Crs{c.srid, c.northing_first}; };
  return {page.properties, std::move(boxes),     page.after,        page.limit,
          page.filter,     crs(page.filter_crs), crs(page.box_crs), crs(page.output_crs)};
}

// True for a table name that a request path can reach: a layer name as NormalizeLayerName
// leaves it.
bool Addressable(const std::string& name) {
  return !name.empty() && feature::NormalizeLayerName(name) == name;
}

util::Result<std::optional<Extent>> ReadExtent(const util::Context& ctx, pg::Conn& conn,
                                               std::string_view layer) {
  auto st = sql::LayerExtentSQL(layer);
  auto rows = conn.Query(ctx, st.text, st.params);
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<Extent>();
  const pg::Row& r = rows->front();
  for (const auto& v : r) {
    if (!v) return std::optional<Extent>();
  }
  return std::optional<Extent>(Extent{*r[0], *r[1], *r[2], *r[3]});
}

// The EPSG code of the layer's stored geometries; nullopt when it has none.
util::Result<std::optional<int>> ReadStorageCrs(const util::Context& ctx, pg::Conn& conn,
                                                std::string_view layer) {
  auto st = sql::StorageCrsSQL(layer);
  auto rows = conn.Query(ctx, st.text, st.params);
  if (!rows) return std::move(rows).error();
  if (rows->empty() || !rows->front()[0]) return std::optional<int>();
  return std::optional<int>(std::stoi(*rows->front()[0]));
}

// The layer table `name` with its property columns; nullopt when it is no layer table.
util::Result<std::optional<LayerInfo>> ReadColumns(const util::Context& ctx, pg::Conn& conn,
                                                   const std::string& name) {
  auto rows = conn.Query(ctx, sql::LayerColumnsSQL(), {name});
  if (!rows) return std::move(rows).error();
  if (rows->empty()) return std::optional<LayerInfo>();
  LayerInfo info;
  info.name = name;
  for (auto& row : *rows) {
    if (!row[0] || !row[1] || *row[0] == "id" || *row[0] == "geom") continue;
    info.properties.push_back({std::move(*row[0]), std::move(*row[1])});
  }
  return std::optional<LayerInfo>(std::move(info));
}

// A layer dropped between the catalogue read and the read of its rows makes the second fail
// with "relation does not exist" (42P01): a concurrent DELETE of one layer must not turn a read
// of the others into a server error. So the extent of a layer just listed is read inside a
// savepoint; a layer dropped since the list was read is reported gone, and the transaction
// goes on.
struct ListedExtent {
  bool gone = false;
  std::optional<Extent> extent;
  std::optional<int> storage_epsg;
};

util::Result<ListedExtent> ReadListedExtent(const util::Context& ctx, pg::Conn& conn,
                                            std::string_view layer) {
  if (auto st = conn.Exec(ctx, "SAVEPOINT geodock_listed_layer"); !st) return st.error();
  auto extent = ReadExtent(ctx, conn, layer);
  util::Result<std::optional<int>> storage = std::optional<int>();
  if (extent) storage = ReadStorageCrs(ctx, conn, layer);
  const util::Error* failed = !extent ? &extent.error() : !storage ? &storage.error() : nullptr;
  if (failed) {
    if (pg::Classify(*failed) != pg::ErrorClass::kUndefinedTable) return *failed;
    if (auto st = conn.Exec(ctx, "ROLLBACK TO SAVEPOINT geodock_listed_layer"); !st) {
      return st.error();
    }
    return ListedExtent{.gone = true, .extent = std::nullopt, .storage_epsg = std::nullopt};
  }
  if (auto st = conn.Exec(ctx, "RELEASE SAVEPOINT geodock_listed_layer"); !st) return st.error();
  return ListedExtent{
      .gone = false, .extent = std::move(*extent), .storage_epsg = std::move(*storage)};
}

util::Result<std::optional<LayerInfo>> FindLayerWithExtent(const util::Context& ctx, pg::Pool& db,
                                                           const std::string& name) {
  auto tx = BeginRead(ctx, db);
  if (!tx) return std::move(tx).error();
  auto info = ReadColumns(ctx, tx->conn(), name);
  if (!info || !*info) return info;
  auto extent = ReadExtent(ctx, tx->conn(), name);
  if (!extent) return std::move(extent).error();
  (*info)->extent = std::move(*extent);
  auto storage = ReadStorageCrs(ctx, tx->conn(), name);
  if (!storage) return std::move(storage).error();
  (*info)->storage_epsg = *storage;
  if (auto st = tx->Commit(ctx); !st) return std::move(st).error();
  return info;
}

}  // namespace

util::Result<std::vector<LayerInfo>> ListLayers(const util::Context& ctx, Database database,
                                                bool with_extent) {
  pg::Pool& db = database.pool();
  auto tx = BeginRead(ctx, db);
  if (!tx) return std::move(tx).error();
  auto rows = tx->conn().Query(ctx, sql::LayerTablesSQL(), {});
  if (!rows) return std::move(rows).error();
  std::vector<LayerInfo> layers;
  for (auto& row : *rows) {
    if (!row[0] || !Addressable(*row[0])) continue;
    LayerInfo layer;
    layer.name = std::move(*row[0]);
    if (with_extent) {
      auto listed = ReadListedExtent(ctx, tx->conn(), layer.name);
      if (!listed) return std::move(listed).error();
      if (listed->gone) continue;
      layer.extent = std::move(listed->extent);
      layer.storage_epsg = listed->storage_epsg;
    }
    layers.push_back(std::move(layer));
  }
  if (auto st = tx->Commit(ctx); !st) return std::move(st).error();
  return layers;
}

util::Result<std::optional<LayerInfo>> FindLayer(const util::Context& ctx, Database database,
                                                 std::string_view layer, bool with_extent) {
  pg::Pool& db = database.pool();
  const std::string name(layer);
  if (!Addressable(name)) return std::optional<LayerInfo>();
  if (!with_extent) {  // the catalogue lookup alone needs no transaction (see BeginRead)
    auto conn = db.Acquire(ctx);
    if (!conn) return std::move(conn).error();
    return ReadColumns(ctx, **conn, name);
  }
  auto info = FindLayerWithExtent(ctx, db, name);
  if (info || pg::Classify(info.error()) != pg::ErrorClass::kUndefinedTable) return info;
  return FindLayerWithExtent(ctx, db, name);  // dropped halfway: now it is not found
}

util::Status ReadFeatures(const util::Context& ctx, Database database, std::string_view layer,
                          const FeaturePage& page, const FeatureFn& each) {
  pg::Pool& db = database.pool();
  auto tx = BeginRead(ctx, db);
  if (!tx) return std::move(tx).error();
  auto st = sql::FeaturePageSQL(layer, StatementPage(page));
  auto read = tx->conn().QueryEach(ctx, st.text, st.params, [&](const pg::RowView& row) {
    if (!row[0] || !row[1]) return util::Status(util::Error("feature without id or text"));
    return each(*row[0], *row[1]);
  });
  if (!read) return read;
  return tx->Commit(ctx);
}

util::Result<std::optional<std::string>> ReadFeature(const util::Context& ctx, Database database,
                                                     std::string_view layer,
                                                     const std::vector<std::string>& properties,
                                                     std::string_view id, const Crs& crs) {
  pg::Pool& db = database.pool();
  // One row is cheap enough for the server to plan it plainly: no transaction needed.
  auto conn = db.Acquire(ctx);
  if (!conn) return std::move(conn).error();
  auto st = sql::OneFeatureSQL(layer, properties, id, {crs.srid, crs.northing_first});
  auto rows = (*conn)->Query(ctx, st.text, st.params);
  if (!rows) return std::move(rows).error();
  if (rows->empty() || !rows->front()[1]) return std::optional<std::string>();
  return std::optional<std::string>(std::move(*rows->front()[1]));
}

}  // namespace geodock::store

namespace geodock::store {

util::Result<std::optional<Crs>> FindEPSGCrs(const util::Context& ctx, Database database,
                                             int code) {
  auto conn = database.pool().Acquire(ctx);
  if (!conn) return std::move(conn).error();
  auto rows = (*conn)->Query(ctx, sql::EPSGCrsSQL(), {std::to_string(code)});
  if (!rows) return std::move(rows).error();
  if (rows->empty() || !rows->front()[0] || !rows->front()[1]) return std::optional<Crs>();
  const auto& row = rows->front();
  return std::optional<Crs>(Crs{std::stoi(*row[0]), *row[1] == "true"});
}

}  // namespace geodock::store
