/*
 * Tells clients what they can filter a layer by and which coordinate systems they can ask for.
 * Queryables answers the route: it checks the parameters, finds the layer and sends the schema
 * that QueryablesDoc builds from its columns. AddQueryMembers works on the collection document
 * instead and points from there to the schema. The link and the schema's "$id" both come from
 * QueryablesURL.
 */
#include "handler/ogc_queryables.hpp"

#include "handler/ogc.hpp"
#include "handler/ogc_layer.hpp"
#include "handler/ogc_params.hpp"
#include "handler/ogc_vocabulary.hpp"
#include "http/form.hpp"

namespace geodock::handler::ogc {
namespace {

std::string QueryablesURL(const Urls& urls, const std::string& layer) {
  return urls.Collection(layer) + "/queryables";
}

// The JSON Schema of a queryable column by the type the database gives it.
json::Value QueryableSchema(const std::string& name, const std::string& type) {
  // A type that matches no branch below keeps the title alone, which in JSON Schema leaves its
  // values unrestricted.
  json::Map schema{{"title", name}};
  if (type == "text" || type == "character varying" || type == "character") {
    schema.emplace("type", "string");
  } else if (type == "bigint" || type == "integer" || type == "smallint") {
    schema.emplace("type", "integer");
  } else if (type == "double precision" || type == "real" || type == "numeric") {
    schema.emplace("type", "number");
  } else if (type == "boolean") {
    schema.emplace("type", "boolean");
  } else if (type == "jsonb" || type == "json") {
    schema.emplace("type", json::List{"object", "array"});
  }
  return schema;
}

}  // namespace

void AddQueryMembers(json::Map& collection, const Urls& urls, const store::LayerInfo& layer) {
  json::List crs{std::string(kCRS84), CrsURI({4326}), CrsURI({3857})};
  // The two fixed codes are already in the list, so a layer stored in 3857 keeps three entries and
  // one stored in 25832 gets a fourth.
  if (layer.storage_epsg && *layer.storage_epsg != 4326 && *layer.storage_epsg != 3857) {
    crs.push_back(CrsURI({*layer.storage_epsg}));
  }
  collection["crs"] = std::move(crs);
  if (layer.storage_epsg) collection["storageCrs"] = CrsURI({*layer.storage_epsg});
  // The link is added only to a "links" list that already exists, so the caller must fill in the
  // collection's links before this call.
  auto links = collection.find("links");
  if (links != collection.end() && links->second.kind() == json::Value::Kind::kList) {
    links->second.as_list().push_back(
        Link(QueryablesURL(urls, layer.name), kRelQueryables, kTypeSchema, "Queryables"));
  }
}

json::Value QueryablesDoc(const Urls& urls, const store::LayerInfo& layer) {
  json::Map properties{
      {"id", json::Map{{"title", "id"}, {"type", "string"}}},
      {"geom",
       json::Map{
           {"title", "geom"}, {"x-ogc-role", "primary-geometry"}, {"format", "geometry-any"}}},
  };
  for (const auto& col : layer.properties) {
    properties[col.name] = QueryableSchema(col.name, col.type);
  }
  // With "additionalProperties" false the schema declares the listed names to be the full set, in
  // line with ApplyQuery, which answers 400 for any other.
  return json::Map{{"$schema", std::string(kJSONSchemaDialect)},
                   {"$id", QueryablesURL(urls, layer.name)},
                   {"type", "object"},
                   {"title", layer.name},
                   {"properties", std::move(properties)},
                   {"additionalProperties", false}};
}

util::Handler Queryables(store::Database db) {
  // The handler runs after this function has returned, so it holds its own copy of `db`.
  return [db](util::Request& req, util::Reply& reply) {
    // Parameters are checked before the layer is looked up, so a malformed query is answered
    // without a database read.
    if (auto st = CheckPlainParams(http::QueryOf(req.target)); !st) {
      return BadParameter(reply, st.error().message());
    }
    auto layer = FindRequestedLayer(req, reply, db, false);
    // FindRequestedLayer was given the reply and has answered by now; nothing more may be written.
    if (!layer) return;
    Document(reply, 200, kTypeSchema, QueryablesDoc(Urls(req), *layer));
  };
}

}  // namespace geodock::handler::ogc
