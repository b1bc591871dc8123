// Clients that misbehave on the wire: one that leaves in the middle of its upload, and many
// that hold connections open without finishing anything while others are served.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include "support/geojson.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

using ClientGoneTest = ServiceTest;

// The client goes away (an orderly close, then a reset) once the service writes its features:
// the upload is cancelled and rolled back whole, and the next upload succeeds.
TEST_F(ClientGoneTest, UploadOfAClientThatLeavesWhileFeaturesAreWrittenIsRolledBack) {
  if (!LongTestsEnabled()) GTEST_SKIP() << kLongTestsOff;
  constexpr int kFeatures = 100000;
  const std::string body = MultipartBody(
      FeatureCollection(TaggedFeatures(kFeatures, "gone", R"("note":"x")")), {{"idField", "key"}});
  for (bool reset : {false, true}) {
    const std::string layer = reset ? "faults_gone_reset" : "faults_gone_close";
    SCOPED_TRACE(layer);
    db_->Drop(layer);
    {
      Connection conn(svc_->port());
      ASSERT_TRUE(conn.Send(RequestText(svc_->port(), "POST", "/layers/" + layer + "/features",
                                        body, MultipartHeaders())));
      ASSERT_TRUE(WaitFor([&] { return db_->Writing(layer); })) << svc_->Stderr();
      if (reset) {
        linger abort{1, 0};
        ::setsockopt(conn.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
    }
    ExpectSettled(*svc_, *db_);
    EXPECT_EQ(db_->Rows(layer), 0) << "the upload was cancelled half-way, so nothing stays";
  }
  EXPECT_NE(svc_->Stderr().find("Upload features failed: context canceled"), std::string::npos)
      << svc_->Stderr();

  auto reply =
      Request(svc_->port(), "POST", "/layers/faults_gone_close/features",
              MultipartBody(FeatureCollection(TaggedFeatures(50, "after"))), MultipartHeaders());
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 200) << reply->body;
  EXPECT_EQ(db_->Rows("faults_gone_close"), 50);
}

// Hundreds of connections that sit idle after a reply, stop inside a request header, or stop
// inside a request body: clients on fresh connections are served meanwhile, and the idle
// keep-alive connections still work afterwards.
TEST_F(ClientGoneTest, IdleAndStalledConnectionsDoNotStarveOtherClients) {
  constexpr int kConnections = 600;  // well within a default limit of 1024 descriptors
  const std::string layer = "faults_idle";
  db_->Drop(layer);
  std::vector<std::unique_ptr<Connection>> held;
  std::vector<Connection*> keep_alive;
  const std::string stalled_upload =
      RequestText(svc_->port(), "POST", "/layers/" + layer + "/features",
                  JSONBody(FeatureCollection(TaggedFeatures(1, "stall"))));
  const std::string stalled[] = {
      "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half",
      stalled_upload.substr(0, stalled_upload.find("\r\n\r\n") + 4 + 20),  // 20 bytes into the body
  };
  for (int i = 0; i < kConnections; ++i) {
    auto& conn = held.emplace_back(std::make_unique<Connection>(svc_->port()));
    ASSERT_TRUE(conn->ok()) << i;
    if (i % 3 == 0) {
      ASSERT_TRUE(conn->Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
      auto reply = conn->ReadReply();
      ASSERT_TRUE(reply.has_value()) << i;
      keep_alive.push_back(conn.get());
    } else {
      ASSERT_TRUE(conn->Send(stalled[i % 3 - 1]));
    }
  }

  auto upload = Request(svc_->port(), "POST", "/layers/" + layer + "/features",
                        JSONBody(FeatureCollection(TaggedFeatures(40, "f"))));
  ASSERT_TRUE(upload.has_value());
  EXPECT_EQ(upload->status, 200) << upload->body;
  EXPECT_EQ(db_->Rows(layer), 40);
  for (Connection* conn : keep_alive) {
    ASSERT_TRUE(conn->Send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    auto reply = conn->ReadReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200);
  }
  held.clear();
  ExpectSettled(*svc_, *db_);
  EXPECT_EQ(db_->Rows(layer), 40) << "a stalled upload wrote nothing";
}

}  // namespace
}  // namespace geodock::test
