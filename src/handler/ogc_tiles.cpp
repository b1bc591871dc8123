// The tile routes. A tile is served from the cache only when the layer's version, read from the
// database on every request, is still the one it was built at, so no replica serves a tile (or
// an ETag) older than the last committed write.
#include "handler/ogc_tiles.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "feature/names.hpp"
#include "handler/ogc_layer.hpp"
#include "handler/ogc_params.hpp"
#include "handler/ogc_reply.hpp"
#include "handler/ogc_vocabulary.hpp"
#include "handler/tile_address.hpp"
#include "handler/tile_cache.hpp"
#include "handler/tile_documents.hpp"
#include "http/form.hpp"
#include "store/layer_versions.hpp"
#include "store/tiles.hpp"

namespace geodock::handler::ogc {
namespace {

// A browser or CDN may keep a tile but asks again before using it; the ETag makes that cheap.
constexpr const char* kTileCacheControl = "no-cache";

// The columns of each layer as last read, with the version they were read at. A layer's columns
// change only with a write, which changes its version, so the columns are read again whenever a
// version read since differs.
class LayerColumns {
 public:
  std::optional<store::TileLayer> Find(const std::string& layer) const {
    std::lock_guard lock(mu_);
    auto it = layers_.find(layer);
    if (it == layers_.end()) return std::nullopt;
    return it->second;
  }
  void Put(const std::string& layer, const store::TileLayer& info) {
    std::lock_guard lock(mu_);
    // Names come from requests: past a bound, start over rather than grow.
    if (layers_.size() >= kMaxLayers && !layers_.contains(layer)) layers_.clear();
    layers_[layer] = info;
  }
  void Forget(const std::string& layer) {
    std::lock_guard lock(mu_);
    layers_.erase(layer);
  }

 private:
  static constexpr size_t kMaxLayers = 1024;
  mutable std::mutex mu_;
  std::unordered_map<std::string, store::TileLayer> layers_;
};

struct TileState {
  explicit TileState(const TileSettings& s) : settings(s), cache(s.cache_bytes) {}
  const TileSettings settings;
  TileCache cache;
  LayerColumns columns;
};

bool SameColumns(const store::TileLayer& a, const store::TileLayer& b) {
  return std::equal(a.properties.begin(), a.properties.end(), b.properties.begin(),
                    b.properties.end(), [](const store::Column& x, const store::Column& y) {
                      return x.name == y.name && x.type == y.type;
                    });
}

// The property columns a tile carries: all of the layer's, or those asked for, each checked.
util::Result<std::vector<std::string>> TileProperties(
    const std::string& layer, const store::TileLayer& info,
    const std::optional<std::vector<std::string>>& asked) {
  std::vector<std::string> names;
  if (!asked) {
    for (const auto& col : info.properties) names.push_back(col.name);
    return names;
  }
  for (const auto& name : *asked) {
    bool known = std::any_of(info.properties.begin(), info.properties.end(),
                             [&](const store::Column& col) { return col.name == name; });
    if (!known) return util::Error("invalid properties: " + name + " is no property of " + layer);
    names.push_back(name);
  }
  return names;
}

// One tile request from its checked parts to the reply.
class TileRequest {
 public:
  TileRequest(store::Database db, TileState& state, util::Request& req, util::Reply& reply,
              std::string layer, TileAddress address, std::optional<std::vector<std::string>> asked)
      : db_(db),
        state_(state),
        req_(req),
        reply_(reply),
        layer_(std::move(layer)),
        address_(address),
        asked_(std::move(asked)) {}

  void Serve() {
    auto info = state_.columns.Find(layer_);
    if (!info && !ReadColumns()) return;
    if (info) info_ = std::move(*info);
    if (!ChooseProperties()) return;
    const std::string key = TileKey(layer_, address_, properties_);
    const std::string if_none_match = req_.headers.Get("If-None-Match");
    auto cached = state_.cache.Find(key);
    if (!if_none_match.empty() || cached) {
      auto version = store::ReadLayerVersion(*req_.ctx, db_, layer_);
      if (!version) return ServerError(reply_, version.error());
      if (*version != info_.version && !(ReadColumns() && ChooseProperties())) return;
      const std::string etag = TileETag(*version, Variant());
      if (IfNoneMatch(if_none_match, etag)) {
        SetCacheHeaders(etag);
        reply_.WriteHeader(304);
        return;
      }
      if (cached && cached->version == *version) return Send(etag, cached->bytes);
    }
    Build(key);
  }

 private:
  // Reads the layer's columns and version; answers 404 or 500 and returns false when it cannot.
  bool ReadColumns() {
    auto info = store::ReadTileLayer(*req_.ctx, db_, layer_);
    if (!info) {
      ServerError(reply_, info.error());
      return false;
    }
    if (!*info) {
      state_.columns.Forget(layer_);
      NotFound(reply_, "no collection " + (layer_.empty() ? req_.Param("layer") : layer_));
      return false;
    }
    info_ = std::move(**info);
    state_.columns.Put(layer_, info_);
    return true;
  }

  bool ChooseProperties() {
    auto names = TileProperties(layer_, info_, asked_);
    if (!names) {
      BadParameter(reply_, names.error().message());
      return false;
    }
    properties_ = std::move(*names);
    return true;
  }

