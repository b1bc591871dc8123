// Reading the rows of a statement as they arrive instead of after the last one.
#include <libpq-fe.h>

#include "pg/conn.hpp"
#include "pg/param_arrays.hpp"

namespace geodock::pg {

// Streams the result: each row goes to `each` as it arrives, so rows may already have been
// delivered when a later failure is returned. After a server error the loop skips further rows but
// reads on until the null result, since libpq accepts no new command before that. When `each`
// fails, the rest is abandoned and its own status is returned.
util::Status Conn::QueryEach(const util::Context& ctx, std::string_view sql, const Params& params,
                             const RowFn& each) {
  if (auto st = CheckUsable(ctx); !st) return st;
  auto values = ParamPointers(params);
  if (!values) return std::move(values).error();
  PGconn* c = conn_.get();
  // The view need not end in a zero byte, so it is copied into a string that lives until the call
  // ends. No parameter types are given, so the server infers them.
  if (!PQsendQueryParams(c, std::string(sql).c_str(), static_cast<int>(params.size()), nullptr,
                         values->data(), nullptr, nullptr, 0)) {
    return Fail();
  }
  // libpq accepts this switch only after the send and before the first result is fetched.
  if (!PQsetSingleRowMode(c)) {
    (void)Collect(ctx, nullptr);
    return util::Error("database connection refused single-row mode");
  }

  std::optional<util::Error> first;
  RowView row;
  for (;;) {
    auto next = NextResult(ctx);
    if (!next) return std::move(next).error();
    pg_result* r = next->get();
    if (!r) break;
    switch (PQresultStatus(r)) {
      case PGRES_SINGLE_TUPLE: {
        if (first) break;
        const int ncols = PQnfields(r);
        // Each column starts out as NULL, so a value from the previous row cannot linger.
        row.assign(static_cast<size_t>(ncols), std::nullopt);
        for (int j = 0; j < ncols; ++j) {
          if (!PQgetisnull(r, 0, j)) {
            row[static_cast<size_t>(j)].emplace(PQgetvalue(r, 0, j),
                                                static_cast<size_t>(PQgetlength(r, 0, j)));
          }
        }
        if (auto st = each(row); !st) {
          next->reset();
          (void)Abandon(ctx);
          return st;
        }
        break;
      }
      case PGRES_TUPLES_OK:  // the end of the rows
      case PGRES_COMMAND_OK:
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
  if (first) return *first;
  return util::Ok();
}

}  // namespace geodock::pg
