// The geodock binary under test with a database observer beside it, and the checks that end the
// end-to-end tests: the service still answers, no transaction is left open.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "support/database_probe.hpp"
#include "support/environment.hpp"
#include "support/http_client.hpp"
#include "support/service_process.hpp"
#include "support/wait.hpp"

namespace geodock::test {

// The geodock binary against `database_url`, without GeoServer unless `env` (added to, and
// overriding, those settings) names one; waits until it listens.
inline std::unique_ptr<ServiceProcess> StartService(const std::string& database_url,
                                                    std::map<std::string, std::string> env = {}) {
  env.insert({{"DATABASE_URL", database_url},
              {"GEOSERVER_URL", ""},
              {"GEOSERVER_USER", ""},
              {"GEOSERVER_PASSWORD", ""},
              {"GEOSERVER_WORKSPACE", ""},
              {"GEOSERVER_DATASTORE", ""}});
  auto svc = std::make_unique<ServiceProcess>(std::move(env));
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
  EXPECT_FALSE(svc.WaitExit(std::chrono::milliseconds(0)).has_value()) << "the service exited\n"
                                                                       << svc.Stderr();
  EXPECT_TRUE(Answers(svc));
  EXPECT_TRUE(WaitFor([&] { return db.OpenTransactions() == 0; }))
      << db.OpenTransactions() << " transactions still open";
  EXPECT_EQ(db.IdleInTransaction(), 0);
}

// A service on the test database with an observer beside it: the set-up of most end-to-end
// tests.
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
