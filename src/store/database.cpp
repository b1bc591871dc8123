#include "store/database.hpp"

#include "pg/pool.hpp"

namespace geodock::store {

util::Status Database::Ping(const util::Context& ctx) const { return pool_->Ping(ctx); }

ConnectionCounts Database::Connections() const {
  pg::PoolCounts counts = pool_->Counts();
  return {.in_use = counts.in_use, .idle = counts.idle, .waiting = counts.waiting};
}

void Database::ForEachErrorClass(
    const std::function<void(std::string_view sqlstate_class, uint64_t n)>& fn) const {
  pool_->Errors().ForEach(fn);
}

}  // namespace geodock::store
