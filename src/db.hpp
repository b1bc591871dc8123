// openDB: the connection pool of the process, opened at start-up; openReadDB: the pool of the
// reads that may go to a standby.
#pragma once

#include <memory>
#include <string_view>

#include "pg/pool.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock {

// Opens the pool for `conninfo` (URL or key=value; pool-size parameters in it are accepted and
// overridden: at most 10 connections, at least 1, none older than 5 minutes), pings the server,
// and asks for the PostGIS extension and the layer versions table (store::EnsureLayerVersions),
// ignoring whether that works. Fails with the parse,
// connection or ping error.
util::Result<std::unique_ptr<pg::Pool>> openDB(const util::Context& ctx, std::string_view conninfo);

// Opens the pool of the reads (READ_DATABASE_URL) with the same sizes and pings it; asks for
// nothing, since it may lead to a standby. Fails with the parse, connection or ping error.
util::Result<std::unique_ptr<pg::Pool>> openReadDB(const util::Context& ctx,
                                                   std::string_view conninfo);

}  // namespace geodock
