// Pages of features and single features. The database builds each feature's GeoJSON text; a
// page goes to the client in pieces while its rows arrive, so memory stays bounded at any limit.
#include <algorithm>

#include "handler/entity_tags.hpp"
#include "handler/ogc.hpp"
#include "handler/ogc_layer.hpp"
#include "handler/ogc_params.hpp"
#include "handler/ogc_query.hpp"
#include "handler/ogc_reply.hpp"
#include "handler/ogc_vocabulary.hpp"
#include "http/form.hpp"
#include "json/writer.hpp"
#include "store/edits.hpp"
#include "store/reads.hpp"

namespace geodock::handler::ogc {
namespace {

// Bytes gathered before they go out as one piece of the reply.
constexpr size_t kPieceSize = 64 << 10;

// Writes a GeoJSON reply: gathered into pieces that are streamed once the first one fills up,
// or sent whole when everything fits into one.
class GeoJSONWriter {
 public:
  // `content_crs`, when not empty, goes out as the Content-Crs header.
  GeoJSONWriter(util::Reply& reply, std::string content_crs)
      : reply_(reply), content_crs_(std::move(content_crs)) {
    buffer_.reserve(kPieceSize * 2);
  }

  void Append(std::string_view text) { buffer_.append(text); }
  // Sends what was gathered once it fills a piece; fails when the client cannot take it.
  util::Status SendWhenFull() { return buffer_.size() < kPieceSize ? util::Ok() : Send(); }
  // Sends the rest: as the last piece, or as the whole body when nothing was streamed.
  util::Status Finish() {
    if (reply_.streamed()) return Send();
    SetHeaders();
    reply_.WriteHeader(200);
    reply_.Write(buffer_);
    return util::Ok();
  }

 private:
  void SetHeaders() {
    reply_.headers().Set("Content-Type", std::string(kTypeGeoJSON));
    if (!content_crs_.empty()) reply_.headers().Set("Content-Crs", content_crs_);
  }

  util::Status Send() {
    if (!reply_.streamed()) SetHeaders();
    auto st = reply_.Stream(buffer_);
    buffer_.clear();
    return st;
  }

  util::Reply& reply_;
  std::string content_crs_;
  std::string buffer_;
};

// The property columns a request asks for (all when it names none); fails on a name that is
// no property of the layer.
util::Result<std::vector<std::string>> ChooseProperties(
    const store::LayerInfo& layer, const std::optional<std::vector<std::string>>& asked) {
  std::vector<std::string> names;
  if (!asked) {
    for (const auto& col : layer.properties) names.push_back(col.name);
    return names;
  }
  for (const auto& name : *asked) {
    bool known = std::any_of(layer.properties.begin(), layer.properties.end(),
                             [&](const store::Column& col) { return col.name == name; });
    if (!known)
      return util::Error("invalid properties: " + name + " is no property of " + layer.name);
    names.push_back(name);
  }
  return names;
}

// What follows the features of a page: its links, its count and its time, as the members that
// close the collection object.
std::string PageTrailer(const util::Request& req, const std::string& layer,
                        const ItemsParams& params, int64_t returned,
                        const std::optional<std::string>& next_after) {
  Urls urls(req);
  json::List links{
      Link(WithQuery(urls.Items(layer), params.carried), kRelSelf, kTypeGeoJSON, "This page"),
      Link(urls.Collection(layer), kRelCollection, kTypeJSON, "The collection"),
  };
  if (next_after) {
    std::vector<QueryParam> query = params.carried;
    query.push_back({"cursor", EncodeCursor(*next_after)});
    links.push_back(Link(WithQuery(urls.Items(layer), query), kRelNext, kTypeGeoJSON, "Next page"));
  }
  std::string members = json::ToJSON(json::Map{
      {"links", std::move(links)}, {"numberReturned", returned}, {"timeStamp", TimeStamp()}});
  return "]," + members.substr(1) + "\n";  // the writer's object, without its opening brace
}

}  // namespace

util::Handler Items(store::Database db) {
  return [db](util::Request& req, util::Reply& reply) {
    auto params = ParseItemsParams(http::QueryOf(req.target));
    if (!params) return BadParameter(reply, params.error().message());
    auto layer = FindQueriedLayer(req, reply, db, *params);
    if (!layer) return;
    auto columns = ChooseProperties(*layer, params->properties);
    if (!columns) return BadParameter(reply, columns.error().message());

    // One row more than the page holds tells whether another page follows.
    store::FeaturePage page;
    page.properties = *columns;
    page.boxes = params->boxes;
    page.after = params->after;
    page.limit = params->limit + 1;
    if (!ApplyQuery(req, reply, db, *layer, *params, page)) return;
    GeoJSONWriter out(reply, params->crs ? ContentCrs(*params->crs) : "");
    out.Append(R"({"type":"FeatureCollection","features":[)");
    int64_t returned = 0;
    std::optional<std::string> last_id, next_after;
    auto read = store::ReadFeatures(*req.ctx, db, layer->name, page,
                                    [&](std::string_view id, std::string_view feature) {
                                      if (returned == params->limit) {
                                        next_after = last_id;
                                        return util::Ok();
                                      }
                                      if (returned++ > 0) out.Append(",");
                                      out.Append(feature);
                                      last_id = std::string(id);
                                      return out.SendWhenFull();
                                    });
    if (!read) {
      // Once part of the page is out, only cutting it short tells the client it failed.
      if (reply.streamed()) return reply.AbortStream();
      return ReadFailed(reply, read.error());
    }
    out.Append(PageTrailer(req, layer->name, *params, returned, next_after));
    if (!out.Finish()) reply.AbortStream();
  };
}

util::Handler Item(store::Database db) {
  return [db](util::Request& req, util::Reply& reply) {
    auto crs_name = ParseItemParams(http::QueryOf(req.target));
    if (!crs_name) return BadParameter(reply, crs_name.error().message());
    auto id = LastPathSegment(req.target);
    if (!id) return NotFound(reply, "no feature with that id");
    auto layer = FindRequestedLayer(req, reply, db, false);
    if (!layer) return;
    auto columns = ChooseProperties(*layer, std::nullopt);
    auto crs = RequestedCrs(req, reply, db, "crs", *crs_name);
    if (!crs) return;
    // Read with the tag of its row, which edits compare with If-Match.
    auto tagged = store::ReadTaggedFeature(*req.ctx, db, layer->name, *columns, *id, *crs);
    if (!tagged) return ReadFailed(reply, tagged.error());
    if (!*tagged) return NotFound(reply, "no feature " + *id + " in collection " + layer->name);

    Urls urls(req);
    std::string links = json::ToJSON(json::Map{
        {"links", json::List{Link(urls.Item(layer->name, *id), kRelSelf, kTypeGeoJSON),
                             Link(urls.Collection(layer->name), kRelCollection, kTypeJSON)}}});
    // The database's feature object, closed with the links instead of its own brace.
    std::string body = std::move((*tagged)->text);
    if (body.empty() || body.back() != '}') {
      return ServerError(reply, util::Error("feature text is no JSON object"));
    }
    body.pop_back();
    body += "," + links.substr(1) + "\n";
    reply.headers().Set("Content-Type", std::string(kTypeGeoJSON));
    reply.headers().Set("ETag", ETagOf((*tagged)->tag));
    if (*crs_name) reply.headers().Set("Content-Crs", ContentCrs(**crs_name));
    reply.WriteHeader(200);
    reply.Write(body);
  };
}

}  // namespace geodock::handler::ogc
