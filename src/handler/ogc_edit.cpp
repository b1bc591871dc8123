// Each edit finds the collection first (404 for an unknown one, as the reads answer), reads its
// body whole, and hands the store what the /layers routes hand it. What the store refuses about
// the input answers 400, as on /layers; a failure of the database itself answers 500.
#include "handler/ogc_edit.hpp"

#include <algorithm>

#include "feature/feature.hpp"
#include "geoserver/geoserver.hpp"
#include "handler/entity_tags.hpp"
#include "handler/ogc_layer.hpp"
#include "handler/ogc_params.hpp"
#include "handler/ogc_reply.hpp"
#include "handler/ogc_vocabulary.hpp"
#include "handler/srid.hpp"
#include "http/form.hpp"
#include "json/reader.hpp"
#include "store/drivers.hpp"
#include "store/edits.hpp"
#include "util/ascii.hpp"
#include "util/body.hpp"
#include "util/log.hpp"

namespace geodock::handler::ogc {
namespace {

// Room made up front for a body of declared length: the client states it, so only up to this.
constexpr size_t kBodyReserveLimit = 64 << 20;

std::optional<std::string> ReadBody(const util::Request& req, util::BodyReader* body) {
  if (!body) return std::string();
  const auto declared = util::ParseDecimalDigits(req.headers.Get("Content-Length"), SIZE_MAX);
  return util::ReadWholeBody(*body, SIZE_MAX,
                             declared ? std::min<size_t>(*declared, kBodyReserveLimit) : 0);
}

// Errors the store reports about the input carry no SQLSTATE, or one of the classes of bad data
// (22), a violated constraint (23) or PostGIS's own parse errors (XX); the rest are the
// database's.
void EditFailed(util::Reply& reply, const util::Error& error) {
  const std::string_view cls = std::string_view(error.code()).substr(0, 2);
  if (cls.empty() || cls == "22" || cls == "23" || cls == "XX") {
    return BadParameter(reply, error.message());
  }
  ServerError(reply, error);
}

// Runs `edit` through the database's failover wait: after losing the server it runs again from
// its start once a primary answers (an edit is one transaction, so a lost one wrote nothing).
template <typename Edit>
util::Result<store::EditOutcome> RunEdit(store::Database db, util::Request& req, Edit edit) {
  util::Result<store::EditOutcome> outcome = util::Error("edit not run");
  auto status = db.Repeating(req.ctx, [&]() -> util::Status {
    outcome = edit();
    if (!outcome) return outcome.error();
    return util::Ok();
  });
  if (!status) return std::move(status).error();
  return outcome;
}

void PreconditionFailed(util::Reply& reply) {
  Document(reply, 412, kTypeJSON,
           json::Map{{"code", std::string(kCodePreconditionFailed)},
                     {"description", "the item has changed since the tag the request names"}});
}

// If-Match and If-None-Match of the request; nullopt once a malformed one has been answered.
std::optional<store::RowCondition> Condition(const util::Request& req, util::Reply& reply) {
  auto match = ParseEntityTags("If-Match", req.headers.Values("If-Match"), TagComparison::kStrong);
  auto none_match =
      ParseEntityTags("If-None-Match", req.headers.Values("If-None-Match"), TagComparison::kWeak);
  for (const auto* tags : {&match, &none_match}) {
    if (!tags->ok()) {
      BadParameter(reply, tags->error().message());
      return std::nullopt;
    }
  }
  return store::RowCondition{std::move(*match), std::move(*none_match)};
}

// What every item edit starts with: the query checked, the item's id and its collection.
struct ItemTarget {
  std::string id;
  std::string layer;
  store::RowCondition condition;
};

std::optional<ItemTarget> FindItemTarget(util::Request& req, util::Reply& reply,
                                         store::Database db) {
  if (auto st = CheckPlainParams(http::QueryOf(req.target)); !st) {
    BadParameter(reply, st.error().message());
    return std::nullopt;
  }
  auto id = LastPathSegment(req.target);
  if (!id) {
    NotFound(reply, "no feature with that id");
    return std::nullopt;
  }
  auto condition = Condition(req, reply);
  if (!condition) return std::nullopt;
  auto layer = FindRequestedLayer(req, reply, db, false);
  if (!layer) return std::nullopt;
  return ItemTarget{std::move(*id), std::move(layer->name), std::move(*condition)};
}

void NoItem(util::Reply& reply, const ItemTarget& target) {
  NotFound(reply, "no feature " + target.id + " in collection " + target.layer);
}

// Answers an edit that did not go through: its error, 412 when its condition failed, 404 when the
// item is missing. False when it went through and the caller answers.
bool AnsweredUnedited(util::Reply& reply, const util::Result<store::EditOutcome>& outcome,
                      const ItemTarget& target) {
  if (!outcome) {
    EditFailed(reply, outcome.error());
  } else if (*outcome == store::EditOutcome::kConditionFailed) {
    PreconditionFailed(reply);
  } else if (*outcome == store::EditOutcome::kMissing) {
    NoItem(reply, target);
  } else {
    return false;
  }
  return true;
}

void Created(util::Reply& reply, const Urls& urls, const std::string& layer,
             const std::vector<std::string>& ids) {
  json::List links;
  json::List listed;
  for (const auto& id : ids) {
    links.push_back(Link(urls.Item(layer, id), kRelItem, kTypeGeoJSON));
    listed.push_back(id);
  }
  reply.headers().Set("Location", urls.Item(layer, ids.front()));
  Document(reply, 201, kTypeJSON,
           json::Map{{"ids", std::move(listed)}, {"links", std::move(links)}});
}

}  // namespace

util::Handler CreateItems(store::Database db, int64_t srid, const geoserver::Client* gs,
                          std::shared_ptr<UploadReporter> reporter) {
  return [db, srid, gs, reporter](util::Request& req, util::Reply& reply) {
    if (auto st = CheckPlainParams(http::QueryOf(req.target)); !st) {
      return BadParameter(reply, st.error().message());
    }
    auto layer = FindRequestedLayer(req, reply, db, false);
    if (!layer) return;
    UploadScope scope(*reporter, UploadMode::kJSON, layer->name, req.body);
    auto body = ReadBody(req, scope.body());
    if (!body) return BadParameter(reply, "unreadable body");
    // The features are views of the body, which lives until the reply.
    auto fc = feature::DecodeGeoJSONBodyView(*body);
    if (!fc) return BadParameter(reply, "invalid GeoJSON: " + fc.error().message());
    if (fc->features.empty()) return BadParameter(reply, "no feature to create");
    std::vector<std::string> ids;
    auto result = scope.Run(req.ctx, db, [&](auto lock, const store::UpsertOptions& options) {
      ids.clear();
      store::UpsertOptions with_ids = options;
      with_ids.row_ids = &ids;
      return store::UpsertFeatureCollection(*req.ctx, db, layer->name, srid, "", *fc, with_ids,
                                            lock);
    });
    if (!result.status.ok()) return EditFailed(reply, result.status.error());
    if (gs) (void)gs->PublishPostGISLayer(layer->name, EPSG(srid));
    util::StdLog().Printf("Upload features OK: {}", layer->name);
    Created(reply, Urls(req), layer->name, ids);
  };
}

util::Handler ReplaceItem(store::Database db, int64_t srid, const geoserver::Client* gs) {
  return [db, srid, gs](util::Request& req, util::Reply& reply) {
    auto target = FindItemTarget(req, reply, db);
    if (!target) return;
    auto body = ReadBody(req, req.body);
    if (!body) return BadParameter(reply, "unreadable body");
    auto feature = feature::DecodeFeatureBody(*body);
    if (!feature) return BadParameter(reply, "invalid GeoJSON: " + feature.error().message());
    auto outcome = RunEdit(db, req, [&] {
      return store::ReplaceFeature(*req.ctx, db, target->layer, target->id, srid, *feature,
                                   target->condition);
    });
    if (AnsweredUnedited(reply, outcome, *target)) return;
    if (gs) (void)gs->RecalculateBounds(target->layer);
    if (*outcome == store::EditOutcome::kCreated) {
      return Created(reply, Urls(req), target->layer, {target->id});
    }
    reply.WriteHeader(204);
  };
}

util::Handler UpdateItem(store::Database db, int64_t srid, const geoserver::Client* gs) {
  return [db, srid, gs](util::Request& req, util::Reply& reply) {
    auto target = FindItemTarget(req, reply, db);
    if (!target) return;
    auto body = ReadBody(req, req.body);
    if (!body) return BadParameter(reply, "unreadable body");
    json::Reader reader(*body);
    auto patch = reader.Decode();
    if (!patch) return BadParameter(reply, "invalid merge patch: " + patch.error().message());
    auto outcome = RunEdit(db, req, [&] {
      return store::PatchFeature(*req.ctx, db, target->layer, target->id, srid, *patch,
                                 target->condition);
    });
    if (AnsweredUnedited(reply, outcome, *target)) return;
    if (gs) (void)gs->RecalculateBounds(target->layer);
    reply.WriteHeader(204);
  };
}

util::Handler DeleteItem(store::Database db) {
  return [db](util::Request& req, util::Reply& reply) {
    auto target = FindItemTarget(req, reply, db);
    if (!target) return;
    auto outcome = RunEdit(db, req, [&] {
      return store::RemoveFeature(*req.ctx, db, target->layer, target->id, target->condition);
    });
    if (AnsweredUnedited(reply, outcome, *target)) return;
    reply.WriteHeader(204);
  };
}

util::Handler AllowedMethods(std::string_view allow) {
  return [allow = std::string(allow)](util::Request&, util::Reply& reply) {
    reply.headers().Set("Allow", allow);
    reply.WriteHeader(204);
  };
}

}  // namespace geodock::handler::ogc
