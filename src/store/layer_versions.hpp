// Layer versions: the number that changes with every committed write to a layer, kept in the
// database so that every replica reads the same one. Start-up ensures the table; the write paths
// of the store bump it inside their own transactions; the tile routes read it.
#pragma once

#include <cstdint>
#include <string_view>

#include "store/database.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// Creates the versions table (schema "geodock") when it is missing; does nothing when it
// exists. Creating it needs the right to create a schema in the database. Fails with the
// server's error.
util::Status EnsureLayerVersions(const util::Context& ctx, Database db);

// The current version of `layer`; 0 for a layer never written since versions were kept. One
// statement, no transaction. Fails with the server's error.
util::Result<int64_t> ReadLayerVersion(const util::Context& ctx, Database db,
                                       std::string_view layer);

}  // namespace geodock::store
