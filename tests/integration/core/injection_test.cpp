// Layer names, property keys, id fields, ids and values that carry SQL. Names are cut down to
// their allowed characters and quoted, ids and values travel as parameters: a canary table that
// no layer name can reach survives every request, and the texts arrive as data.
#include <gtest/gtest.h>

#include "support/geojson.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"

namespace geodock::test {
namespace {

const std::string kCanary = "hostile canary$";  // "$" never survives layer-name rules
const std::string kDrop = "\"; DROP TABLE \"hostile canary$\"; --";
const std::string kDropQuoted = "'); DROP TABLE \"hostile canary$\"; SELECT ('";

// The standard escaping of a path segment, so that the service decodes it.
std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || std::string_view("-._~$&+,:;=@").find(c) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A JSON string literal of `text` (which holds no backslash or control character).
std::string Literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

TEST(InjectionTest, SQLInNamesIdsAndValuesRunsNothingButTheIntendedStatement) {
  const std::string url = DatabaseURL();
  ASSERT_FALSE(url.empty());
  DatabaseProbe db(url);
  ASSERT_TRUE(db.Exec("DROP TABLE IF EXISTS \"" + kCanary + "\"; CREATE TABLE \"" + kCanary +
                      "\" (x int); INSERT INTO \"" + kCanary + "\" VALUES (1)"));
  auto svc = StartService(url);
  auto canary_alive = [&] { return db.Scalar("SELECT count(*) FROM \"" + kCanary + "\"") == "1"; };

  for (const std::string& attack : {kDrop, kDropQuoted}) {
    SCOPED_TRACE(attack);
    const std::string layer_segment = Encode("hostile inj" + attack);
    const std::string id = "1" + attack;
    const std::string props = "{" + Literal("key" + attack) + ":" + Literal(attack) + "," +
                              Literal("code") + ":" + Literal(id) + "}";
    const std::string collection =
        FeatureCollection({Feature(Point(1, 2), props, R"("id":)" + Literal(id))});
    ASSERT_TRUE(
        db.Exec("DO $$ DECLARE r record; BEGIN FOR r IN SELECT relname FROM pg_class WHERE "
                "relname LIKE 'hostile inj%' AND relkind = 'r' LOOP EXECUTE format('DROP TABLE "
                "%I', r.relname); END LOOP; END $$"));

    struct Step {
      std::string method, target, body;
      Headers headers;
      int status;
    } steps[] = {
        {"POST", "/layers/" + layer_segment + "?srid=" + Encode("4326" + attack), "", {}, 201},
        {"POST", "/layers/" + layer_segment + "/features", JSONBody(collection), {}, 200},
        {"POST",
         "/layers/" + layer_segment + "/features",
         R"({"idField":)" + Literal("code" + attack) + R"(,"geojson":)" + collection + "}",
         {},
         200},
        {"POST", "/layers/" + layer_segment + "/features?srid=" + Encode("1" + attack),
         MultipartBody(collection, {{"idField", "code" + attack}}), MultipartHeaders(), 200},
        {"PUT",
         "/layers/" + layer_segment + "/features/" + Encode(id),
         R"({"properties":)" + props + "}",
         {},
         200},
    };
    for (const auto& s : steps) {
      auto reply = Request(svc->port(), s.method, s.target, s.body, s.headers);
      ASSERT_TRUE(reply.has_value()) << s.method << " " << s.target;
      EXPECT_EQ(reply->status, s.status) << s.method << " " << s.target << ": " << reply->body;
      EXPECT_TRUE(canary_alive()) << s.method << " " << s.target;
    }
    const std::string table = db.Scalar(
        "SELECT relname FROM pg_class WHERE relname LIKE 'hostile inj%' AND relkind = 'r'");
    ASSERT_EQ(table.find('"'), std::string::npos) << table;
    // The attack texts arrived as data: the id, the property value and the id column's value.
    EXPECT_EQ(db.Number("SELECT count(*) FROM \"" + table + "\" WHERE id = $1", {id}), 1);
    EXPECT_EQ(db.Number("SELECT count(*) FROM \"" + table + "\" WHERE code = $1", {id}), 1);
    // Keys and the id field became plain column names.
    EXPECT_EQ(db.Number("SELECT count(*) FROM information_schema.columns WHERE table_name = $1 "
                        "AND column_name ~ '^[A-Za-z_][A-Za-z0-9_]*$'",
                        {table}),
              5);
    for (const auto& target :
         {"/layers/" + layer_segment + "/features/" + Encode(id), "/layers/" + layer_segment}) {
      auto reply = Request(svc->port(), "DELETE", target);
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, 200) << target << ": " << reply->body;
      EXPECT_TRUE(canary_alive()) << target;
    }
  }
  ExpectSettled(*svc, db);
  db.Drop(kCanary);
}

}  // namespace
}  // namespace geodock::test
