/*
 * Runs the tile SQL on a pooled connection and turns the server's text results into a version
 * number, a column list and raw tile bytes. ReadTileLayer and BuildTile each take their own
 * connection, so a layer may change between the two calls; BuildTile therefore reports the version
 * from its own result and answers nullopt when a table or column has gone. Malformed results
 * become errors, never partial values.
 */
#include "store/tiles.hpp"

#include <charconv>

#include "pg/error.hpp"
#include "pg/pool.hpp"
#include "sql/tile_queries.hpp"

namespace geodock::store {
namespace {

// The whole text must be one decimal int64: "12a" leaves the end pointer short of the text's end,
// an overflow sets ec, and null counts as empty text, so all three fail.
util::Result<int64_t> ParseVersion(const std::optional<std::string>& text) {
  const std::string& t = text ? *text : std::string();
  int64_t version = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), version);
  if (t.empty() || ec != std::errc() || end != t.data() + t.size()) {
    return util::Error("unreadable layer version: " + t);
  }
  return version;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a bytea in the server's hex output ("\x" and two digits a byte).
util::Result<std::string> DecodeBytea(std::string_view text) {
  // The prefix takes two characters and each byte two more, so a valid length is even; "\x" alone
  // decodes to zero bytes.
  if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2) {
    return util::Error("unreadable tile from the database");
  }
  std::string bytes;
  bytes.resize((text.size() - 2) / 2);
  for (size_t i = 0; i < bytes.size(); ++i) {
    int hi = HexDigit(text[2 + 2 * i]), lo = HexDigit(text[3 + 2 * i]);
    if (hi < 0 || lo < 0) return util::Error("unreadable tile from the database");
    // The first digit is the high half: "4f" gives 4 << 4 | 15 = 79.
    bytes[i] = static_cast<char>(hi << 4 | lo);
  }
  return bytes;
}

}  // namespace

util::Result<std::optional<TileLayer>> ReadTileLayer(const util::Context& ctx, Database db,
                                                     std::string_view layer) {
  auto conn = db.pool().Acquire(ctx);
  if (!conn) return std::move(conn).error();
  auto rows = (*conn)->Query(ctx, sql::TileLayerSQL(), {std::string(layer)});
  if (!rows) return std::move(rows).error();
  // No row, or a first row without a column name, means no such layer. A layer with only id and
  // geom still yields a TileLayer, with empty properties.
  if (rows->empty() || !rows->front()[1]) return std::optional<TileLayer>();
  // The version is taken from the first row only; the loop below reads just names and types.
  auto version = ParseVersion(rows->front()[0]);
  if (!version) return std::move(version).error();
  TileLayer info{.version = *version, .properties = {}};
  for (auto& row : *rows) {
    if (!row[1] || !row[2] || *row[1] == "id" || *row[1] == "geom") continue;
    info.properties.push_back({std::move(*row[1]), std::move(*row[2])});
  }
  return std::optional<TileLayer>(std::move(info));
}

util::Result<std::optional<Tile>> BuildTile(const util::Context& ctx, Database db,
                                            const TileRequest& request) {
  const std::string script = sql::TileScript({.layer = request.layer,
                                              .properties = request.properties,
                                              .z = request.z,
                                              .x = request.x,
                                              .y = request.y,
                                              .max_features = request.max_features});
  auto conn = db.pool().Acquire(ctx);
  if (!conn) return std::move(conn).error();
  auto rows = (*conn)->QueryScript(ctx, script);
  if (!rows) {
    const auto why = pg::Classify(rows.error());
    if (why == pg::ErrorClass::kUndefinedTable || why == pg::ErrorClass::kUndefinedColumn) {
      return std::optional<Tile>();
    }
    return std::move(rows).error();
  }
  // Checked before the row is indexed below: one row holding the version and the tile.
  if (rows->size() != 1 || rows->front().size() != 2) {
    return util::Error("unexpected tile result from the database");
  }
  auto version = ParseVersion(rows->front()[0]);
  if (!version) return std::move(version).error();
  Tile tile{.version = *version, .bytes = {}};
  // A null tile leaves bytes empty but still returns a Tile with its version, unlike the nullopt
  // above.
  if (rows->front()[1]) {
    auto bytes = DecodeBytea(*rows->front()[1]);
    if (!bytes) return std::move(bytes).error();
    tile.bytes = std::move(*bytes);
  }
  return std::optional<Tile>(std::move(tile));
}

}  // namespace geodock::store
