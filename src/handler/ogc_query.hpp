// What a request for features asks beyond paging: its filter (CQL2 and property=value) bound to
// the layer's queryables, and the coordinate reference systems of its reply, bbox and filter
// resolved in the database. Called by the items and item handlers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "feature/cql2.hpp"
#include "handler/ogc_params.hpp"
#include "store/reads.hpp"
#include "util/http_types.hpp"

namespace geodock::handler::ogc {

// The type a column of the database's type `type` is compared as in a filter.
feature::cql2::Type ColumnType(const std::string& type);

// The queryables of `layer`: id, geom and its property columns, in table order.
std::vector<feature::cql2::Queryable> Queryables(const store::LayerInfo& layer);

// The system `name` stands for (CRS84 when none is given); nullopt once answered: 400 when the
// database knows no such EPSG code, 500 when it failed.
std::optional<store::Crs> RequestedCrs(util::Request& req, util::Reply& reply, store::Database db,
                                       std::string_view param, const std::optional<CrsName>& name);

// The layer of a request for features, as FindRequestedLayer finds it; but when there is no such
// layer and the query holds property=value parameters, these name no queryable: 400 for the
// first of them, as before the layer is looked up for any other malformed parameter.
std::optional<store::LayerInfo> FindQueriedLayer(util::Request& req, util::Reply& reply,
                                                 store::Database db, const ItemsParams& params);

// Fills `page`'s filter, boxes and systems from `params` for `layer`; false once answered (400
// for a property that is no queryable, a filter that does not fit the layer, a coordinate out of
// range; 500 when the database failed).
bool ApplyQuery(util::Request& req, util::Reply& reply, store::Database db,
                const store::LayerInfo& layer, const ItemsParams& params, store::FeaturePage& page);

// Answers a read that failed: 400 when the database could not carry coordinates into or out of a
// system the request named (PostGIS reports that as an internal error whose text starts
// "transform:"; on a read only the request's systems and coordinates lead there), else 500.
void ReadFailed(util::Reply& reply, const util::Error& error);

// The Content-Crs header's value for `name`: its URI in angle brackets.
std::string ContentCrs(const CrsName& name);

}  // namespace geodock::handler::ogc