  // What else than the version tells replies of one tile URL apart.
  std::string Variant() const {
    std::string v = std::to_string(state_.settings.max_features);
    for (const auto& p : properties_) v += "," + p;
    return v;
  }

  // Builds the tile; when it was read at a version whose columns differ from those it was built
  // with (a write came between), reads the columns again and builds once more.
  void Build(const std::string& key) {
    for (int attempt = 0;; ++attempt) {
      auto tile = store::BuildTile(*req_.ctx, db_,
                                   {.layer = layer_,
                                    .properties = properties_,
                                    .z = address_.z,
                                    .x = address_.col,
                                    .y = address_.row,
                                    .max_features = state_.settings.max_features});
      if (!tile) return ServerError(reply_, tile.error());
      const store::TileLayer built_with = info_;
      if (*tile && (*tile)->version == info_.version) return Keep(key, std::move(**tile));
      if (!ReadColumns() || !ChooseProperties()) return;
      if (*tile && (*tile)->version == info_.version && SameColumns(built_with, info_)) {
        return Keep(key, std::move(**tile));
      }
      if (attempt == 2) {
        // The layer keeps changing under the tile: serve nothing stale rather than loop.
        return ServerError(reply_, util::Error("the layer changed while its tile was built"));
      }
    }
  }

  void Keep(const std::string& key, store::Tile tile) {
    auto bytes = std::make_shared<const std::string>(std::move(tile.bytes));
    state_.cache.Put(key, tile.version, bytes);
    Send(TileETag(tile.version, Variant()), std::move(bytes));
  }

  void SetCacheHeaders(const std::string& etag) {
    reply_.headers().Set("ETag", etag);
    reply_.headers().Set("Cache-Control", kTileCacheControl);
  }

  // The tile's bytes go out as they are kept in the cache, not copied into the reply.
  void Send(const std::string& etag, std::shared_ptr<const std::string> bytes) {
    SetCacheHeaders(etag);
    if (bytes->empty()) {
      reply_.WriteHeader(204);
      return;
    }
    reply_.headers().Set("Content-Type", std::string(kTypeMVT));
    reply_.WriteHeader(200);
    reply_.WriteShared(std::move(bytes));
  }

  store::Database db_;
  TileState& state_;
  util::Request& req_;
  util::Reply& reply_;
  const std::string layer_;
  const TileAddress address_;
  const std::optional<std::vector<std::string>> asked_;
  store::TileLayer info_;
  std::vector<std::string> properties_;
};

// Answers 400 and returns false when the query holds anything but f=json.
bool PlainQuery(const util::Request& req, util::Reply& reply) {
  auto st = CheckPlainParams(http::QueryOf(req.target));
  if (!st) BadParameter(reply, st.error().message());
  return st.ok();
}

// Answers 404 and returns false unless the path names WebMercatorQuad.
bool KnownTileMatrixSet(const util::Request& req, util::Reply& reply) {
  const std::string id = req.Param("tileMatrixSetId");
  if (id == kWebMercatorQuad) return true;
  NotFound(reply, "no tile matrix set " + id);
  return false;
}

}  // namespace

util::Handler TileMatrixSets() {
  return [](util::Request& req, util::Reply& reply) {
    if (!PlainQuery(req, reply)) return;
    Document(reply, 200, kTypeJSON, TileMatrixSetsDoc(Urls(req)));
  };
}

util::Handler TileMatrixSet() {
  return [](util::Request& req, util::Reply& reply) {
    if (!PlainQuery(req, reply) || !KnownTileMatrixSet(req, reply)) return;
    Document(reply, 200, kTypeJSON, WebMercatorQuadDoc());
  };
}

util::Handler Tilesets(store::Database db) {
  return [db](util::Request& req, util::Reply& reply) {
    if (!PlainQuery(req, reply)) return;
    auto layer = FindRequestedLayer(req, reply, db, false);
    if (!layer) return;
    Document(reply, 200, kTypeJSON, TilesetsDoc(Urls(req), *layer));
  };
}

util::Handler Tileset(store::Database db) {
  return [db](util::Request& req, util::Reply& reply) {
    if (!PlainQuery(req, reply) || !KnownTileMatrixSet(req, reply)) return;
    auto layer = FindRequestedLayer(req, reply, db, true);
    if (!layer) return;
    Document(reply, 200, kTypeJSON, TilesetDoc(Urls(req), *layer));
  };
}

util::Handler Tile(store::Database db, const TileSettings& settings) {
  auto state = std::make_shared<TileState>(settings);
  return [db, state](util::Request& req, util::Reply& reply) {
    if (!KnownTileMatrixSet(req, reply)) return;
    TileAddressCheck address =
        ParseTileAddress(req.Param("tileMatrix"), req.Param("tileRow"), req.Param("tileCol"));
    if (!address.address) {
      if (address.status == 400) return BadParameter(reply, address.description);
      return NotFound(reply, address.description);
    }
    auto asked = ParseTileParams(http::QueryOf(req.target));
    if (!asked) return BadParameter(reply, asked.error().message());
    TileRequest(db, *state, req, reply, feature::NormalizeLayerName(req.Param("layer")),
                *address.address, std::move(*asked))
        .Serve();
  };
}

}  // namespace geodock::handler::ogc
