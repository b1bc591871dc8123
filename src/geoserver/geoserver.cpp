/*
 * Builds GeoServer REST requests from formatted URLs and small XML bodies, and turns the status
 * code of each reply into success or an error. Publishing, recalculating and deleting take the
 * same path: parse the URL, let Send add the credentials and run the request, then compare the
 * code with the accepted ones. Publishing ends with a recalculation, and deleting runs doDelete
 * twice. The request methods are const and leave the configuration as the constructor received it.
 */
#include "geoserver/geoserver.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace geodock::geoserver {
namespace {

// Escapes in one pass over the input, so the ampersands it adds are not escaped again: "a<b"
// becomes "a&lt;b". Text that is already escaped is escaped once more, so pass raw text.
std::string xmlEsc(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool IsAny(int status, std::initializer_list<int> codes) {
  for (int code : codes) {
    if (status == code) return true;
  }
  return false;
}

}  // namespace

bool Config::Enabled() const {
  return !URL.empty() && !Username.empty() && !Password.empty() && !Workspace.empty() &&
         !Datastore.empty();
}

// HttpClient locks a mutex member, so it sits behind a pointer to keep Client movable. A
// moved-from client has no HttpClient left and must not send until it is assigned again.
Client::Client(Config cfg, util::Logger& log, std::chrono::milliseconds request_timeout)
    : cfg_(std::move(cfg)), hc_(std::make_unique<HttpClient>(request_timeout)), log_(&log) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Client NewClient(Config cfg, util::Logger& log, std::chrono::milliseconds request_timeout) {
  return Client(std::move(cfg), log, request_timeout);
}

std::string_view Client::Base() const {
  std::string_view url = cfg_.URL;
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

util::Result<HttpReply> Client::Send(std::string method, const Url& url, std::string xml) const {
  HttpRequest req;
  req.method = std::move(method);
  // The request borrows the URL, which has to live until Do returns.
  req.url = &url;
  // Must come before the move below, after which `xml` may be empty.
  if (!xml.empty()) req.content_type = "text/xml";
  req.body = std::move(xml);
  req.username = cfg_.Username;
  req.password = cfg_.Password;
  return hc_->Do(req);
}

util::Status Client::PublishPostGISLayer(std::string_view layer_name, std::string_view srs) const {
  if (!cfg_.Enabled()) return util::Ok();
  // Workspace and data store go in as configured: the URL is parsed only once it is whole.
  auto url = Url::Parse(fmt::format("{}/rest/workspaces/{}/datastores/{}/featuretypes", Base(),
                                    cfg_.Workspace, cfg_.Datastore));
  if (!url.ok()) return std::move(url).error();
  std::string name = xmlEsc(layer_name);
  // `nativeName` is the table in the data store and `name` is what it is published as; both are
  // the layer name here.
  auto reply = Send("POST", *url,
                    fmt::format("<featureType><name>{}</name><nativeName>{}</nativeName>"
                                "<srs>{}</srs></featureType>",
                                name, name, xmlEsc(srs)));
  if (!reply.ok()) return std::move(reply).error();
  std::string_view body = util::TrimSpace(reply->body);
  int code = reply->status_code;
  // A feature type that exists already counts as published, so a publish can be repeated. A 500
  // counts only together with this exact text, in this case; any other 500 is a failure.
  bool already_exists =
      code == 409 || (code == 500 && body.find("already exists") != std::string_view::npos);
  if (IsAny(code, {200, 201}) || already_exists) {
    // The recalculation below runs for an existing feature type too, so that its stored boxes
    // catch up with the table's present rows.
    log_->Printf("GeoServer publish OK: {}", layer_name);
    (void)RecalculateBounds(layer_name);
    return util::Ok();
  }
  log_->Printf("GeoServer publish failed: {}: {}", reply->status, body);
  return util::Error(fmt::format("geoserver publish failed: {}: {}", reply->status, body));
}

util::Status Client::RecalculateBounds(std::string_view layer_name) const {
  if (!cfg_.Enabled()) return util::Ok();
  // The names are escaped one by one before joining, since escaping the joined text would also
  // change the slashes between them.
  auto url = Url::Parse(fmt::format(
      "{}/rest/workspaces/{}/datastores/{}/featuretypes/{}?recalculate=nativebbox,latlonbbox",
      Base(), EscapePathSegment(cfg_.Workspace), EscapePathSegment(cfg_.Datastore),
      EscapePathSegment(layer_name)));
  if (!url.ok()) return std::move(url).error();
  auto reply = Send("PUT", *url,
                    fmt::format("<featureType><name>{}</name></featureType>", xmlEsc(layer_name)));
  if (!reply.ok()) return std::move(reply).error();
  // Unlike publishing, this accepts neither 409 nor an "already exists" text.
  if (IsAny(reply->status_code, {200, 201})) {
    log_->Printf("GeoServer bbox recalculated OK: {}", layer_name);
    return util::Ok();
  }
  std::string_view body = util::TrimSpace(reply->body);
  log_->Printf("GeoServer bbox recalculation failed: {}: {}", reply->status, body);
  return util::Error(
      fmt::format("geoserver bbox recalculation failed: {}: {}", reply->status, body));
}

util::Status Client::DeleteLayer(std::string_view layer_name) const {
  if (!cfg_.Enabled()) return util::Ok();
  std::string workspace = EscapePathSegment(cfg_.Workspace);
  std::string layer = EscapePathSegment(layer_name);
  // The layer goes first because it refers to the feature type. If this request fails, the feature
  // type stays and a later call can start over.
  util::Status deleted =
      doDelete(fmt::format("{}/rest/layers/{}:{}", Base(), workspace, layer), layer_name);
  if (!deleted.ok()) return deleted;
  return doDelete(fmt::format("{}/rest/workspaces/{}/datastores/{}/featuretypes/{}", Base(),
                              workspace, EscapePathSegment(cfg_.Datastore), layer),
                  layer_name);
}

util::Status Client::doDelete(std::string_view url_text, std::string_view layer) const {
  auto url = Url::Parse(url_text);
  if (!url.ok()) return std::move(url).error();
  if (util::Status query = url->SetQueryParam("recurse", "true"); !query.ok()) return query;
  // The empty body makes Send leave the content type unset.
  auto reply = Send("DELETE", *url, {});
  if (!reply.ok()) return std::move(reply).error();
  // A 404 counts as success so that a delete can be repeated: if an earlier call removed the layer
  // but failed on the feature type, the next one passes the first request and reaches the second.
  if (IsAny(reply->status_code, {200, 202, 404})) {
    log_->Printf("GeoServer delete OK: {}", layer);
    return util::Ok();
  }
  std::string_view body = util::TrimSpace(reply->body);
  log_->Printf("GeoServer delete failed: {}: {}", reply->status, body);
  return util::Error(fmt::format("geoserver delete failed: {}: {}", reply->status, body));
}

}  // namespace geodock::geoserver
