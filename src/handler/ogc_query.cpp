/*
 * Prepares a parsed request for the database: it finds the layer, joins the property=value pairs
 * and the CQL2 filter into one condition, and resolves the coordinate systems. Functions that
 * return nullopt or false have already written the reply, so the caller must stop there.
 * ApplyQuery ties the parts together, with Queryables giving the names and types to bind against
 * and RequestedCrs the systems. It reorders and checks the boxes already in the page, so the
 * caller has to put them there first.
 */
#include "handler/ogc_query.hpp"

#include <algorithm>
#include <cmath>

#include "feature/names.hpp"
#include "handler/ogc_layer.hpp"
#include "handler/ogc_reply.hpp"

namespace geodock::handler::ogc {
namespace {

using feature::cql2::Expr;
using feature::cql2::Type;

// True when every position of the filter's geometry and BBOX literals lies on the globe, read in
// the axis order of `crs` (one of longitude/latitude).
bool OnTheGlobe(const Expr& e, const store::Crs& crs) {
  // Literals can sit at any depth below a predicate, so the arguments are searched in turn; one
  // position off the globe fails the whole filter.
  if (e.kind == Expr::Kind::kPredicate) {
    return std::all_of(e.args.begin(), e.args.end(),
                       [&](const Expr& arg) { return OnTheGlobe(arg, crs); });
  }
  if (e.kind != Expr::Kind::kGeometry && e.kind != Expr::Kind::kBBox) return true;
  // A BBOX holds its minimums and then its maximums. With four numbers the step is 2 and the pairs
  // start at 0 and 2; with six it is 3 and they start at 0 and 3, which skips z.
  const size_t step = e.kind == Expr::Kind::kBBox ? e.coords.size() / 2 : 2;
  for (size_t i = 0; i + 1 < e.coords.size(); i += step) {
    double lon = e.coords[i], lat = e.coords[i + 1];
    if (crs.northing_first) std::swap(lon, lat);
    if (std::fabs(lon) > 180 || std::fabs(lat) > 90) return false;
  }
  return true;
}

}  // namespace

// The names must match exactly, and a type not listed becomes kOther. QueryableSchema groups the
// same names for the published schema, so the two lists need to change together.
feature::cql2::Type ColumnType(const std::string& type) {
  if (type == "text" || type == "character varying" || type == "character") return Type::kString;
  if (type == "bigint" || type == "integer" || type == "smallint" || type == "double precision" ||
      type == "real" || type == "numeric") {
    return Type::kNumber;
  }
  if (type == "boolean") return Type::kBoolean;
  if (type == "jsonb" || type == "json") return Type::kJSON;
  return Type::kOther;
}

std::vector<feature::cql2::Queryable> Queryables(const store::LayerInfo& layer) {
  std::vector<feature::cql2::Queryable> out{{"id", Type::kString}, {"geom", Type::kGeometry}};
  for (const auto& col : layer.properties) out.push_back({col.name, ColumnType(col.type)});
  return out;
}

std::optional<store::Crs> RequestedCrs(util::Request& req, util::Reply& reply, store::Database db,
                                       std::string_view param, const std::optional<CrsName>& name) {
  // CRS84 is the default store::Crs and needs no lookup in the database.
  if (!name || name->epsg == 0) return store::Crs{};
  auto crs = store::FindEPSGCrs(*req.ctx, db, name->epsg);
  if (!crs) {
    ServerError(reply, crs.error());
    return std::nullopt;
  }
  // The outer result tells of a failed lookup, the inner optional of an unknown code. After this
  // 400 the empty *crs returned below tells the caller to stop.
  if (!*crs) {
    BadParameter(reply, "invalid " + std::string(param) + ": the database knows no EPSG code " +
                            std::to_string(name->epsg));
  }
  return *crs;
}

std::optional<store::LayerInfo> FindQueriedLayer(util::Request& req, util::Reply& reply,
                                                 store::Database db, const ItemsParams& params) {
  if (params.equalities.empty()) return FindRequestedLayer(req, reply, db, false);
  auto layer =
      store::FindLayer(*req.ctx, db, feature::NormalizeLayerName(req.Param("layer")), false);
  if (!layer) {
    ServerError(reply, layer.error());
    return std::nullopt;
  }
  // With no layer found, the reply is written here and the empty *layer returned below is the
  // caller's sign to stop.
  if (!*layer) BadParameter(reply, "unknown parameter " + params.equalities.front().name);
  return std::move(*layer);
}

bool ApplyQuery(util::Request& req, util::Reply& reply, store::Database db,
                const store::LayerInfo& layer, const ItemsParams& params,
                store::FeaturePage& page) {
  const auto queryables = Queryables(layer);
  std::vector<Expr> conditions;
  for (const auto& p : params.equalities) {
    auto q = std::find_if(queryables.begin(), queryables.end(),
                          [&](const feature::cql2::Queryable& q) { return q.name == p.name; });
    // A geometry cannot be given as property=value, so "geom=..." is answered like a name the
    // layer does not have.
    if (q == queryables.end() || q->type == Type::kGeometry) {
      BadParameter(reply, "unknown parameter " + p.name);
      return false;
    }
    auto eq = feature::cql2::Equality(p.name, q->type, p.value);
    if (!eq) {
      BadParameter(reply, eq.error().message());
      return false;
    }
    conditions.push_back(std::move(*eq));
  }
  if (params.filter) {
    // Binding is done on a copy, which leaves `params` as it was parsed.
    Expr filter = *params.filter;
    if (auto st = feature::cql2::Bind(filter, queryables); !st) {
      BadParameter(reply, st.error().message());
      return false;
    }
    conditions.push_back(std::move(filter));
  }
  // A single condition is used as it is, and several become the arguments of one AND: two
  // properties and a filter make three. With none, page.filter is left alone.
  if (conditions.size() == 1) {
    page.filter = std::move(conditions.front());
  } else if (!conditions.empty()) {
    Expr all;
    all.kind = Expr::Kind::kPredicate;
    all.op = feature::cql2::Op::kAnd;
    all.args = std::move(conditions);
    page.filter = std::move(all);
  }

  auto output = RequestedCrs(req, reply, db, "crs", params.crs);
  if (!output) return false;
  page.output_crs = *output;
  auto box = RequestedCrs(req, reply, db, "bbox-crs", params.bbox_crs);
  if (!box) return false;
  page.box_crs = *box;
  auto literals = RequestedCrs(req, reply, db, "filter-crs", params.filter_crs);
  if (!literals) return false;
  page.filter_crs = *literals;

  // ParseBBox put the first axis in x. Where northing comes first, the box 50,10,51,11 turns into
  // 10,50,11,51, so that x is the easting from here on.
  if (box->northing_first) {
    for (auto& b : page.boxes) b = {b.min_y, b.min_x, b.max_y, b.max_x};
  }
  // This has to follow the swap above, as it takes x for longitude. CRS84 boxes went through the
  // same range test in ParseBBox.
  if (params.bbox_crs && params.bbox_crs->epsg == 4326) {
    for (const auto& b : page.boxes) {
      if (std::fabs(b.min_x) > 180 || std::fabs(b.max_x) > 180 || std::fabs(b.min_y) > 90 ||
          std::fabs(b.max_y) > 90) {
        BadParameter(reply, "invalid bbox: outside the range of latitude and longitude");
        return false;
      }
    }
  }
  // Filter literals are not swapped; OnTheGlobe reads them in the axis order of their own system.
  if (page.filter && literals->srid == 4326 && !OnTheGlobe(*page.filter, *literals)) {
    BadParameter(reply, "invalid filter: a coordinate outside the range of latitude and longitude");
    return false;
  }
  return true;
}

void ReadFailed(util::Reply& reply, const util::Error& error) {
  // Both tests are needed: XX000 is PostgreSQL's code for internal errors of many kinds, and those
  // without the transform text remain a 500.
  if (error.code() == "XX000" && error.message().find("transform:") != std::string::npos) {
    return BadParameter(reply, "coordinates outside what a requested coordinate system can hold");
  }
  ServerError(reply, error);
}

std::string ContentCrs(const CrsName& name) { return "<" + CrsURI(name) + ">"; }

}  // namespace geodock::handler::ogc
