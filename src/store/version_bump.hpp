// The bump of a layer's version inside a write transaction of the store. Called by the upload
// session just before it commits; internal to the store.
#pragma once

#include <string_view>

#include "pg/conn.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::store {

// Gives `layer` a new version on `conn`, which holds the open transaction of the write. The
// version row stays locked until that transaction ends. Fails with the server's error.
util::Status BumpLayerVersion(const util::Context& ctx, pg::Conn& conn, std::string_view layer);

}  // namespace geodock::store
