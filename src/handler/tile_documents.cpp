/*
 * Builds the JSON that describes vector tiles to clients: the tile matrix set, the tilesets of a
 * layer and one tileset's metadata. The URL helpers extend one another, and the documents use them
 * for their self links and for links between documents, so a changed path shows up in them
 * together. TileMatrix computes the grid that WebMercatorQuadDoc lists, up to the same
 * kMaxTileMatrix that ParseTileAddress accepts. The functions keep no state and take what varies
 * from the URLs and the layer.
 */
#include "handler/tile_documents.hpp"

#include <fmt/format.h>

#include <cmath>

#include "handler/ogc_vocabulary.hpp"
#include "handler/tile_address.hpp"

namespace geodock::handler::ogc {
namespace {

// WebMercatorQuad: the world's half width in metres, the cell size of matrix 0 at 256 pixels a
// tile, and the size of a pixel the scale denominators assume (0.28 mm).
constexpr double kHalfWorld = 20037508.3427892;
// Follows from the half width: 2 * 20037508.3427892 / 256 is about 156543.0339 metres a pixel.
constexpr double kCellSize0 = 156543.03392804097;
// A cell size divided by this gives the scale denominator, about 559082264 for matrix 0.
constexpr double kPixelSize = 0.00028;
// The zoom levels a client is told about; deeper matrices are served all the same.
constexpr int kMaxZoom = 22;

// Formats the double as the shortest decimal text that reads back as the same value. The value
// must be finite, as JSON has no spelling for infinity or NaN.
json::Value Num(double v) { return json::Number{fmt::format("{}", v)}; }

// A property's type in a TileJSON vector layer.
std::string FieldType(const std::string& column_type) {
  // Compares whole type names as spelled here; a type not listed, such as "text" or "date", is
  // reported as a String.
  if (column_type == "bigint" || column_type == "integer" || column_type == "double precision" ||
      column_type == "real" || column_type == "numeric" || column_type == "smallint") {
    return "Number";
  }
  if (column_type == "boolean") return "Boolean";
  return "String";
}

// Inserts the segments unescaped, so placeholders such as {z} keep their braces. The order is
// matrix, row, column, which puts {y} before {x} in the TileJSON template.
std::string TileUrlTemplate(const Urls& urls, std::string_view layer, std::string_view matrix,
                            std::string_view row, std::string_view col) {
  return TilesetUrl(urls, layer) + "/" + std::string(matrix) + "/" + std::string(row) + "/" +
         std::string(col);
}

}  // namespace

std::string TileMatrixSetsUrl(const Urls& urls) { return urls.Api("/tileMatrixSets"); }
std::string WebMercatorQuadUrl(const Urls& urls) {
  return TileMatrixSetsUrl(urls) + "/" + std::string(kWebMercatorQuad);
}
std::string TilesetsUrl(const Urls& urls, std::string_view layer) {
  return urls.Collection(layer) + "/tiles";
}
// Adds the matrix set's id to the tilesets URL, so the path ends in "/tiles/" and that id; tile
// URLs continue from here.
std::string TilesetUrl(const Urls& urls, std::string_view layer) {
  return TilesetsUrl(urls, layer) + "/" + std::string(kWebMercatorQuad);
}

// The two self links differ: the one inside the entry leads to the definition of WebMercatorQuad,
// the outer one to this list.
json::Value TileMatrixSetsDoc(const Urls& urls) {
  return json::Map{
      {"tileMatrixSets", json::List{json::Map{{"id", std::string(kWebMercatorQuad)},
                                              {"title", "Google Maps Compatible for the World"},
                                              {"uri", std::string(kWebMercatorQuadURI)},
                                              {"links", json::List{Link(WebMercatorQuadUrl(urls),
                                                                        kRelSelf, kTypeJSON)}}}}},
      {"links", json::List{Link(TileMatrixSetsUrl(urls), kRelSelf, kTypeJSON)}}};
}

// Tile matrix `z` of WebMercatorQuad.
json::Value TileMatrix(int z) {
  // The cell halves with each level: about 78271.517 metres at matrix 1. ldexp gives an exact
  // power of two, so the division only changes the exponent and loses no digits.
  const double cell = kCellSize0 / std::ldexp(1.0, z);
  // Doubles per level as the cell halves, so 256 * cell * size stays the width of the world.
  // Matrix 24 has 16777216 tiles a side.
  const int64_t size = int64_t{1} << z;
  return json::Map{{"id", std::to_string(z)},
                   {"scaleDenominator", Num(cell / kPixelSize)},
                   {"cellSize", Num(cell)},
                   {"cornerOfOrigin", "topLeft"},
                   {"pointOfOrigin", json::List{Num(-kHalfWorld), Num(kHalfWorld)}},
                   {"tileWidth", 256},
                   {"tileHeight", 256},
                   {"matrixWidth", size},
                   {"matrixHeight", size}};
}

json::Value WebMercatorQuadDoc() {
  json::List matrices;
  // The bound is inclusive: 25 matrices, 0 to 24. That is deeper than the kMaxZoom given in the
  // TileJSON members, which is only advice to clients.
  for (int z = 0; z <= kMaxTileMatrix; ++z) matrices.push_back(TileMatrix(z));
  return json::Map{
      {"id", std::string(kWebMercatorQuad)},
      {"title", "Google Maps Compatible for the World"},
      {"uri", std::string(kWebMercatorQuadURI)},
      {"crs", std::string(kCRS3857)},
      {"orderedAxes", json::List{"X", "Y"}},
      {"wellKnownScaleSet", "http://www.opengis.net/def/wkss/OGC/1.0/GoogleMapsCompatible"},
      {"tileMatrices", std::move(matrices)}};
}

// Lists a single tileset, the layer in WebMercatorQuad. Its own self link leads to the document of
// TilesetDoc, while the outer one leads back to this list.
json::Value TilesetsDoc(const Urls& urls, const store::LayerInfo& layer) {
  json::Map tileset{
      {"title", layer.name},
      {"dataType", "vector"},
      {"crs", std::string(kCRS3857)},
      {"tileMatrixSetURI", std::string(kWebMercatorQuadURI)},
      {"links", json::List{Link(TilesetUrl(urls, layer.name), kRelSelf, kTypeJSON),
                           Link(WebMercatorQuadUrl(urls), kRelTilingScheme, kTypeJSON)}}};
  return json::Map{
      {"tilesets", json::List{std::move(tileset)}},
      {"links", json::List{Link(TilesetsUrl(urls, layer.name), kRelSelf, kTypeJSON),
                           Link(urls.Collection(layer.name), kRelCollection, kTypeJSON)}}};
}

// Serves two kinds of reader with one object: OGC tileset members and TileJSON members stand side
// by side. `fields` feeds the TileJSON part and `properties` the OGC schema; both are filled in
// one loop so that they name the same columns.
json::Value TilesetDoc(const Urls& urls, const store::LayerInfo& layer) {
  // The feature id is entered by hand in both maps, ahead of the layer's property columns.
  json::Map fields{{"id", "String"}};
  json::Map properties{{"id", json::Map{{"type", "string"}, {"x-ogc-role", "id"}}}};
  for (const auto& col : layer.properties) {
    const std::string type = FieldType(col.type);
    fields[col.name] = type;
    // The schema wants JSON Schema's lower-case names: a bigint column is "Number" in `fields` and
    // "number" here.
    properties[col.name] = json::Map{{"type", type == "Number"    ? "number"
                                              : type == "Boolean" ? "boolean"
                                                                  : "string"}};
  }
  json::Value item =
      Link(TileUrlTemplate(urls, layer.name, "{tileMatrix}", "{tileRow}", "{tileCol}"), kRelItem,
           kTypeMVT, "Mapbox Vector Tiles");
  // Tells clients that the link's address holds placeholders to fill in. It must be set before
  // `item` is moved into the document below.
  item.as_map().emplace("templated", true);
  json::Map doc{
      {"title", layer.name},
      {"dataType", "vector"},
      {"crs", std::string(kCRS3857)},
      {"tileMatrixSetURI", std::string(kWebMercatorQuadURI)},
      {"links",
       json::List{Link(TilesetUrl(urls, layer.name), kRelSelf, kTypeJSON),
                  Link(WebMercatorQuadUrl(urls), kRelTilingScheme, kTypeJSON), std::move(item)}},
      {"layers", json::List{json::Map{
                     {"id", layer.name},
                     {"dataType", "vector"},
                     {"propertiesSchema",
                      json::Map{{"type", "object"}, {"properties", std::move(properties)}}}}}},
      // TileJSON 3.0.
      {"tilejson", "3.0.0"},
      {"name", layer.name},
      {"tiles", json::List{TileUrlTemplate(urls, layer.name, "{z}", "{y}", "{x}")}},
      {"minzoom", 0},
      {"maxzoom", kMaxZoom},
      {"vector_layers", json::List{json::Map{{"id", layer.name},
                                             {"fields", std::move(fields)},
                                             {"minzoom", 0},
                                             {"maxzoom", kMaxZoom}}}}};
  // A layer without an extent gets no `bounds` member at all, rather than an empty or invented
  // box.
  if (layer.extent) {
    json::List bounds;
    for (const std::string* v :
         {&layer.extent->min_x, &layer.extent->min_y, &layer.extent->max_x, &layer.extent->max_y}) {
      // The extent's text is used as the number itself, so no digits are lost through a double.
      // The order is min x, min y, max x, max y.
      bounds.push_back(json::Number{*v});
    }
    doc.emplace("bounds", std::move(bounds));
  }
  return doc;
}

}  // namespace geodock::handler::ogc
