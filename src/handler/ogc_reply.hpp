// How the /ogc handlers answer: JSON documents under their media type, errors in the exception
// form {"code", "description"}, and links whose absolute URLs are built from the request's Host.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "handler/ogc_params.hpp"
#include "json/value.hpp"
#include "util/http_types.hpp"
#include "util/result.hpp"

namespace geodock::handler::ogc {

// Writes `doc` as the body under `status` with Content-Type `media_type`.
void Document(util::Reply& reply, int status, std::string_view media_type, const json::Value& doc);

// 400 (kCodeInvalidParameter), 404 (kCodeNotFound) and 500 (kCodeServerError, the error's text).
void BadParameter(util::Reply& reply, std::string_view description);
void NotFound(util::Reply& reply, std::string_view description);
void ServerError(util::Reply& reply, const util::Error& error);

// The absolute URLs of the /ogc resources for one request: "http://" and its Host header, or
// paths alone when it has none that is a plain host[:port].
class Urls {
 public:
  explicit Urls(const util::Request& request);

  // The base path and what follows it ("/conformance", "/collections", ...).
  std::string Api(std::string_view rest = "") const;
  std::string Collection(std::string_view layer) const;
  std::string Items(std::string_view layer) const;
  std::string Item(std::string_view layer, std::string_view id) const;
  std::string Schema(std::string_view layer) const;
  // "http://" and the Host, or "" when links are paths alone.
  const std::string& origin() const { return origin_; }

 private:
  std::string origin_;
};

// `url` with `params` as its query string, each escaped.
std::string WithQuery(std::string url, const std::vector<QueryParam>& params);

// A link object {"href", "rel", "type"} (and "title" when not empty).
json::Value Link(std::string href, std::string_view rel, std::string_view type,
                 std::string_view title = "");

// The current time as RFC 3339 UTC with seconds ("2024-03-05T14:07:09Z").
std::string TimeStamp();

}  // namespace geodock::handler::ogc
