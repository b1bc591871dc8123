// The real service against PostGIS for the tests of the read routes: layers are written through
// the write routes (SQL only where a test needs a table the routes cannot make) and replies are
// decoded with the service's own JSON reader.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "support/database_fixture.hpp"
#include "support/geojson.hpp"
#include "support/http_client.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {

// The member `key` of an object, or null when `v` is no object or lacks it.
inline const json::Value& Member(const json::Value& v, std::string_view key) {
  static const json::Value kNull;
  if (v.kind() != json::Value::Kind::kMap) return kNull;
  auto it = v.as_map().find(key);
  return it == v.as_map().end() ? kNull : it->second;
}

inline json::Value DecodeJSON(const std::string& text) {
  json::Reader reader(text);
  auto v = reader.Decode();
  EXPECT_TRUE(v.ok()) << (v.ok() ? "" : v.error().message()) << ": " << text.substr(0, 300);
  return v.ok() ? std::move(*v) : json::Value();
}

// A GeoJSON Feature with a feature id, for an upload body.
inline std::string FeatureText(const std::string& id, const std::string& geometry,
                               const std::string& properties) {
  return Feature(geometry, properties, "\"id\":\"" + id + "\"");
}

class ReadTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    svc_ = StartService(url_);
  }

  HttpReply Get(const std::string& target) {
    auto reply = Request(svc_->port(), "GET", target);
    EXPECT_TRUE(reply.has_value()) << target;
    return reply.value_or(HttpReply{});
  }

  // The decoded body of GET `target`, which must answer `status`.
  json::Value GetJSON(const std::string& target, int status = 200) {
    HttpReply reply = Get(target);
    EXPECT_EQ(reply.status, status) << target << ": " << reply.body.substr(0, 300);
    return DecodeJSON(reply.body);
  }

  // A link of `rel` in `doc`'s links, as a request target on the service; "" when none.
  std::string LinkTarget(const json::Value& doc, std::string_view rel) {
    const json::Value& links = Member(doc, "links");
    if (links.kind() != json::Value::Kind::kList) return "";
    for (const auto& link : links.as_list()) {
      if (Member(link, "rel") != json::Value(std::string(rel))) continue;
      std::string href = Member(link, "href").as_string();
      const std::string origin = "http://127.0.0.1:" + std::to_string(svc_->port());
      EXPECT_EQ(href.rfind(origin, 0), 0u) << href;
      return href.substr(origin.size());
    }
    return "";
  }

  // Every feature from `target` on, following next links; checks numberReturned on each page.
  std::vector<json::Value> AllPages(std::string target, int* pages = nullptr) {
    std::vector<json::Value> features;
    for (int n = 1; !target.empty(); ++n) {
      json::Value page = GetJSON(target);
      const json::Value& list = Member(page, "features");
      if (list.kind() != json::Value::Kind::kList) {
        ADD_FAILURE() << target << " holds no features";
        break;
      }
      EXPECT_EQ(Member(page, "numberReturned"),
                json::Value(static_cast<int64_t>(list.as_list().size())));
      features.insert(features.end(), list.as_list().begin(), list.as_list().end());
      target = LinkTarget(page, "next");
      if (pages) *pages = n;
    }
    return features;
  }

  // Uploads `features` into `layer` as a multipart file in `srid`.
  void Upload(const std::string& layer, const std::vector<std::string>& features, int srid = 4326) {
    auto reply =
        Request(svc_->port(), "POST", "/layers/" + layer + "/features",
                MultipartBody(FeatureCollection(features), {{"srid", std::to_string(srid)}}),
                MultipartHeaders());
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->status, 200) << reply->body;
  }

  void Exec(const std::string& sql) {
    auto st = db_->Exec(*bg_, sql);
    ASSERT_TRUE(st.ok()) << sql << ": " << st.error().message();
  }

  // The first column of every row of `sql`.
  std::vector<std::string> Column(const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : Query(sql)) out.push_back(row[0].value_or("<null>"));
    return out;
  }

  std::unique_ptr<ServiceProcess> svc_;
};

}  // namespace geodock::test
