// The OpenAPI 3.0 document of the service, built in this one place: the read routes under /ogc
// with their parameters and replies, and the write routes under /layers. Served at /ogc/api.
#pragma once

#include "handler/ogc_reply.hpp"
#include "json/value.hpp"

namespace geodock::handler::ogc {

// The document for a request whose links are built by `urls`.
json::Value OpenAPIDocument(const Urls& urls);

}  // namespace geodock::handler::ogc
