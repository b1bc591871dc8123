// Pipeline mode on one connection: statements are queued without waiting, results are read
// back segment by segment, a segment being everything queued up to a sync point. Several
// segments may be in flight at once. The upload writer is its caller; the guard leaves the mode
// when it ends.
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
  // The first statement of a segment that failed, counted from 0 within the segment, and its
  // error. Statements after it up to the sync point were skipped by the server.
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

  // Queues `sql` as a prepared statement: the first use of a text in the connection's current
  // transaction queues its preparation too, under a name no other client uses, and a failed
  // preparation counts as the failure of this statement. The statement lives until the
  // transaction ends (Conn::EndTransaction).
  util::Status SendPrepared(const util::Context& ctx, const std::string& sql, const Params& params);
  // As above with `n` parameter texts as C strings (nullptr for NULL), which the caller has
  // checked for zero bytes; libpq copies them before this returns.
  util::Status SendPrepared(const util::Context& ctx, const std::string& sql,
                            const char* const* values, int n);
  // Queues `sql` as a one-off statement (no preparation).
  util::Status Send(const util::Context& ctx, const std::string& sql, const Params& params);

  // Ends the current segment with a sync point; the server runs it as it arrives.
  util::Status MarkSync(const util::Context& ctx);
  // Reads every result of the oldest unread segment. Returns its first failed statement, or
  // nullopt when all succeeded. Fails when the connection fails or the context ends (the
  // connection is then dropped by its pool).
  util::Result<std::optional<Failure>> ReadSegment(const util::Context& ctx);
  // MarkSync, then ReadSegment: for a pipeline with no other segment unread.
  util::Result<std::optional<Failure>> Sync(const util::Context& ctx);

  // Statements queued since the previous sync point.
  size_t queued() const { return queued_; }
  // Segments ended by a sync point and not read yet.
  size_t unread_segments() const { return unread_segments_; }

 private:
  enum class Entry { kStatement, kPrepare, kSync };
  // One expected result: a statement, the preparation of `sql` under `name`, or a sync point.
  struct Expect {
    Entry entry;
    std::string sql;
    std::string name;
  };
  explicit Pipeline(Conn& conn) : conn_(&conn) {}

  // Reads the results of one statement or preparation (up to its end marker).
  util::Result<std::optional<util::Error>> ReadOne(const util::Context& ctx, const Expect& e);

  Conn* conn_;
  std::deque<Expect> expect_;
  std::unordered_map<std::string, std::string> preparing_;  // queued, not yet confirmed
  size_t queued_ = 0;
  size_t unread_segments_ = 0;
};

}  // namespace geodock::pg
