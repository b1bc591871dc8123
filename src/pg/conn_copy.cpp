// COPY ... FROM STDIN on one connection: the data sent in pieces without blocking, every wait
// bounded by the request context.
#include <libpq-fe.h>

#include <algorithm>
#include <optional>

#include "pg/conn.hpp"

namespace geodock::pg {
namespace {

// Bytes handed to libpq at once: its output buffer grows to hold what it is given.
constexpr size_t kCopyPiece = 256 << 10;

}  // namespace

util::Status Conn::CopyIn(const util::Context& ctx, std::string_view sql, std::string_view data) {
  if (auto st = StartCopyIn(ctx, sql, data); !st) return st;
  return FinishCopyIn(ctx);
}

util::Status Conn::StartCopyIn(const util::Context& ctx, std::string_view sql,
                               std::string_view data) {
  if (auto st = CheckUsable(ctx); !st) return st;
  if (!PQsendQuery(conn_.get(), std::string(sql).c_str())) return Fail();
  std::optional<util::Error> first;
  auto waiting = ReadCopyResults(ctx, first);
  if (!waiting) return std::move(waiting).error();
  if (*waiting) return SendCopyData(ctx, data);
  if (first) return *first;  // the statements ended before a COPY began
  return util::Ok();
}

util::Status Conn::FinishCopyIn(const util::Context& ctx) {
  std::optional<util::Error> first;
  for (;;) {
    auto waiting = ReadCopyResults(ctx, first);
    if (!waiting) return std::move(waiting).error();
    if (!*waiting) break;
    // One COPY per call: a second one is ended at once.
    if (PQputCopyEnd(conn_.get(), "one COPY only") < 0) return Fail();
  }
  if (first) return *first;
  return util::Ok();
}

util::Result<bool> Conn::ReadCopyResults(const util::Context& ctx,
                                         std::optional<util::Error>& first) {
  for (;;) {
    auto next = NextResult(ctx);
    if (!next) return std::move(next).error();
    pg_result* r = next->get();
    if (!r) return false;
    switch (PQresultStatus(r)) {
      case PGRES_COPY_IN:
        return true;
      case PGRES_COMMAND_OK:
      case PGRES_TUPLES_OK:
      case PGRES_EMPTY_QUERY:
        break;
      case PGRES_FATAL_ERROR:
        if (!first) first = ErrorOf(r);
        break;
      default:
        broken_ = true;
        if (!first) first = util::Error("unexpected database result");
        break;
    }
  }
}

util::Status Conn::SendCopyData(const util::Context& ctx, std::string_view data) {
  PGconn* c = conn_.get();
  // A server that failed meanwhile reads and drops the rest; its error comes after the end.
  while (!data.empty()) {
    const size_t n = std::min(data.size(), kCopyPiece);
    const int put = PQputCopyData(c, data.data(), static_cast<int>(n));
    if (put < 0) return Fail();
    if (put == 0) {  // the output buffer is full: send some of it first
      if (auto st = Pump(ctx, false); !st) return st;
      continue;
    }
    data.remove_prefix(n);
  }
  for (;;) {
    const int ended = PQputCopyEnd(c, nullptr);
    if (ended < 0) return Fail();
    if (ended > 0) break;
    if (auto st = Pump(ctx, false); !st) return st;
  }
  return Pump(ctx, false);
}

}  // namespace geodock::pg
