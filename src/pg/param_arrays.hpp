// Statement parameters as the C array libpq takes. Internal to the connection and pipeline code.
#pragma once

#include <vector>

#include "pg/conn.hpp"
#include "util/result.hpp"

namespace geodock::pg {

// Pointers into `params` (which must outlive the result); nullptr for NULL. Fails when a value
// holds a zero byte: libpq sends text parameters as C strings, so the value would be cut short.
util::Result<std::vector<const char*>> ParamPointers(const Params& params);

}  // namespace geodock::pg
