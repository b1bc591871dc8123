// What the fault, load and hostile-input tests share: upload bodies, a service process with a
// database observer beside it, and the checks that end every such test (the service still
// answers, no transaction is left open, an upload is in the table whole or not at all).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "pg/pool.hpp"
#include "support/http_client.hpp"
#include "support/service_process.hpp"
#include "util/context.hpp"

namespace geodock::test {

using Headers = std::vector<std::pair<std::string, std::string>>;
using namespace std::chrono_literals;

inline const std::string kBoundary = "faultsBoundary7";

// A FeatureCollection of `n` points; feature i has the properties {"key": "<tag>-<i>", "seq": i}
// plus `extra` (a JSON member list such as "\"c1\":true", or empty).
inline std::string Collection(int n, const std::string& tag, const std::string& extra = "") {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  out.reserve(static_cast<size_t>(n) * 120 + 64);
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)";
    out += std::to_string(i % 360 - 180) + "," + std::to_string(i % 170 - 85);
    out += R"(]},"properties":{"key":")" + tag + "-" + std::to_string(i) + R"(","seq":)";
    out += std::to_string(i);
    if (!extra.empty()) out += "," + extra;
    out += "}}";
  }
  return out + "]}";
}

// A multipart form with the collection as its "file" part and idField when given.
inline std::string MultipartBody(const std::string& collection, const std::string& id_field = "") {
  std::string body;
  if (!id_field.empty()) {
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"idField\"\r\n\r\n" +
            id_field + "\r\n";
  }
  body += "--" + kBoundary +
          "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"up.geojson\"\r\n"
          "Content-Type: application/geo+json\r\n\r\n";
  body += collection;
  return body + "\r\n--" + kBoundary + "--\r\n";
}

inline Headers MultipartHeaders() {
  return {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}};
}

// A JSON upload body.
inline std::string JSONBody(const std::string& collection, const std::string& id_field = "") {
  return R"({"idField":")" + id_field + R"(","geojson":)" + collection + "}";
}

// The whole request, for tests that send it over a connection of their own.
inline std::string RawRequest(std::string_view method, std::string_view target,
                              const std::string& body, const Headers& headers) {
  std::string req = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  req += "Host: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  return req + "\r\n" + body;
}

// Reads the database beside the service under test.
class DatabaseProbe {
 public:
  explicit DatabaseProbe(std::string url) : url_(std::move(url)) {}

  // The first column of the first row as text; "<error: ...>" when the query fails, so that a
  // comparison in a test shows why.
  // A failure is tried once more on a new pool, since the server may have restarted.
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
  // True once a backend is writing rows into `layer` inside its transaction.
  bool Writing(const std::string& layer) {
    return Number(
               "SELECT count(*) FROM pg_stat_activity WHERE backend_xid IS NOT NULL "
               "AND query LIKE 'INSERT INTO ' || $1 || '%'",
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

// Long tests (large uploads, clusters of their own, load) run only when GEODOCK_LONG_TESTS is 1,
// as scripts/test sets it in CI.
inline bool LongTestsEnabled() {
  const char* v = std::getenv("GEODOCK_LONG_TESTS");
  return v != nullptr && std::string_view(v) == "1";
}
inline constexpr const char* kLongTestsOff = "long test: set GEODOCK_LONG_TESTS=1 to run it";

// Polls `done` every 20 ms until it holds or `limit` passes; returns whether it held.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The geodock binary against `database_url`, without GeoServer.
inline std::unique_ptr<ServiceProcess> StartService(const std::string& database_url) {
  auto svc = std::make_unique<ServiceProcess>(
      std::map<std::string, std::string>{{"DATABASE_URL", database_url},
                                         {"GEOSERVER_URL", ""},
                                         {"GEOSERVER_USER", ""},
                                         {"GEOSERVER_PASSWORD", ""},
                                         {"GEOSERVER_WORKSPACE", ""},
                                         {"GEOSERVER_DATASTORE", ""}});
  EXPECT_TRUE(svc->WaitReady()) << svc->Stderr();
  return svc;
}

// The service answers /healthz on a fresh connection.
inline ::testing::AssertionResult Answers(const ServiceProcess& svc) {
  auto reply = Request(svc.port(), "GET", "/healthz");
  if (!reply) return ::testing::AssertionFailure() << "no reply to GET /healthz";
  if (reply->status != 200) return ::testing::AssertionFailure() << "status " << reply->status;
  return ::testing::AssertionSuccess();
}

// The end state every fault test demands: the service runs and answers, and no session of it
// is left inside a transaction (waiting up to a minute for cancelled work to roll back).
inline void ExpectSettled(ServiceProcess& svc, DatabaseProbe& db) {
  EXPECT_FALSE(svc.WaitExit(0ms).has_value()) << "the service exited\n" << svc.Stderr();
  EXPECT_TRUE(Answers(svc));
  EXPECT_TRUE(WaitFor([&] { return db.OpenTransactions() == 0; }))
      << db.OpenTransactions() << " transactions still open";
  EXPECT_EQ(db.IdleInTransaction(), 0);
}

// A service on the test database with an observer beside it: the set-up of most of these tests.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = DatabaseURL();
    ASSERT_FALSE(url_.empty());
    db_ = std::make_unique<DatabaseProbe>(url_);
    svc_ = StartService(url_);
  }

  std::string url_;
  std::unique_ptr<DatabaseProbe> db_;
  std::unique_ptr<ServiceProcess> svc_;
};

}  // namespace geodock::test
