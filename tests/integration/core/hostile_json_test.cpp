// JSON built to hurt a parser, sent through every path that reads JSON (the JSON upload body,
// the streamed multipart file, the PUT body): nesting far beyond any sane depth, millions of
// brackets, huge strings and numbers, invalid UTF-8. The service answers each one and lives on.
#include <gtest/gtest.h>

#include "support/geojson.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

constexpr int kDeep = 500000;

std::string DeepArray(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }
std::string DeepObject(int levels) {
  std::string out;
  out.reserve(static_cast<size_t>(levels) * 6 + 1);
  for (int i = 0; i < levels; ++i) out += "{\"a\":";
  return out + "1" + std::string(levels, '}');
}

const std::string kPoint = R"({"type":"Point","coordinates":[1,2]})";

class HostileJSONTest : public ServiceTest {
 protected:
  // Sends `collection` both as a JSON upload and as a streamed file, and `feature` as a PUT
  // body; returns the three replies (status 0 for none).
  std::vector<HttpReply> ThroughEveryPath(const std::string& layer, const std::string& collection,
                                          const std::string& feature) {
    std::vector<HttpReply> out;
    const std::string target = "/layers/" + layer + "/features";
    auto json = Request(svc_->port(), "POST", target, JSONBody(collection));
    auto multipart =
        Request(svc_->port(), "POST", target, MultipartBody(collection), MultipartHeaders());
    auto put = Request(svc_->port(), "PUT", target + "/f1", feature);
    for (auto* r : {&json, &multipart, &put}) out.push_back(r->value_or(HttpReply{}));
    return out;
  }
};

// Nesting beyond the reader's limit is refused wherever it stands, with nothing written.
TEST_F(HostileJSONTest, DeepNestingIsRefusedOnEveryPath) {
  const std::string layer = "hostile_deep";
  db_->Drop(layer);
  struct Case {
    std::string name, collection, feature;
  } cases[] = {
      {"array in properties",
       FeatureCollection({Feature(kPoint, R"({"p":)" + DeepArray(kDeep) + "}")}),
       R"({"geometry":)" + kPoint + R"(,"properties":{"p":)" + DeepArray(kDeep) + "}}"},
      {"object in properties", FeatureCollection({Feature(kPoint, DeepObject(kDeep))}),
       R"({"geometry":)" + kPoint + R"(,"properties":)" + DeepObject(kDeep) + "}"},
      {"geometry", FeatureCollection({Feature(DeepArray(kDeep), "{}")}),
       R"({"geometry":)" + DeepArray(kDeep) + "}"},
      {"feature id",
       FeatureCollection({R"({"id":)" + DeepObject(kDeep) + R"(,"geometry":)" + kPoint + "}"}),
       R"({"id":)" + DeepObject(kDeep) + R"(,"geometry":)" + kPoint + "}"},
      {"envelope member", R"({"type":"FeatureCollection","x":)" + DeepArray(kDeep) + "}",
       R"({"x":)" + DeepObject(kDeep) + "}"},
      {"features array", R"({"type":"FeatureCollection","features":)" + DeepArray(kDeep) + "}",
       DeepArray(kDeep)},
      {"millions of open brackets", std::string(4'000'000, '['), std::string(4'000'000, '[')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& reply : ThroughEveryPath(layer, c.collection, c.feature)) {
      EXPECT_EQ(reply.status, 400) << reply.body.substr(0, 200);
    }
    ASSERT_TRUE(Answers(*svc_));
  }
  EXPECT_LE(db_->Rows(layer), 0);
}

// Just inside the limit everything works end to end: the nested value is decoded, hashed into a
// row id, written as jsonb and freed again. Named as the id field, a (less) deep value becomes
// the row id in its default text form.
TEST_F(HostileJSONTest, NestingJustInsideTheLimitIsStored) {
  const std::string layer = "hostile_nearly_deep";
  db_->Drop(layer);
  struct Upload {
    std::string key;
    int depth;  // below the reader's limit, counting the enclosing levels
    std::string id_field;
  } uploads[] = {{"deep", 990, ""}, {"nested", 600, "nested"}};  // deeper ids outgrow the index
  for (const auto& u : uploads) {
    const std::string collection = FeatureCollection(
        {Feature(kPoint, "{\"" + u.key + "\":" + DeepArray(u.depth) + R"(,"n":1})")});
    auto reply = Request(svc_->port(), "POST", "/layers/" + layer + "/features",
                         JSONBody(collection, u.id_field));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 200) << reply->body;
  }
  EXPECT_EQ(db_->Rows(layer), 2);
  EXPECT_EQ(db_->Scalar("SELECT jsonb_typeof(deep) FROM \"" + layer + "\" WHERE deep IS NOT NULL"),
            "array");
  EXPECT_EQ(db_->Scalar("SELECT id FROM \"" + layer + "\" WHERE id LIKE '[%'"), DeepArray(600));
}

// Sizes and bytes that are legal or nearly so: a 4 MiB string, a number of a million digits,
// exponents beyond any float, invalid UTF-8 in keys and values, NUL escapes, hundreds of keys.
// Each is stored or refused whole; none is a server error.
TEST_F(HostileJSONTest, HugeValuesAndBadBytesAreStoredOrRefusedWhole) {
  const std::string layer = "hostile_values";
  db_->Drop(layer);
  const std::string million_digits = "9" + std::string(1'000'000, '1');
  struct Case {
    std::string name, properties, geometry = kPoint;
  } cases[] = {
      {"huge string", R"({"s":")" + std::string(4 << 20, 'x') + R"("})"},
      {"huge integer", R"({"n":)" + million_digits + "}"},
      {"huge fraction", R"({"n":0.)" + million_digits + "e-99999999999999999999}"},
      {"huge exponent", R"({"n":1e99999999999999999999})"},
      {"huge coordinate", "{}",
       R"({"type":"Point","coordinates":[)" + million_digits + ",1e999999]}"},
      {"invalid utf-8 value", "{\"s\":\"\xff\xfe\xc3\"}"},
      {"invalid utf-8 key", "{\"\xc0\xaf\":1}"},
      {"surrogate escapes", R"({"s":"\ud800\udfff\udc00"})"},
      {"nul escape", R"({"s":"a\u0000b"})"},
      {"huge key", "{\"" + std::string(1 << 20, 'k') + "\":1}"},
      {"many keys",
       [] {
         std::string p = "{";
         for (int i = 0; i < 300; ++i) p += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
         return p + "}";
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    db_->Drop(layer);
    auto replies =
        ThroughEveryPath(layer, FeatureCollection({Feature(c.geometry, c.properties)}),
                         R"({"geometry":)" + c.geometry + R"(,"properties":)" + c.properties + "}");
    for (const auto& reply : replies) {
      EXPECT_TRUE(reply.status == 200 || reply.status == 400)
          << reply.status << " " << reply.body.substr(0, 300);
    }
    // Both uploads write the same row (its id hashes the same content); the PUT writes "f1".
    const long want = (replies[0].status == 200 || replies[1].status == 200 ? 1 : 0) +
                      (replies[2].status == 200 ? 1 : 0);
    EXPECT_EQ(std::max(db_->Rows(layer), 0L), want) << "whole or not at all";
    ASSERT_TRUE(Answers(*svc_));
  }
  ExpectSettled(*svc_, *db_);
}

}  // namespace
}  // namespace geodock::test
