/*
 * Opens a libpq connection without blocking and runs statements on it. Each statement call first
 * checks the context and the connection, queues its SQL with a PQsend function, then lets Collect
 * read results until libpq reports the end. Reading to that end is what makes the connection ready
 * for the next statement. Failures of the connection itself set broken_, which is never reset,
 * while an ordinary SQL error leaves it usable.
 */
#include "pg/conn.hpp"

#include <libpq-fe.h>
#include <poll.h>

#include <random>

#include "pg/error.hpp"
#include "pg/param_arrays.hpp"
#include "util/ascii.hpp"

namespace geodock::pg {

void Conn::Closer::operator()(pg_conn* c) const { PQfinish(c); }
void Conn::ResultClear::operator()(pg_result* r) const { PQclear(r); }

namespace {

std::string RandomStatementPrefix() {
  std::random_device device;
  // random_device yields 32 bits per call, so two calls fill the 64 bits written as 16 hex digits.
  const uint64_t bits = (uint64_t{device()} << 32) | device();
  std::string prefix = "geodock_";
  util::AppendHex(prefix, bits, 16);
  prefix += '_';
  return prefix;
}

}  // namespace

Conn::Conn(pg_conn* c)
    : conn_(c), created_at_(Clock::now()), statement_prefix_(RandomStatementPrefix()) {}
Conn::~Conn() = default;

util::Result<std::unique_ptr<Conn>> Conn::Connect(const util::Context& ctx,
                                                  const ConnOptions& options) {
  if (auto err = ctx.Err()) return *err;
  std::vector<const char*> keys;
  std::vector<const char*> values;
  bool has_encoding = false;
  for (const auto& [key, value] : options) {
    keys.push_back(key.c_str());
    values.push_back(value.c_str());
    has_encoding = has_encoding || key == "client_encoding";
  }
  // Every text the service sends is UTF-8, whatever the environment says.
  if (!has_encoding) {
    keys.push_back("client_encoding");
    values.push_back("UTF8");
  }
  // libpq finds the end of both arrays by the null entry.
  keys.push_back(nullptr);
  values.push_back(nullptr);

  // Owned before any check, so each early return below closes the connection. The final 0 makes
  // libpq take a `dbname` value literally instead of expanding it as a connection string.
  std::unique_ptr<Conn> conn(new Conn(PQconnectStartParams(keys.data(), values.data(), 0)));
  PGconn* c = conn->conn_.get();
  if (!c) return util::Error("out of memory while connecting to the database");
  if (PQstatus(c) == CONNECTION_BAD) return ClientError(PQerrorMessage(c), kCannotConnect);
  // Server notices ("table does not exist, skipping") are not the service's to print.
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);

