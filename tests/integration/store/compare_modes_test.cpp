// Pipelined writing against the one-at-a-time algorithm: the same uploads must leave the same
// tables (rows, values, column types, indexes) and report the same counts and errors. Small
// windows and statements put failures and fallbacks at and across their edges: first, middle
// and last row of a multi-row statement, and the last, partial statement of an upload.
#include <gtest/gtest.h>

#include "sql/identifiers.hpp"
#include "store/layers.hpp"
#include "support/geojson.hpp"
#include "support/store_fixture.hpp"

namespace geodock::store {
namespace {

using test::Feature;
using test::FeatureCollection;
using test::Outcome;
using test::Point;
using test::Via;

enum class Kind { kBody, kStream, kOne };

struct Scenario {
  std::string name;
  Kind kind;
  std::vector<std::string> setup;  // run after EnsureLayer; "$L" stands for the quoted table
  std::string id_field;
  std::string geojson;  // a collection, or one feature for kOne
  bool fails = false;   // the upload is meant to fail
  int64_t srid = 4326;
};

std::vector<std::string> Numbered(int n, const std::string& extra_at_3 = "") {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) {
    std::string props = "{\"n\":" + std::to_string(i) + (i == 3 ? extra_at_3 : "") + "}";
    out.push_back(Feature(Point(i), props, "\"id\":\"f" + std::to_string(i) + "\""));
  }
  return out;
}

std::vector<Scenario> Scenarios() {
  std::vector<Scenario> s;
  s.push_back(
      {"mixed values and repeated row ids",
       Kind::kBody,
       {},
       "",
       FeatureCollection(
           {Feature(Point(1), R"({"n":1,"s":"a","o":{"k":[1,"x",null]},"b":true})", R"("id":1)"),
            Feature(Point(2), R"({"n":2.5,"s":7,"o":[1],"b":false})", R"("id":"2")"),
            Feature(Point(3), R"({"n":3,"big":1e400,"nul":null})", R"("id":1)"),
            Feature(Point(4), R"({"Name":"x","name":"y","***":1})"), Feature(Point(5), "null"),
            Feature(Point(6), R"({"n":-0,"s":"tail"})", R"("id":1.50)")})});
  std::vector<std::string> mid = Numbered(9);
  mid[5] = Feature(Point(5), R"({"n":5,"flag":true})", R"("id":"f5")");
  mid[6] = Feature(Point(6), R"({"n":6,"flag":false})", R"("id":"f6")");
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"42804 fallback inside a window",
                 kind,
                 {"ALTER TABLE $L ADD COLUMN flag bigint"},
                 "",
                 FeatureCollection(mid)});
  }
  std::vector<std::string> range = Numbered(8, R"(,"small":10000000000)");
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"22003 fallback",
                 kind,
                 {"ALTER TABLE $L ADD COLUMN small integer"},
                 "",
                 FeatureCollection(range)});
  }
  s.push_back(
      {"stream: fallback, then a new column, then widening",
       Kind::kStream,
       {"ALTER TABLE $L ADD COLUMN flag bigint"},
       "",
       FeatureCollection({Feature(Point(0), R"({"n":1})"), Feature(Point(1), R"({"n":2})"),
                          Feature(Point(2), R"({"n":3})"), Feature(Point(3), R"({"flag":true})"),
                          Feature(Point(4), R"({"n":2.5})"), Feature(Point(5), R"({"late":1})"),
                          Feature(Point(6), R"({"late":1.5,"n":9})"),
                          Feature(Point(7), R"({"late":2,"flag":false})")})});
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back(
        {"unique violation on a stored value",
         kind,
         {"ALTER TABLE $L ADD COLUMN code text", "INSERT INTO $L VALUES ('h1', 'POINT(0 0)', 'A')"},
         "code",
         FeatureCollection(
             {Feature(Point(1), R"({"code":"B"})"), Feature(Point(2), R"({"code":"C"})"),
              Feature(Point(3), R"({"code":"A"})"), Feature(Point(4), R"({"code":"D"})")}),
         true});
  }
  std::vector<std::string> after = Numbered(6, R"(,"flag":true)");
  after[4] = R"({"type":"Feature","properties":{"n":4}})";
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"missing geometry after a pending fallback",
                 kind,
                 {"ALTER TABLE $L ADD COLUMN flag bigint"},
                 "",
                 FeatureCollection(after),
                 true});
  }
  std::vector<std::string> zero = Numbered(6, R"(,"s":"a\u0000b")");
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"zero byte in a text value", kind, {}, "", FeatureCollection(zero), true});
  }
  s.push_back(
      {"stream: reader error after pending rows",
       Kind::kStream,
       {},
       "",
       FeatureCollection(Numbered(5)).substr(0, FeatureCollection(Numbered(5)).size() - 3) + "x]}",
       true});
  s.push_back({"single feature clashing with a stored type",
               Kind::kOne,
               {"ALTER TABLE $L ADD COLUMN c boolean, ADD COLUMN d bigint",
                "INSERT INTO $L VALUES ('x', 'POINT(0 0)', true, 1)"},
               "",
               Feature(Point(1), R"({"c":5,"d":2})")});
  s.push_back(
      {"empty collection with an id field", Kind::kStream, {}, "ref", FeatureCollection({})});

  // Row ids that come back within a few rows: a statement must end before the repeat.
  std::vector<std::string> repeats;
  for (int i = 0; i < 23; ++i) {
    std::string id = "\"id\":\"r" + std::to_string(i % 3 == 2 ? i - 2 : i) + "\"";
    repeats.push_back(Feature(Point(i), "{\"n\":" + std::to_string(i) + "}", id));
  }
  repeats.push_back(Feature(Point(99), R"({"n":99})", R"("id":"r0")"));
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"repeated row ids close together", kind, {}, "", FeatureCollection(repeats)});
  }
  // A failure in the last rows of the upload, after full statements.
  for (int at : {9, 10}) {
    std::string where = " at row " + std::to_string(at) + " of 11";
    std::vector<std::string> tail = Numbered(11);
    tail[at] = Feature(Point(at), R"({"n":1,"small":10000000000})",
                       "\"id\":\"f" + std::to_string(at) + "\"");
    for (Kind kind : {Kind::kBody, Kind::kStream}) {
      s.push_back({"22003 fallback" + where,
                   kind,
                   {"ALTER TABLE $L ADD COLUMN small integer"},
                   "",
                   FeatureCollection(tail)});
    }
    tail[at] = Feature(Point(at), R"({"code":"A"})");
    for (Kind kind : {Kind::kBody, Kind::kStream}) {
      s.push_back({"unique violation" + where,
                   kind,
                   {"ALTER TABLE $L ADD COLUMN code text",
                    "INSERT INTO $L VALUES ('h1', 'POINT(0 0)', 'A')"},
                   "code",
                   FeatureCollection(tail),
                   true});
    }
    tail[at] = R"({"type":"Feature","geometry":{"type":"Nope"},"properties":{}})";
    for (Kind kind : {Kind::kBody, Kind::kStream}) {
      s.push_back(
          {"geometry the server rejects" + where, kind, {}, "", FeatureCollection(tail), true});
    }
  }
  // Geometries of every kind, with and without Z, in forms the database reads from EWKB and in
  // forms it parses itself, side by side in one statement.
  std::vector<std::string> shapes;
  for (
      const char* g :
      {R"({"type":"Point","coordinates":[1.5,-0]})",
       R"({"type":"Point","coordinates":[-0.0, 1e-5, 3]})",
       R"({"type":"LineString","coordinates":[[0.1,0.2],[1e2,-2.5E-3],[123456789.123456789,9]]})",
       R"({"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]],[[0.2,0.2],[0.3,0.2],[0.2,0.2]]]})",
       R"({"type":"MultiPoint","coordinates":[[1,2,3],[4,5,6]]})",
       R"({"type":"MultiLineString","coordinates":[[[1,2],[3,4]],[[5,6],[7,8],[9,10]]]})",
       R"({"type":"MultiPolygon","coordinates":[[[[0,0,1],[1,0,1],[0,0,1]]],[[[5,5,0],[6,5,0],[5,5,0]]]]})",
       R"({"coordinates":[7,8],"type":"Point"})", R"({"type":"point","coordinates":[7,8]})",
       R"({"type":"Point","coordinates":[1,2,3,4]})",
       R"({"type":"LineString","coordinates":[[1,2,3],[4,5]]})",
       R"({"type":"Point","coordinates":[12345678901234567890,1]})",
       R"({"type":"Point","coordinates":[1e-400,4.9e-324]})",
       R"({"type":"MultiPoint","coordinates":[]})",
       R"({"type":"GeometryCollection","geometries":[{"type":"Point","coordinates":[1,2]}]})",
       R"({"type":"Point","coordinates":[1,2],"bbox":[1,2,1,2]})"}) {
    const int n = static_cast<int>(shapes.size());
    shapes.push_back(R"({"type":"Feature","geometry":)" + std::string(g) +
                     R"(,"properties":{"n":)" + std::to_string(n) + "}}");
  }
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"geometries of every kind", kind, {}, "", FeatureCollection(shapes)});
  }
  // Two fallbacks in one upload: the second column clashes only after the first was turned.
  std::vector<std::string> twice = Numbered(14);
  twice[4] = Feature(Point(4), R"({"n":4,"flag":true})", R"("id":"f4")");
  twice[11] = Feature(Point(11), R"({"n":11,"late":true})", R"("id":"f11")");
  s.push_back({"stream: two fallbacks",
               Kind::kStream,
               {"ALTER TABLE $L ADD COLUMN flag bigint, ADD COLUMN late bigint"},
               "",
               FeatureCollection(twice)});
  // An SRID the database's integer cannot hold fails as the database fails it.
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"srid beyond the integer range",
                 kind,
                 {},
                 "",
                 FeatureCollection(Numbered(5)),
                 true,
                 int64_t{1} << 32});
  }
  // Sparse keys: three of sixty keys per feature, so that a window's rows together carry many
  // columns and each row few of them; row ids come back (within a statement, a window and
  // across windows) with other keys, whose columns must become NULL; a key turns from integer
  // to float midway, and one arrives first as null.
  std::vector<std::string> sparse;
  for (int i = 0; i < 40; ++i) {
    std::string props;
    for (int k : {(i * 7) % 60, (i * 11 + 3) % 60, (i * 13 + 5) % 60}) {
      if (!props.empty()) props += ',';
      std::string value = k % 4 == 0 ? std::to_string(i) : "\"v" + std::to_string(i) + "\"";
      if (k == 8 && i > 20) value = std::to_string(i) + ".50";
      if (k == 12 && i < 5) value = "null";
      props += "\"k" + std::to_string(k) + "\":" + value;
    }
    sparse.push_back(Feature(Point(i), "{" + props + "}",
                             "\"id\":\"s" + std::to_string(i % 25 == 3 ? 1 : i % 25) + "\""));
  }
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back(
        {"sparse keys, re-upserted rows with fewer keys", kind, {}, "", FeatureCollection(sparse)});
  }
  // A type fallback among rows whose new columns were added ahead of them: only the columns
  // the failing row already had turn to text; those of the rows after it keep their types.
  s.push_back({"stream: fallback among rows adding columns",
               Kind::kStream,
               {"ALTER TABLE $L ADD COLUMN small integer"},
               "",
               FeatureCollection(
                   {Feature(Point(0), R"({"n":0,"small":1})"), Feature(Point(1), R"({"a":1})"),
                    Feature(Point(2), R"({"small":10000000000,"b":2.5})"),
                    Feature(Point(3), R"({"c":true,"a":2})"), Feature(Point(4), R"({"n":4})"),
                    Feature(Point(5), R"({"d":5,"c":false})")})});
  // A column that cannot be added (the table's limit is 1600) after columns that could: the
  // rows before it stand, as written in turn.
  std::string wide = "ALTER TABLE $L ";
  for (int i = 0; i < 1595; ++i)
    wide += (i ? ", ADD COLUMN x" : "ADD COLUMN x") + std::to_string(i) + " text";
  s.push_back(
      {"stream: the column limit reached among new columns",
       Kind::kStream,
       {wide},
       "",
       FeatureCollection({Feature(Point(0), R"({"n":0})"), Feature(Point(1), R"({"a":1})"),
                          Feature(Point(2), R"({"b":1,"n":2})"), Feature(Point(3), R"({"c":1})"),
                          Feature(Point(4), R"({"d":1})")}),
       true});
  // Into an empty layer, where windows whose ids are all new go by COPY: texts that its format
  // must escape; an id that comes back after several windows; sparse keys with every id new; a
  // column with a default that some windows' rows lack; rows that the table refuses midway.
  const std::vector<std::string> escapes = {
      Feature(Point(0), R"({"s":"tab\there","u":"a\\N"})", R"("id":"t\tab")"),
      Feature(Point(1), R"({"s":"new\nline\r\n","u":"\\.","j":{"k\t":"\\"}})", R"("id":"\\N")"),
      Feature(Point(2), R"({"s":"\\","u":"","j":["\n"]})", R"("id":"back\\slash")")};
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"texts COPY must escape", kind, {}, "", FeatureCollection(escapes)});
  }
  std::vector<std::string> late_repeat = Numbered(11);
  late_repeat.push_back(Feature(Point(50), R"({"n":"again","x":1})", R"("id":"f1")"));
  late_repeat.push_back(Feature(Point(51), R"({"n":12})", R"("id":"f12")"));
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back(
        {"an id repeated after several windows", kind, {}, "", FeatureCollection(late_repeat)});
  }
  std::vector<std::string> sparse_new;
  for (int i = 0; i < 30; ++i) {
    std::string props = "{\"k" + std::to_string((i * 7) % 40) + "\":" + std::to_string(i) + ",\"k" +
                        std::to_string((i * 11 + 3) % 40) + "\":\"v\"}";
    sparse_new.push_back(Feature(Point(i), props, "\"id\":\"s" + std::to_string(i) + "\""));
  }
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"sparse keys, every id new", kind, {}, "", FeatureCollection(sparse_new)});
  }
  std::vector<std::string> some_notes = Numbered(9);
  some_notes[6] = Feature(Point(6), R"({"n":6,"note":"mine"})", R"("id":"f6")");
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"a column with a default that most rows lack",
                 kind,
                 {"ALTER TABLE $L ADD COLUMN note text DEFAULT 'default'"},
                 "",
                 FeatureCollection(some_notes)});
  }
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"a check the table holds refuses a row midway",
                 kind,
                 {"ALTER TABLE $L ADD COLUMN n bigint CHECK (n <> 7)"},
                 "",
                 FeatureCollection(Numbered(11)),
                 true});
  }
  std::vector<std::string> codes = Numbered(9);
  codes[5] = Feature(Point(5), R"({"n":5,"code":"A"})", R"("id":"f5")");
  codes[8] = Feature(Point(8), R"({"n":8,"code":"A"})", R"("id":"f8")");
  for (Kind kind : {Kind::kBody, Kind::kStream}) {
    s.push_back({"a unique index on a property meets a repeat",
                 kind,
                 {"ALTER TABLE $L ADD COLUMN code text UNIQUE"},
                 "",
                 FeatureCollection(codes),
                 true});
  }
  return s;
}

