/*
 * Builds the pointer array for libpq, one entry per parameter in order, and refuses values that a
 * C string cannot carry whole.
 */
#include "pg/param_arrays.hpp"

namespace geodock::pg {

util::Result<std::vector<const char*>> ParamPointers(const Params& params) {
  std::vector<const char*> out;
  out.reserve(params.size());
  for (const Param& p : params) {
    if (!p) {
      out.push_back(nullptr);
      continue;
    }
    if (p->find('\0') != std::string::npos) return util::Error("text value holds a zero byte");
    out.push_back(p->c_str());
  }
  return out;
}

}  // namespace geodock::pg