  // libpq requires the first wait to be for writing, as if PQconnectPoll had just asked for it.
  // The socket is fetched anew in each round because libpq may switch to another one, for example
  // when it tries the next host.
  for (PostgresPollingStatusType st = PGRES_POLLING_WRITING;;) {
    if (st == PGRES_POLLING_OK) break;
    if (st == PGRES_POLLING_FAILED) return ClientError(PQerrorMessage(c), kCannotConnect);
    pollfd fds[2] = {
        {PQsocket(c), static_cast<short>(st == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0},
        {ctx.CancelFd(), POLLIN, 0}};
    if (auto err = ctx.Err()) return *err;  // also when the descriptor could not be made
    int n = ::poll(fds, 2, ctx.PollTimeoutMs());
    if (auto err = ctx.Err()) return *err;
    if (n < 0 && errno != EINTR) return util::Error("poll failed while connecting");
    // PQconnectPoll runs only when the socket is ready; after a timeout or an interrupted poll,
    // `st` is unchanged and the same wait repeats.
    if (n > 0 && fds[0].revents != 0) st = PQconnectPoll(c);
  }
  // Set again now that the connection is up: libpq may have replaced the hooks while connecting.
  PQsetNoticeProcessor(
      c, [](void*, const char*) {}, nullptr);
  // The handshake alone does not set this mode. With it, sends queue what the socket cannot take,
  // and Pump flushes the rest under the context.
  if (PQsetnonblocking(c, 1) != 0) return ClientError(PQerrorMessage(c), kCannotConnect);
  conn->created_at_ = Clock::now();
  return conn;
}

util::Status Conn::CheckUsable(const util::Context& ctx) const {
  if (auto err = ctx.Err()) return *err;
  if (Broken()) return util::Error("database connection is broken", std::string(kNoConnection));
  return util::Ok();
}

void Conn::Discard() { broken_ = true; }

// Both tests are needed: libpq may still report CONNECTION_OK after this side has given the
// connection up.
bool Conn::Broken() const { return broken_ || PQstatus(conn_.get()) != CONNECTION_OK; }

bool Conn::Clean() const {
  PGconn* c = conn_.get();
  // PQTRANS_IDLE also rules out a command in progress and a failed transaction awaiting ROLLBACK.
  return !Broken() && PQtransactionStatus(c) == PQTRANS_IDLE &&
         PQpipelineStatus(c) == PQ_PIPELINE_OFF && !PQisBusy(c);
}

bool Conn::TransactionFailed() const { return PQtransactionStatus(conn_.get()) == PQTRANS_INERROR; }

int Conn::BackendPid() const { return PQbackendPID(conn_.get()); }

const std::string* Conn::PreparedName(const std::string& sql) const {
  auto it = prepared_.find(sql);
  // The pointer leads into prepared_, so it is invalid once EndTransaction clears the map.
  return it == prepared_.end() ? nullptr : &it->second;
}

util::Status Conn::Exec(const util::Context& ctx, std::string_view sql) {
  if (auto st = CheckUsable(ctx); !st) return st;
  // The view need not end in a null byte, which libpq expects, hence the copy.
  if (!PQsendQuery(conn_.get(), std::string(sql).c_str())) return Fail();
  return Collect(ctx, nullptr);
}

util::Result<Rows> Conn::QueryScript(const util::Context& ctx, std::string_view sql) {
  if (auto st = CheckUsable(ctx); !st) return std::move(st).error();
  if (!PQsendQuery(conn_.get(), std::string(sql).c_str())) return Fail();
  // Rows of successive statements are appended to one list with no mark between them; a statement
  // such as SET LOCAL adds none.
  Rows rows;
  if (auto st = Collect(ctx, &rows); !st) return std::move(st).error();
  return rows;
}

util::Status Conn::EndTransaction(const util::Context& ctx, std::string_view verb) {
  std::string sql(verb);
  // With one prepared statement, "COMMIT" becomes "COMMIT; DEALLOCATE " followed by its name. The
  // verb comes first, so a failed deallocation cannot undo it.
  for (const auto& [text, name] : prepared_) sql += "; DEALLOCATE " + name;
  // Names are forgotten even if nothing is sent below; statement_seq_ keeps rising, so a later
  // name does not repeat one of them.
  prepared_.clear();
  if (auto st = CheckUsable(ctx); !st) return st;
  if (!PQsendQuery(conn_.get(), sql.c_str())) return Fail();
  return Collect(ctx, nullptr, /*first_statement_only=*/true);
}

util::Status Conn::Exec(const util::Context& ctx, std::string_view sql, const Params& params) {
  auto rows = Query(ctx, sql, params);
  if (!rows) return std::move(rows).error();
  return util::Ok();
}

util::Result<Rows> Conn::Query(const util::Context& ctx, std::string_view sql,
                               const Params& params) {
  if (auto st = CheckUsable(ctx); !st) return std::move(st).error();
  auto values = ParamPointers(params);
  // Nothing has been sent yet, so bad parameters leave the connection usable.
  if (!values) return std::move(values).error();
  // The null arrays mean inferred types and text parameters; the final 0 asks for text results.
  // This protocol accepts a single statement, unlike PQsendQuery.
  if (!PQsendQueryParams(conn_.get(), std::string(sql).c_str(), static_cast<int>(params.size()),
                         nullptr, values->data(), nullptr, nullptr, 0)) {
    return Fail();
  }
  Rows rows;
  if (auto st = Collect(ctx, &rows); !st) return std::move(st).error();
  return rows;
}

util::Result<std::optional<std::string>> Conn::QueryOne(const util::Context& ctx,
                                                        std::string_view sql,
                                                        const Params& params) {
  auto rows = Query(ctx, sql, params);
  if (!rows) return std::move(rows).error();
  // The second test covers a row without columns, which PostgreSQL allows. Query has already
  // loaded the whole result, so a large one costs memory even though one value is kept.
  if (rows->empty() || rows->front().empty()) return std::optional<std::string>();
  return std::optional<std::string>(rows->front().front().value_or(std::string()));
}

util::Status Conn::Collect(const util::Context& ctx, Rows* rows, bool first_statement_only) {
  std::optional<util::Error> first;
  for (size_t index = 0;; ++index) {
    auto next = NextResult(ctx);
    // Leaving early is possible here because the failed wait has either drained the results or
    // marked the connection broken.
    if (!next) return std::move(next).error();
    pg_result* r = next->get();
    if (!r) break;
    // Later results are still read but their errors are dropped: after "COMMIT; DEALLOCATE x",
    // index 0 decides the outcome and a failure at index 1 is neither returned nor counted.
    if (first_statement_only && index > 0) continue;
    switch (PQresultStatus(r)) {
      case PGRES_TUPLES_OK:
        // Rows read before an error stay in `rows`, but callers return the error instead of them.
        if (rows && !first) {
          const int nrows = PQntuples(r), ncols = PQnfields(r);
          for (int i = 0; i < nrows; ++i) {
            Row& row = rows->emplace_back();
            row.reserve(ncols);
            for (int j = 0; j < ncols; ++j) {
              // PQgetvalue gives an empty string for NULL, so only this test tells the two apart.
              if (PQgetisnull(r, i, j)) {
                row.emplace_back();
              } else {
                // Copied because the result is cleared when this round of the loop ends.
                row.emplace_back(std::string(PQgetvalue(r, i, j), PQgetlength(r, i, j)));
              }
            }
          }
        }
        break;
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        break;
      case PGRES_FATAL_ERROR:
        // ErrorOf also counts the error and may set broken_, so it is more than a conversion. The
        // loop goes on to drain what remains.
        if (!first) first = ErrorOf(r);
        break;
      default:
        // COPY and other modes are never started by this code.
        broken_ = true;
        if (!first) first = util::Error("unexpected database result");
        break;
    }
  }
  if (first) return *first;
  return util::Ok();
}

}  // namespace geodock::pg