class CompareModesTest : public test::UploadTest {
 protected:
  Outcome Run(const Scenario& sc, const UpsertOptions& options) {
    std::string layer = Layer("Compare Modes");
    if (!sc.setup.empty()) {
      EXPECT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
      for (std::string sql : sc.setup) {
        sql.replace(sql.find("$L"), 2, sql::QI(layer));
        Query(sql);
      }
    }
    UpsertCount got;
    if (sc.kind == Kind::kOne) {
      auto f = feature::DecodeFeatureBody(sc.geojson);
      EXPECT_TRUE(f.ok());
      got.status = UpsertOne(*bg_, *db_, layer, "x", 4326, *f, options);
    } else {
      got = Upload(sc.kind == Kind::kBody ? Via::kBody : Via::kStream, layer, sc.id_field,
                   sc.geojson, options, nullptr, sc.srid);
    }
    return Look(layer, got);
  }
};

TEST_F(CompareModesTest, PipelinedWritesLikeOneAtATime) {
  for (const Scenario& sc : Scenarios()) {
    SCOPED_TRACE(sc.name);
    Outcome plain = Run(sc, {WriteMode::kOneAtATime});
    EXPECT_EQ(!plain.error.empty(), sc.fails) << plain;
    // Statements over `arrays_from` columns or more take arrays (0: every statement). Into an
    // empty layer, windows go by COPY when the statement has as many columns (0: always).
    struct Pipelined {
      size_t window, bytes, batch, arrays_from;
    } sizes[] = {{1, 8 << 20, 100, 64}, {2, 8 << 20, 100, 64}, {3, 8 << 20, 100, 0},
                 {256, 8 << 20, 1, 64}, {256, 8 << 20, 3, 0},  {7, 8 << 20, 4, 64},
                 {7, 8 << 20, 4, 0},    {256, 150, 100, 64},   {256, 8 << 20, 100, 64},
                 {256, 8 << 20, 100, 0}};
    for (const Pipelined& p : sizes) {
      SCOPED_TRACE("window " + std::to_string(p.window) + " rows, " + std::to_string(p.bytes) +
                   " bytes, statements of " + std::to_string(p.batch) + " rows, arrays from " +
                   std::to_string(p.arrays_from) + " columns");
      for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "COPY into an empty layer" : "statements only");
        EXPECT_EQ(Run(sc, {WriteMode::kPipelined, p.window, p.bytes, p.batch, p.arrays_from, copy,
                           p.arrays_from}),
                  plain);
      }
    }
  }
}

}  // namespace
}  // namespace geodock::store
