/*
 * Builds the OpenAPI 3.0.3 description of the /ogc routes and of the /layers write routes as one
 * tree of JSON values. Small helpers make the recurring objects (parameters, schemas, replies,
 * operations), the path functions combine them into maps keyed by path template, and
 * OpenAPIDocument joins those maps with the shared components. The parts are tied together by
 * plain strings: a reference must spell a component's key, and additions to a path must spell that
 * path as ReadPaths does. Nothing here checks those strings. No state is kept between calls, and
 * the request's Urls, which give the server addresses, are the one input.
 */
#include "handler/ogc_openapi.hpp"

#include "handler/ogc_vocabulary.hpp"

namespace geodock::handler::ogc {
namespace {

using json::List;
using json::Map;
using json::Value;

// Points to a shared component instead of repeating it: Ref("schemas/link") gives {"$ref":
// "#/components/schemas/link"}. The part after the slash must be a key of Schemas(), Parameters()
// or QueryParameters(), or the reference leads nowhere.
Value Ref(std::string_view where) { return Map{{"$ref", "#/components/" + std::string(where)}}; }

Value Str(std::string_view s) { return std::string(s); }

// A reply whose body has `schema` under `media_type`.
Value Content(std::string_view description, std::string_view media_type, Value schema) {
  return Map{{"description", Str(description)},
             {"content", Map{{std::string(media_type), Map{{"schema", std::move(schema)}}}}}};
}

// One operation object without a request body; the write operations add "requestBody" to the
// result themselves. OpenAPI wants each `id` to be unique in the whole document, across all the
// path functions.
Value Operation(std::string_view summary, std::string_view id, std::string_view tag,
                List parameters, Map responses) {
  Map op{{"summary", Str(summary)},
         {"operationId", Str(id)},
         {"tags", List{Str(tag)}},
         {"responses", std::move(responses)}};
  // An empty list is left out altogether, so code that extends an operation later has to cope with
  // a missing "parameters" member.
  if (!parameters.empty()) op.emplace("parameters", std::move(parameters));
  return op;
}

// Wraps the operation in a path item, {"get": ...}, rather than returning it bare. That lets other
// methods be merged in beside it under the same path.
Value Get(std::string_view summary, std::string_view id, List parameters, Map responses) {
  return Map{
      {"get", Operation(summary, id, "Features", std::move(parameters), std::move(responses))}};
}

// A parameter object, used for path, query and header parameters alike. Path parameters must pass
// `required` as true, which OpenAPI demands of them.
Value Parameter(std::string_view name, std::string_view in, std::string_view description,
                Value schema, bool required, std::string_view style = "") {
  Map p{{"name", Str(name)},
        {"in", Str(in)},
        {"description", Str(description)},
        {"required", required},
        {"schema", std::move(schema)}};
  // OpenAPI explodes "form" lists by default, as in properties=a&properties=b. Setting explode to
  // false describes one comma-separated value instead, properties=a,b. Without a style both
  // members stay out and the defaults for the parameter's place apply.
  if (!style.empty()) {
    p.emplace("style", Str(style));
    p.emplace("explode", false);
  }
  return p;
}

// Zero stands for no bound, so Array(number, 4, 6) sets both minItems and maxItems, Array(x, 1)
// sets just minItems, and Array(x) sets neither.
Value Array(Value items, int min = 0, int max = 0) {
  Map a{{"type", "array"}, {"items", std::move(items)}};
  if (min) a.emplace("minItems", min);
  if (max) a.emplace("maxItems", max);
  return a;
}

// `required` lists the properties that must be present. It is written only when it has entries,
// because OpenAPI 3.0 schemas do not allow an empty "required" array.
Value Object(Map properties, List required = {}) {
  Map o{{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.empty()) o.emplace("required", std::move(required));
  return o;
}

Value Text() { return Map{{"type", "string"}}; }

// Error replies keyed by status, all with the shared exception schema. Errors({400, 404}) gives
// the members "400" and "404", each with its own description.
Map Errors(std::initializer_list<int> statuses) {
  Map out;
  for (int status : statuses) {
    // Any status other than 400 and 404 gets the database text, which suits the 500 passed by the
    // callers. A further status needs a branch of its own here, or a separate reply such as the
    // 412 in EditOperations.
    const char* text = status == 400   ? "A parameter is malformed or unknown"
                       : status == 404 ? "No such collection or feature"
                                       : "The database failed";
    out.emplace(std::to_string(status), Content(text, kTypeJSON, Ref("schemas/exception")));
  }
  return out;
}

// Joins two sets of replies; when both hold the same status, the one in `responses` stays. Both
// maps are taken by value, so a caller can pass the same named set to several operations and none
// of them is emptied by the merge.
Map With(Map responses, Map more) {
  responses.merge(more);
  return responses;
}

// The shared parameters, stored under the names that the p(...) helpers of the path functions
// refer to. The key has to match those calls, while the "name" inside the object is what a client
// sends; here the two are the same.
Map Parameters() {
  return Map{
      {"collectionId", Parameter("collectionId", "path", "The layer name", Text(), true)},
      {"featureId", Parameter("featureId", "path", "The row id of the feature", Text(), true)},
      {"limit",
       Parameter("limit", "query", "Features per page; larger values are lowered to the maximum",
                 Map{{"type", "integer"},
                     {"minimum", 1},
                     {"maximum", kMaxLimit},
                     {"default", kDefaultLimit}},
                 false, "form")},
      {"bbox", Parameter("bbox", "query",
                         "Features that intersect min lon,min lat,max lon,max lat (CRS84; six "
                         "numbers with heights); a box crossing the antimeridian has min lon > "
                         "max lon",
                         Array(Map{{"type", "number"}}, 4, 6), false, "form")},
      {"properties",
       Parameter("properties", "query", "The properties to include", Array(Text()), false, "form")},
      {"cursor", Parameter("cursor", "query", "Where a page starts, as given by a next link",
                           Text(), false, "form")},
      {"datetime", Parameter("datetime", "query",
                             "An RFC 3339 instant or interval; layers carry no time, so every "
                             "feature matches",
                             Text(), false, "form")},
      {"f", Parameter("f", "query", "The format: json",
                      Map{{"type", "string"}, {"enum", List{"json", "geojson"}}}, false, "form")},
  };
}

// The shared body schemas. Renaming a key means changing the Ref calls that use it, both in this
// function and in the path functions.
Map Schemas() {
  Value link = Object(Map{{"href", Text()}, {"rel", Text()}, {"type", Text()}, {"title", Text()}},
                      List{"href", "rel"});
  // Refers to the "link" entry below instead of copying the schema, so that entry must keep its
  // name even though `link` is a local variable here.
  Value links = Array(Ref("schemas/link"));
  // A list of boxes, at least one, each with 4 numbers or, with heights, 6. The outer array has a
  // lower bound and no upper one.
  Value bbox = Array(Array(Map{{"type", "number"}}, 4, 6), 1);
  Value collection =
      Object(Map{{"id", Text()},
                 {"title", Text()},
                 {"itemType", Text()},
                 {"crs", Array(Text())},
                 {"extent", Object(Map{{"spatial", Object(Map{{"bbox", bbox}, {"crs", Text()}})}})},
                 {"links", links}},
             List{"id", "links"});
  // "geometry" and "properties" are required and nullable at once: GeoJSON wants both members
  // present but lets either be null. "nullable" is a keyword of OpenAPI 3.0 that 3.1 dropped, so
  // it depends on the version OpenAPIDocument declares.
  Value feature = Object(Map{{"type", Map{{"type", "string"}, {"enum", List{"Feature"}}}},
                             {"id", Text()},
                             {"geometry", Map{{"type", "object"}, {"nullable", true}}},
                             {"properties", Map{{"type", "object"}, {"nullable", true}}},
                             {"links", links}},
                         List{"type", "geometry", "properties"});
  return Map{
      {"exception", Object(Map{{"code", Text()}, {"description", Text()}}, List{"code"})},
      {"link", link},
      {"landingPage",
       Object(Map{{"title", Text()}, {"description", Text()}, {"links", links}}, List{"links"})},
      {"confClasses", Object(Map{{"conformsTo", Array(Text())}}, List{"conformsTo"})},
      {"collections",
       Object(Map{{"collections", Array(Ref("schemas/collection"))}, {"links", links}},
              List{"collections", "links"})},
      {"collection", collection},
      {"featureGeoJSON", feature},
      {"featureCollectionGeoJSON",
       Object(Map{{"type", Map{{"type", "string"}, {"enum", List{"FeatureCollection"}}}},
                  {"features", Array(Ref("schemas/featureGeoJSON"))},
                  {"links", links},
                  {"numberReturned", Map{{"type", "integer"}, {"minimum", 0}}},
                  {"timeStamp", Map{{"type", "string"}, {"format", "date-time"}}}},
              List{"type", "features"})},
      {"jsonSchema", Map{{"type", "object"}}},
  };
}

// The GET routes, with paths relative to the document's server, urls.Api(). EditOperations and
// AddQueryPaths later extend entries of this map, finding them by the exact path text, so a path
// changed here must be changed there too.
Map ReadPaths() {
  auto p = [](std::string_view name) { return Ref("parameters/" + std::string(name)); };
  // A successful reply by reference: a `schema` of "collection" gives a "200" whose schema is
  // #/components/schemas/collection. The callers add the error replies through With.
  auto ok = [](std::string_view what, std::string_view type, std::string_view schema) {
    return Map{{"200", Content(what, type, Ref("schemas/" + std::string(schema)))}};
  };
  return Map{
      {"/", Get("Landing page", "getLandingPage", List{p("f")},
                With(ok("Links to the API", kTypeJSON, "landingPage"), Errors({400})))},
      {"/conformance", Get("Conformance classes", "getConformanceDeclaration", List{p("f")},
                           With(ok("The classes", kTypeJSON, "confClasses"), Errors({400})))},
      {"/api",
       Get("This document", "getAPIDefinition", List{p("f")},
           Map{{"200", Content("The API definition", kTypeOpenAPI, Map{{"type", "object"}})}})},
      {"/collections",
       Get("The layers", "getCollections", List{p("f")},
           With(ok("The collections", kTypeJSON, "collections"), Errors({400, 500})))},
      {"/collections/{collectionId}",
       Get("One layer", "describeCollection", List{p("collectionId"), p("f")},
           With(ok("The collection", kTypeJSON, "collection"), Errors({400, 404, 500})))},
      {"/collections/{collectionId}/schema",
       Get("The properties of a layer", "getSchema", List{p("collectionId"), p("f")},
           With(ok("The schema", kTypeSchema, "jsonSchema"), Errors({400, 404, 500})))},
      {"/collections/{collectionId}/items",
       Get("A page of features", "getFeatures",
           List{p("collectionId"), p("limit"), p("bbox"), p("properties"), p("cursor"),
                p("datetime"), p("f")},
           With(ok("The features", kTypeGeoJSON, "featureCollectionGeoJSON"),
                Errors({400, 404, 500})))},
      {"/collections/{collectionId}/items/{featureId}",
       Get("One feature", "getFeature", List{p("collectionId"), p("featureId"), p("f")},
           With(ok("The feature", kTypeGeoJSON, "featureGeoJSON"), Errors({400, 404, 500})))},
  };
}

// The parameters of filtering and of coordinate reference systems.
Map QueryParameters() {
  // Shared by the three parameters that name a coordinate reference system, since such names are
  // URIs.
  Value uri = Map{{"type", "string"}, {"format", "uri"}};
  return Map{
      {"filter", Parameter("filter", "query",
                           "A CQL2 condition the features meet (comparisons, AND/OR/NOT, LIKE, "
                           "BETWEEN, IN, IS NULL, S_INTERSECTS)",
                           Text(), false, "form")},
      {"filter-lang", Parameter("filter-lang", "query", "The encoding of filter",
                                Map{{"type", "string"},
                                    {"enum", List{"cql2-text", "cql2-json"}},
                                    {"default", "cql2-text"}},
                                false, "form")},
      {"filter-crs",
       Parameter("filter-crs", "query", "The system of the filter's geometries (default CRS84)",
                 uri, false, "form")},
      {"crs", Parameter("crs", "query",
                        "The system of the geometries in the reply: CRS84 (default) or "
                        "http://www.opengis.net/def/crs/EPSG/0/{code}",
                        uri, false, "form")},
      {"bbox-crs",
       Parameter("bbox-crs", "query", "The system of bbox (default CRS84)", uri, false, "form")},
  };
}

// The queryables route, and the parameters above on the feature routes.
void AddQueryPaths(Map& paths) {
  auto p = [](std::string_view name) { return Ref("parameters/" + std::string(name)); };
  // Appends parameters to the GET operation of an existing path, in place. A path that is not in
  // the map is skipped without a sign, so a misspelt template would leave its parameters out of
  // the document.
  auto add = [&](const std::string& path, List params) {
    auto it = paths.find(path);
    if (it == paths.end()) return;
    // These are references into `paths`, so the pushes below change the document itself. With
    // copies the additions would be lost.
    Value& get = it->second.as_map()["get"];
    Value& list = get.as_map()["parameters"];
    // Operation omits an empty parameter list, in which case the lookup above has just created a
    // null member that must become a list before anything is pushed.
    if (list.is_null()) list = List{};
    for (auto& param : params) list.as_list().push_back(std::move(param));
  };
  // The page route had seven parameters from ReadPaths and has twelve after this call.
  add("/collections/{collectionId}/items",
      List{p("filter"), p("filter-lang"), p("filter-crs"), p("crs"), p("bbox-crs")});
  // A single feature is picked by its id, so of the five only the output system applies; its list
  // grows from three to four.
  add("/collections/{collectionId}/items/{featureId}", List{p("crs")});
  // Queryables is a path of its own, so it is added whole. It shares the open "jsonSchema"
  // component with the /schema route, as the properties described differ from layer to layer.
  paths.emplace(
      "/collections/{collectionId}/queryables",
      Get("What filters may name", "getQueryables", List{p("collectionId"), p("f")},
          With(Map{{"200", Content("The queryables", kTypeSchema, Ref("schemas/jsonSchema"))}},
               Errors({400, 404, 500}))));
}

// The write routes, which live beside /ogc rather than under it.
Map WritePaths(const Urls& urls) {
  // The document's own server is urls.Api(), so each path item below carries this list, which
  // overrides it for that path. When the origin is unknown, "/" is used, which clients resolve
  // against the address the document came from.
  List servers{Map{{"url", urls.origin().empty() ? std::string("/") : urls.origin()}}};
  // These parameters are built inline because the templates below use {layer} and {id}; the shared
  // components are called collectionId and featureId, and a path parameter's name has to match its
  // template.
  Value layer = Parameter("layer", "path", "The layer name", Text(), true);
  Value id = Parameter("id", "path", "The row id", Text(), true);
  Value srid = Parameter("srid", "query", "Spatial reference id", Map{{"type", "integer"}}, false);
  auto done = [](std::string_view what) {
    return Map{{"200", Content(what, kTypeJSON, Map{{"type", "object"}})},
               {"400", Content("Bad input", kTypeJSON, Map{{"type", "object"}})}};
  };
  auto op = [](std::string_view summary, std::string_view op_id, List params, Map responses) {
    return Operation(summary, op_id, "Layers", std::move(params), std::move(responses));
  };
  // Two ways to send the same upload: the FeatureCollection as plain JSON, or a multipart form.
  // Both are described as open objects.
  Value upload_body =
      Map{{"required", true},
          {"content", Map{{"application/json", Map{{"schema", Map{{"type", "object"}}}}},
                          {"multipart/form-data", Map{{"schema", Map{{"type", "object"}}}}}}}};
  Value feature_body =
      Map{{"required", true},
          {"content", Map{{"application/json", Map{{"schema", Ref("schemas/featureGeoJSON")}}}}}};
  // Operation returns a Value; its map is copied out so that the request body can be added before
  // the operation goes into the path item.
  Map upload = op("Upsert a FeatureCollection", "upsertFeatures", List{layer, srid},
                  done("Features written"))
                   .as_map();
  upload.emplace("requestBody", upload_body);
  Map put =
      op("Upsert one feature", "upsertFeature", List{layer, id}, done("Feature written")).as_map();
  put.emplace("requestBody", feature_body);
  return Map{
      {"/layers/{layer}",
       Map{{"servers", servers},
           {"post", op("Create a layer", "createLayer", List{layer, srid},
                       Map{{"201", Content("Created", kTypeJSON, Map{{"type", "object"}})}})},
           {"delete", op("Drop a layer", "dropLayer", List{layer}, done("Dropped"))}}},
      {"/layers/{layer}/features", Map{{"servers", servers}, {"post", std::move(upload)}}},
      {"/layers/{layer}/features/{id}", Map{{"servers", servers},
                                            {"put", std::move(put)},
                                            {"delete", op("Delete one feature", "deleteFeature",
                                                          List{layer, id}, done("Deleted"))}}},
  };
}

// The edits of items: operations added to the item paths of ReadPaths.
Map EditOperations() {
  // Returns path items without a "get", since OpenAPIDocument merges them into those of ReadPaths.
  // The shared replies are defined first and then combined for each method.
  auto p = [](std::string_view name) { return Ref("parameters/" + std::string(name)); };
  // The deduced return type is a map by value, so the result is copied out of the temporary Value
  // and stays valid after the call; the callers then add a request body to it.
  auto op = [](std::string_view summary, std::string_view id, List params, Map responses) {
    return Operation(summary, id, "Edits", std::move(params), std::move(responses)).as_map();
  };
  auto body = [](std::string_view media_type, Value schema) {
    return Map{{"required", true},
               {"content", Map{{std::string(media_type), Map{{"schema", std::move(schema)}}}}}};
  };
  // A reply header has neither "name" nor "in", because its key in "headers" names it. That is why
  // Parameter is not used for it.
  auto header = [](std::string_view description) {
    return Map{{"description", Str(description)}, {"schema", Text()}};
  };
  auto tags = [&](std::string_view name, std::string_view description) {
    return Parameter(name, "header", description, Text(), false);
  };
  // Offered on PUT, PATCH and DELETE, which act on an item the client may have read before.
  Value if_match = tags("If-Match", "The ETag of the item as last read: 412 when it has changed");
  // Goes to PUT alone, the one operation on a single item that can create it; with "*" the client
  // asks to create and never to overwrite.
  Value if_none_match = tags("If-None-Match", "*: 412 when the item exists");
  Map created{
      {"201",
       Map{{"description", "Written; Location names the (first) item, the body lists them all"},
           {"headers", Map{{"Location", header("The URL of the item")}}},
           {"content",
            Map{{std::string(kTypeJSON),
                 Map{{"schema", Object(Map{{"ids", Array(Text())},
                                           {"links", Array(Ref("schemas/link"))}})}}}}}}}};
  Map no_content{{"204", Map{{"description", "Done"}}}};
  // Written out here because Errors has no text for 412. It is combined with the errors of the
  // three operations that take If-Match.
  Map stale{{"412", Content("The item no longer matches If-Match (or exists, for "
                            "If-None-Match: *)",
                            kTypeJSON, Ref("schemas/exception"))}};
  // The alternatives cannot both match: each schema requires "type", and their enums allow just
  // "Feature" in one and "FeatureCollection" in the other. oneOf needs exactly one match.
  Value feature_or_collection =
      Map{{"oneOf", List{Ref("schemas/featureGeoJSON"), Ref("schemas/featureCollectionGeoJSON")}}};

  Map create = op("Create features (a Feature or a FeatureCollection, all or nothing)",
                  "createItems", List{p("collectionId")}, With(created, Errors({400, 404, 500})));
  create.emplace("requestBody", body(kTypeGeoJSON, feature_or_collection));
  // PUT is the one edit with two kinds of success: 201 when the item was created and 204 when it
  // was replaced. The nested With calls yield 201, 204, 400, 404, 412 and 500.
  Map replace = op("Replace one feature, or create it under this id", "replaceItem",
                   List{p("collectionId"), p("featureId"), if_match, if_none_match},
                   With(With(created, no_content), With(stale, Errors({400, 404, 500}))));
  replace.emplace("requestBody", body(kTypeGeoJSON, Ref("schemas/featureGeoJSON")));
  Map update = op("Update one feature with a JSON merge patch", "updateItem",
                  List{p("collectionId"), p("featureId"), if_match},
                  With(no_content, With(stale, Errors({400, 404, 500}))));
  // A merge patch may hold any subset of a feature's members, so the body is an open object. The
  // feature schema would wrongly demand type, geometry and properties.
  update.emplace("requestBody", body(kTypeMergePatch, Map{{"type", "object"}}));
  Map remove =
      op("Delete one feature", "deleteItem", List{p("collectionId"), p("featureId"), if_match},
         With(no_content, With(stale, Errors({400, 404, 500}))));
  // OPTIONS answers without a body; the methods are in the Allow header. The ids differ for the
  // two paths because operation ids must not repeat.
  auto allow = [&](std::string_view id, List params) {
    return op("The methods allowed", id, std::move(params),
              Map{{"204", Map{{"description", "Allow lists the methods"},
                              {"headers", Map{{"Allow", header("The methods")}}}}}});
  };
  return Map{
      {"/collections/{collectionId}/items",
       Map{{"post", std::move(create)},
           {"options", allow("optionsItems", List{p("collectionId")})}}},
      {"/collections/{collectionId}/items/{featureId}",
       Map{{"put", std::move(replace)},
           {"patch", std::move(update)},
           {"delete", std::move(remove)},
           {"options", allow("optionsItem", List{p("collectionId"), p("featureId")})}}},
  };
}

// The vector tile routes, with their parameters inline.
Map TilePaths() {
  auto path_param = [](std::string_view name, std::string_view description, Value schema) {
    return Parameter(name, "path", description, std::move(schema), true);
  };
  Value layer = Parameter("collectionId", "path", "The layer name", Text(), true);
  Value tms = path_param("tileMatrixSetId", "The tile matrix set",
                         Map{{"type", "string"}, {"enum", List{Str(kWebMercatorQuad)}}});
  // Kept apart from the shared "f" component, whose enum also lists geojson; the tile routes offer
  // json alone.
  Value f = Parameter("f", "query", "The format: json",
                      Map{{"type", "string"}, {"enum", List{"json"}}}, false, "form");
  // Zoom level, row and column all count from 0, so one schema serves the three path parameters.
  Value integer = Map{{"type", "integer"}, {"minimum", 0}};
  auto get = [](std::string_view summary, std::string_view id, List params, Map responses) {
    return Map{{"get", Operation(summary, id, "Tiles", std::move(params), std::move(responses))}};
  };
  auto ok = [](std::string_view what) {
    return Map{{"200", Content(what, kTypeJSON, Map{{"type", "object"}})}};
  };
  // Three outcomes that are no error: a tile with binary content, an empty tile, and a tile the
  // client already holds. The last two have no "content", as 204 and 304 carry no body.
  Map tile_replies{
      {"200", Content("The tile", kTypeMVT, Map{{"type", "string"}, {"format", "binary"}})},
      {"204", Map{{"description", "No feature falls in the tile"}}},
      {"304", Map{{"description", "The tile named by If-None-Match is still current"}}}};
  // In the tile path the row comes before the column, the reverse of the common z/x/y order: zoom
  // 3, column 5, row 2 is requested as .../3/2/5.
  return Map{
      {"/tileMatrixSets", get("The tile matrix sets", "getTileMatrixSetsList", List{f},
                              With(ok("The list"), Errors({400})))},
      {"/tileMatrixSets/{tileMatrixSetId}",
       get("One tile matrix set", "getTileMatrixSet", List{tms, f},
           With(ok("Its definition"), Errors({400, 404})))},
      {"/collections/{collectionId}/tiles",
       get("The tilesets of a layer", "getCollectionVectorTileSetsList", List{layer, f},
           With(ok("The tilesets"), Errors({400, 404, 500})))},
      {"/collections/{collectionId}/tiles/{tileMatrixSetId}",
       get("A tileset of a layer, also as TileJSON 3.0", "getCollectionVectorTileSet",
           List{layer, tms, f}, With(ok("The tileset"), Errors({400, 404, 500})))},
      {"/collections/{collectionId}/tiles/{tileMatrixSetId}/{tileMatrix}/{tileRow}/{tileCol}",
       get("A vector tile of a layer", "getCollectionVectorTile",
           List{layer, tms, path_param("tileMatrix", "The zoom level", integer),
                path_param("tileRow", "The row, from the top", integer),
                path_param("tileCol", "The column, from the left", integer),
                Parameter("properties", "query", "The properties to include", Array(Text()), false,
                          "form")},
           With(std::move(tile_replies), Errors({400, 404, 500})))},
  };
}

}  // namespace

json::Value OpenAPIDocument(const Urls& urls) {
  Map paths = ReadPaths();
  // Merged one level down, path by path, because both item paths are already keys of `paths`: a
  // plain merge of the outer maps would keep the read entries and drop the edits. The methods do
  // not overlap, so each path item ends up with its GET and its edits.
  for (auto& [path, operations] : EditOperations()) paths[path].as_map().merge(operations.as_map());
  paths.merge(WritePaths(urls));
  // Must come after ReadPaths has filled the map, since it extends two of those GET operations and
  // skips paths it does not find.
  AddQueryPaths(paths);
  paths.merge(TilePaths());
  Map parameters = Parameters();
  // The two sets share no names. If one were added to both, the entry from Parameters() would stay
  // and the other would be dropped silently.
  parameters.merge(QueryParameters());
  // Operations refer to shared parameters and schemas by name, so "components" has to hold both
  // maps for the references under "paths" to resolve.
  return Map{
      {"openapi", "3.0.3"},
      {"info", Map{{"title", "geodock"},
                   {"version", "1.0.0"},
                   {"description",
                    "Layers as collections of features (GeoJSON, longitude/latitude), and the "
                    "routes that write them"}}},
      {"servers", List{Map{{"url", urls.Api()}}}},
      {"paths", std::move(paths)},
      {"components", Map{{"parameters", std::move(parameters)}, {"schemas", Schemas()}}},
  };
}

}  // namespace geodock::handler::ogc
