// The documents of the read interface: landing page, conformance, API document, collections
// and schemas. Pages of features and single features are in ogc_items.cpp.
#include "handler/ogc.hpp"

#include <charconv>
#include <cmath>

#include "handler/ogc_layer.hpp"
#include "handler/ogc_openapi.hpp"
#include "handler/ogc_params.hpp"
#include "handler/ogc_queryables.hpp"
#include "handler/ogc_reply.hpp"
#include "handler/ogc_vocabulary.hpp"
#include "http/form.hpp"
#include "store/reads.hpp"

namespace geodock::handler::ogc {
namespace {

// True when the database's decimal text of a float is a finite JSON number.
bool FiniteNumber(const std::string& text) {
  double v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars stops at the first character it cannot use, so the end test refuses "1.5x". It also
  // parses "inf" and "nan", which isfinite refuses because JSON has no such numbers. An empty text
  // fails by its error code.
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(v);
}

// Null when one of the four bounds is not finite: a box with a missing side would be of no use to
// a reader.
json::Value SpatialExtent(const store::Extent& e) {
  json::List bbox;
  for (const std::string* v : {&e.min_x, &e.min_y, &e.max_x, &e.max_y}) {
    if (!FiniteNumber(*v)) return nullptr;
    // The database's own digits go into the document; the double parsed in FiniteNumber serves the
    // test alone, so no rounding creeps in.
    bbox.push_back(json::Number{*v});
  }
  // "bbox" is a list of boxes, hence the nesting: bounds 1, 2 and 3, 4 give [[1,2,3,4]]. The
  // explicit Value makes the box an element of the outer list.
  return json::Map{{"spatial", json::Map{{"bbox", json::List{json::Value(std::move(bbox))}},
                                         {"crs", std::string(kCRS84)}}}};
}

// Builds the document for one layer, the same in the list from Collections as in the reply from
// Collection, so a change here shows in both.
json::Value CollectionDoc(const Urls& urls, const store::LayerInfo& layer) {
  json::Map doc{
      {"id", layer.name},
      {"title", layer.name},
      {"itemType", "feature"},
      {"crs", json::List{std::string(kCRS84)}},
      {"links", json::List{Link(urls.Collection(layer.name), kRelSelf, kTypeJSON),
                           Link(urls.Items(layer.name), kRelItems, kTypeGeoJSON, "Features"),
                           Link(urls.Schema(layer.name), kRelSchema, kTypeSchema, "Schema")}},
  };
  if (layer.extent) {
    json::Value extent = SpatialExtent(*layer.extent);
    // The member is left out rather than written as null, both for a layer without an extent and
    // for one whose bounds are not finite.
    if (!extent.is_null()) doc.emplace("extent", std::move(extent));
  }
  AddQueryMembers(doc, urls, layer);
  return doc;
}

// The JSON Schema of one property column by the type the database gives it.
json::Value PropertySchema(const std::string& type) {
  auto typed = [](json::Value t) { return json::Map{{"type", std::move(t)}}; };
  // Types are compared by their full names, so an alias such as "varchar" or a name with a
  // modifier such as "numeric(10,2)" falls through to the empty schema at the end, which accepts
  // every value.
  if (type == "text" || type == "character varying" || type == "character") return typed("string");
  if (type == "bigint" || type == "integer" || type == "smallint") return typed("integer");
  if (type == "double precision" || type == "real" || type == "numeric") return typed("number");
  if (type == "boolean") return typed("boolean");
  if (type == "jsonb" || type == "json") return typed(json::List{"object", "array"});
  return json::Map{};  // any JSON value
}

// The "$id" is the URL that CollectionDoc links to as the layer's schema, so the two must go on
// using the same urls.Schema call.
json::Value SchemaDoc(const Urls& urls, const store::LayerInfo& layer) {
  json::Map properties{
      {"id", json::Map{{"x-ogc-role", "id"}, {"type", "string"}}},
      {"geom", json::Map{{"x-ogc-role", "primary-geometry"}, {"format", "geometry-any"}}},
  };
  // A bigint column named "lanes" becomes "lanes": {"type": "integer"}, beside the fixed entries
  // for the id and the geometry.
  for (const auto& col : layer.properties) properties[col.name] = PropertySchema(col.type);
  return json::Map{{"$schema", std::string(kJSONSchemaDialect)},
                   {"$id", urls.Schema(layer.name)},
                   {"type", "object"},
                   {"title", layer.name},
                   {"properties", std::move(properties)}};
}

// Answers 400 and returns false when the query holds anything but f=json.
bool PlainQuery(const util::Request& req, util::Reply& reply) {
  auto st = CheckPlainParams(http::QueryOf(req.target));
  if (!st) BadParameter(reply, st.error().message());
  return st.ok();
}

}  // namespace

util::Handler Landing() {
  return [](util::Request& req, util::Reply& reply) {
    // On false the 400 has already been written, so the handler must return without touching the
    // reply. The other handlers below start the same way, before any database work.
    if (!PlainQuery(req, reply)) return;
    Urls urls(req);
    Document(
        reply, 200, kTypeJSON,
        json::Map{
            {"title", "geodock"},
            {"description", "The layers of this service as collections of features"},
            {"links",
             json::List{
                 Link(urls.Api(), kRelSelf, kTypeJSON, "This document"),
                 Link(urls.Api("/api"), kRelServiceDesc, kTypeOpenAPI, "The API definition"),
                 Link(urls.Api("/conformance"), kRelConformance, kTypeJSON, "Conformance classes"),
                 Link(urls.Api("/collections"), kRelData, kTypeJSON, "Collections"),
                 Link(urls.Api("/tileMatrixSets"), kRelTilingSchemes, kTypeJSON,
                      "Tile matrix sets"),
             }}});
  };
}

// Joins the four lists of conformance classes in a fixed order. A class added to one of them is
// claimed here without further change, so it should be added only once the service supports it.
util::Handler Conformance() {
  return [](util::Request& req, util::Reply& reply) {
    if (!PlainQuery(req, reply)) return;
    json::List classes;
    for (auto uri : kConformance) classes.push_back(std::string(uri));
    for (auto uri : kEditConformance) classes.push_back(std::string(uri));
    for (auto uri : kQueryConformance) classes.push_back(std::string(uri));
    for (auto uri : kTilesConformance) classes.push_back(std::string(uri));
    Document(reply, 200, kTypeJSON, json::Map{{"conformsTo", std::move(classes)}});
  };
}

util::Handler APIDocument() {
  return [](util::Request& req, util::Reply& reply) {
    if (!PlainQuery(req, reply)) return;
    // The document depends on the request only through its URLs, and it goes out under the OpenAPI
    // media type, the one the landing page's link announces.
    Document(reply, 200, kTypeOpenAPI, OpenAPIDocument(Urls(req)));
  };
}

util::Handler Collections(store::Database db) {
  return [db](util::Request& req, util::Reply& reply) {
    if (!PlainQuery(req, reply)) return;
    // The last argument is true here and in Collection, whose documents read layer.extent. Schema
    // passes false, since SchemaDoc never looks at the extent.
    auto layers = store::ListLayers(*req.ctx, db, true);
    if (!layers) return ServerError(reply, layers.error());
    Urls urls(req);
    // The list is complete before the reply starts, so a failed listing can still answer with an
    // error status. Without layers the answer is 200 with an empty list.
    json::List collections;
    for (const auto& layer : *layers) collections.push_back(CollectionDoc(urls, layer));
    Document(reply, 200, kTypeJSON,
             json::Map{{"collections", std::move(collections)},
                       {"links", json::List{Link(urls.Api("/collections"), kRelSelf, kTypeJSON)}}});
  };
}

util::Handler Collection(store::Database db) {
  return [db](util::Request& req, util::Reply& reply) {
    if (!PlainQuery(req, reply)) return;
    // An empty result means FindRequestedLayer has already answered, with 404 for an unknown
    // collection, so the handler just returns.
    auto layer = FindRequestedLayer(req, reply, db, true);
    if (!layer) return;
    Document(reply, 200, kTypeJSON, CollectionDoc(Urls(req), *layer));
  };
}

util::Handler Schema(store::Database db) {
  return [db](util::Request& req, util::Reply& reply) {
    if (!PlainQuery(req, reply)) return;
    auto layer = FindRequestedLayer(req, reply, db, false);
    if (!layer) return;
    Document(reply, 200, kTypeSchema, SchemaDoc(Urls(req), *layer));
  };
}

}  // namespace geodock::handler::ogc
