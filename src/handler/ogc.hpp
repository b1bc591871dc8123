// The feature read interface under /ogc: landing page, conformance, the API document, one
// collection per layer table with its schema, pages of its features and single features.
// buildRouter registers them together as the read routes; each handler keeps the pool it got.
#pragma once

#include "store/database.hpp"
#include "util/http_types.hpp"

namespace geodock::handler::ogc {

// GET /ogc: links to the API document, the conformance classes and the collections.
util::Handler Landing();
// GET /ogc/conformance: the conformance classes claimed.
util::Handler Conformance();
// GET /ogc/api: the OpenAPI 3.0 document of these routes and of the write routes.
util::Handler APIDocument();
// GET /ogc/collections: every layer table, with its extent.
util::Handler Collections(store::Database db);
// GET /ogc/collections/{layer}: one layer table; 404 when there is none of that name.
util::Handler Collection(store::Database db);
// GET /ogc/collections/{layer}/schema: the layer's properties and their JSON types.
util::Handler Schema(store::Database db);
// GET /ogc/collections/{layer}/queryables: what filters may name, as a JSON Schema.
util::Handler Queryables(store::Database db);
// GET /ogc/collections/{layer}/items: a page of features, streamed as it is read.
util::Handler Items(store::Database db);
// GET /ogc/collections/{layer}/items/{id}: one feature; 404 when there is none with that id.
util::Handler Item(store::Database db);

}  // namespace geodock::handler::ogc
