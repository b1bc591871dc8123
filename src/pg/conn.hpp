// One database connection: libpq in non-blocking mode, every wait bounded by a request context.
// Owned by the pool (or a test); one caller at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pg/conninfo.hpp"
#include "pg/error_counts.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

struct pg_conn;
struct pg_result;

namespace geodock::pg {

// A statement parameter in text form; nullopt is SQL NULL. The server infers each type.
using Param = std::optional<std::string>;
using Params = std::vector<Param>;

// Rows of a query, every value as text (nullopt for NULL).
using Row = std::vector<std::optional<std::string>>;
using Rows = std::vector<Row>;

// One row of a result read as it arrives: every value as a view into the server's reply
// (nullopt for NULL), valid only during the call that receives it.
using RowView = std::vector<std::optional<std::string_view>>;
// Takes one streamed row; a failure stops the statement.
using RowFn = std::function<util::Status(const RowView& row)>;

class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  // Connects with libpq's non-blocking handshake. Fails with libpq's error text, or with the
  // context's error when it ends first.
  static util::Result<std::unique_ptr<Conn>> Connect(const util::Context& ctx,
                                                     const ConnOptions& options);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Runs `sql` as one simple query; it may hold several statements, run in order. Returns the
  // first error, or nothing.
  util::Status Exec(const util::Context& ctx, std::string_view sql);
  // Runs one statement with $n parameters.
  util::Status Exec(const util::Context& ctx, std::string_view sql, const Params& params);
  // Runs one statement and returns the first column of its first row; nullopt when it returned
  // no row. A NULL value reads as the empty text.
  util::Result<std::optional<std::string>> QueryOne(const util::Context& ctx, std::string_view sql,
                                                    const Params& params);
  // Runs `sql` as one simple query, like Exec, and returns the rows of every statement in it,
  // in order (values as text). For a script that must run as one transaction without a round
  // trip per statement: SET LOCAL, then a query.
  util::Result<Rows> QueryScript(const util::Context& ctx, std::string_view sql);
  // Runs `sql` as one simple query, like Exec, whose COPY ... FROM STDIN statement takes `data`
  // (rows in COPY's text form) whole: the statements before and after it go in the same round
  // trip. Returns the first error of the statements, or nothing.
  util::Status CopyIn(const util::Context& ctx, std::string_view sql, std::string_view data);
  // CopyIn in two halves, so that the caller can go on working while the server loads the rows.
  // StartCopyIn sends `sql` and `data` and returns once the data is handed to the server; it
  // returns the first error of the statements when they failed before the COPY began, and then
  // nothing is left to finish. Otherwise FinishCopyIn must follow, with no other call between
  // them: it waits for the rest of the statements and returns their first error, or nothing.
  util::Status StartCopyIn(const util::Context& ctx, std::string_view sql, std::string_view data);
  util::Status FinishCopyIn(const util::Context& ctx);
  // Runs one statement and returns all its rows.
  util::Result<Rows> Query(const util::Context& ctx, std::string_view sql, const Params& params);
  // Runs one statement and hands its rows to `each` one at a time as they arrive (libpq's
  // single-row mode), so memory holds one row whatever the size of the result. One statement
  // and no server-side cursor, so it also runs through a pooler in transaction mode. When `each`
  // fails, a cancel request stops the statement, the rest is drained and that failure returns.
  util::Status QueryEach(const util::Context& ctx, std::string_view sql, const Params& params,
                         const RowFn& each);

  // Ends the open transaction with `verb` ("COMMIT" or "ROLLBACK") and, in the same message,
  // deallocates every statement prepared since the previous end, so that none outlives the
  // transaction that prepared it: behind a pooler in transaction mode the server connection
  // goes to another client once the message has run. Returns the outcome of `verb` alone; a
  // failed deallocation (the pooler may manage prepared statements itself) is ignored.
  util::Status EndTransaction(const util::Context& ctx, std::string_view verb);

  // Every call above fails at once, without sending, when the context has ended. When the
  // context ends during a wait, a cancel request goes to the server, the pending results are
  // drained (or the connection is marked broken) and the context's error is returned.

  // True when the connection must not be used again: the server or the socket failed, or a
  // cancelled wait left it in an unknown state.
  bool Broken() const;
  // Marks the connection as not to be used again (the pool closes it when the loan ends): for a
  // caller that learnt the server is not what it needs, such as a primary turned read-only.
  void Discard();
  // True when it can go back to a pool: not broken, no transaction open, no result pending,
  // not in pipeline mode.
  bool Clean() const;
  // Takes in whatever the server sent while the connection sat idle (a backend ended by the
  // administrator says so before closing). False when the connection turns out broken.
  bool StillOpen();
  // True inside a transaction in which a statement failed (only ROLLBACK is accepted).
  bool TransactionFailed() const;
  Clock::time_point CreatedAt() const { return created_at_; }
  // The server process id, for tests that end the backend from another connection.
  int BackendPid() const;
  // Every server error received from now on is counted into `counts` (not owned; outlives the
  // connection), by its SQLSTATE class.
  void CountErrorsIn(ErrorCounts* counts) { error_counts_ = counts; }

 private:
  friend class Pipeline;
  struct Closer {
    void operator()(pg_conn* c) const;
  };
  struct ResultClear {
    void operator()(pg_result* r) const;
  };
  using ResultPtr = std::unique_ptr<pg_result, ResultClear>;

  explicit Conn(pg_conn* c);

  // Fails with the context's error when it has ended, or when the connection is broken.
  util::Status CheckUsable(const util::Context& ctx) const;
  // Pushes queued output to the server; with `until_result`, also waits until a result can be
  // read without blocking. Reads input while waiting, so a full server buffer cannot deadlock.
  util::Status Pump(const util::Context& ctx, bool until_result);
  // The next result (nullptr after the last one of a statement), waiting as needed.
  util::Result<ResultPtr> NextResult(const util::Context& ctx);
  // Reads every result of the statements just sent; keeps the first error, or with
  // `first_statement_only` only an error of the first statement.
  util::Status Collect(const util::Context& ctx, Rows* rows, bool first_statement_only = false);
  // Reads the results of the statements sent, keeping the first error in `first`, until a COPY
  // waits for its data (true) or the statements have ended (false).
  util::Result<bool> ReadCopyResults(const util::Context& ctx, std::optional<util::Error>& first);
  // Hands `data` to the COPY that is waiting for it, then ends it.
  util::Status SendCopyData(const util::Context& ctx, std::string_view data);
  // Cancels what runs on the server after the context ended; returns the context's error.
  util::Error Abandon(const util::Context& ctx);
  // Marks the connection broken and returns libpq's error text.
  util::Error Fail();
  // The error of a failed result; marks the connection broken on FATAL or PANIC.
  util::Error ErrorOf(const pg_result* r);
  // The name of the server-side statement prepared for `sql` in this transaction, if any.
  const std::string* PreparedName(const std::string& sql) const;
  // A statement name no other client of the same server can hold: one pooled server connection
  // serves many clients in turn, each with statements of its own.
  std::string NextStatementName() { return statement_prefix_ + std::to_string(++statement_seq_); }

  std::unique_ptr<pg_conn, Closer> conn_;
  bool broken_ = false;
  Clock::time_point created_at_;
  std::unordered_map<std::string, std::string> prepared_;  // statement text -> name
  const std::string statement_prefix_;                     // "geodock_", 16 random hex digits, "_"
  uint64_t statement_seq_ = 0;
  ErrorCounts* error_counts_ = nullptr;
};

}  // namespace geodock::pg
