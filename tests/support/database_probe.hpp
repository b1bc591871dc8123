// DatabaseProbe: reads and changes the database beside a running service, for the end-to-end
// tests. It opens a pool of its own and opens it again after a failure, since the tests restart
// the server under it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "pg/pool.hpp"
#include "util/context.hpp"

namespace geodock::test {

class DatabaseProbe {
 public:
  explicit DatabaseProbe(std::string url) : url_(std::move(url)) {}

  // The first column of the first row as text; "<error: ...>" when the query fails, so that a
  // comparison in a test shows why. A failure is tried once more on a new pool, since the server
  // may have restarted.
  std::string Scalar(const std::string& sql, const pg::Params& params = {}) {
    std::string error;
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!pool_) {
        auto pool = pg::Pool::Open(*bg_, url_);
        if (!pool.ok()) return "<error: " + pool.error().message() + ">";
        pool_ = std::move(*pool);
      }
      auto v = pool_->QueryOne(*bg_, sql, params);
      if (v.ok()) return v->value_or("<no rows>");
      error = v.error().message();
      pool_.reset();
    }
    return "<error: " + error + ">";
  }
  // Runs `sql` as one simple query (several statements allowed); true on success.
  bool Exec(const std::string& sql) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!pool_) {
        auto pool = pg::Pool::Open(*bg_, url_);
        if (!pool.ok()) return false;
        pool_ = std::move(*pool);
      }
      if (pool_->Exec(*bg_, sql).ok()) return true;
      pool_.reset();
    }
    return false;
  }
  long Number(const std::string& sql, const pg::Params& params = {}) {
    std::string text = Scalar(sql, params);
    EXPECT_EQ(text.find("<"), std::string::npos) << sql << ": " << text;
    return std::atol(text.c_str());
  }

  // Rows of a layer table; -1 when it does not exist.
  long Rows(const std::string& layer) {
    if (Scalar("SELECT to_regclass($1) IS NOT NULL", {"public.\"" + layer + "\""}) != "t") {
      return -1;
    }
    return Number("SELECT count(*) FROM \"" + layer + "\"");
  }
  // Backends of other clients inside a transaction, idle or not.
  long OpenTransactions() {
    return Number(
        "SELECT count(*) FROM pg_stat_activity WHERE xact_start IS NOT NULL "
        "AND pid <> pg_backend_pid() AND backend_type = 'client backend'");
  }
  long IdleInTransaction() {
    return Number("SELECT count(*) FROM pg_stat_activity WHERE state LIKE 'idle in transaction%'");
  }
  // True once a backend is writing rows into `layer` inside its transaction, by upserts or by
  // COPY (which goes with its savepoint in one message).
  bool Writing(const std::string& layer) {
    return Number(
               "SELECT count(*) FROM pg_stat_activity WHERE backend_xid IS NOT NULL "
               "AND (query LIKE 'INSERT INTO ' || $1 || '%' OR query LIKE '%COPY ' || $1 || ' %')",
               {"\"" + layer + "\""}) > 0;
  }
  void Drop(const std::string& layer) {
    EXPECT_TRUE(Exec("DROP TABLE IF EXISTS \"" + layer + "\""));
  }

 private:
  std::string url_;
  std::shared_ptr<util::Context> bg_ = util::Context::Background();
  std::unique_ptr<pg::Pool> pool_;
};

}  // namespace geodock::test
