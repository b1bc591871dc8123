// Layer tables: creating one with its fixed columns and spatial index, dropping one, deleting
// one feature row and reading one stored geometry back. Called by the layer and feature handlers
// and the upsert drivers; each statement runs on its own on the pool, never inside an upload's
// transaction.
#pragma once

#include <string>
#include <string_view>

#include "store/database.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// Creates the table `layer` (id text primary key, geom geometry not null) when it does not exist,
// and a GiST index when the table has none (named by sql::GistIndexName, or HashedGistIndexName
// when another relation holds that name), in one simple query. An existing table keeps its
// columns and rows. Creating the table bumps the layer's version in the same transaction.
// Fails with "invalid layer name" (nothing sent) or the server's error.
util::Status EnsureLayer(const util::Context& ctx, Database db, std::string_view layer);

// Drops the table `layer` when it exists and bumps the layer's version with it. Fails with "invalid
// layer name" (nothing sent) or the server's error.
util::Status DropLayer(const util::Context& ctx, Database db, std::string_view layer);

// Deletes the row whose id is `id`, exactly as given, and bumps the layer's version when a row
// went (in the same statement); deleting a missing row succeeds. Fails with
// "missing id" (id blank), "invalid layer name" or the server's error (a missing table too).
util::Status DeleteOne(const util::Context& ctx, Database db, std::string_view layer,
                       std::string_view id);

// The stored geometry of row `id` as the server's GeoJSON text. Fails with "invalid layer name",
// "missing id" (id blank), "feature not found" or the server's error.
util::Result<std::string> GetGeometry(const util::Context& ctx, Database db, std::string_view layer,
                                      std::string_view id);

}  // namespace geodock::store
