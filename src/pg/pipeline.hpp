// Pipeline mode on one connection: statements are queued without waiting, results are read
// back at sync points. The upload writer is its caller; the guard leaves the mode when it ends.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "pg/conn.hpp"
#include "util/context.hpp"
#include "util/result.hpp"

namespace geodock::pg {

class Pipeline {
 public:
  // The first statement since the previous sync point that failed, and its error. Statements
  // after it up to the sync point were skipped by the server.
  struct Failure {
    size_t index;
    util::Error error;
  };

  // Enters pipeline mode. The connection must be usable and have no result pending.
  static util::Result<Pipeline> Enter(Conn& conn);
  // Leaves pipeline mode. With results still unread the connection is marked broken instead,
  // since nobody will read them.
  ~Pipeline();
  Pipeline(Pipeline&& other) noexcept;
  Pipeline& operator=(Pipeline&&) = delete;
  Pipeline(const Pipeline&) = delete;

  // Queues `sql` as a prepared statement: the first use of a text on this connection queues its
  // preparation too, and a failed preparation counts as the failure of this statement.
  util::Status SendPrepared(const util::Context& ctx, const std::string& sql, const Params& params);
  // Queues `sql` as a one-off statement (no preparation).
  util::Status Send(const util::Context& ctx, const std::string& sql, const Params& params);
  // Marks a sync point and reads every result up to it. Returns the first failed statement
  // queued since the previous sync point, or nullopt when all succeeded. Fails when the
  // connection fails or the context ends (the connection is then dropped by its pool).
  util::Result<std::optional<Failure>> Sync(const util::Context& ctx);

  // Statements queued since the previous sync point.
  size_t queued() const { return queued_; }

 private:
  // One expected result: a statement (counted), or the preparation of `sql` under `name`.
  struct Expect {
    bool is_prepare;
    std::string sql;
    std::string name;
  };
  explicit Pipeline(Conn& conn) : conn_(&conn) {}

  // Reads the results of one expected entry (up to its end marker).
  util::Result<std::optional<util::Error>> ReadOne(const util::Context& ctx, const Expect& e);

  Conn* conn_;
  std::deque<Expect> expect_;
  std::unordered_map<std::string, std::string> preparing_;  // queued, not yet confirmed
  size_t queued_ = 0;
};

}  // namespace geodock::pg
