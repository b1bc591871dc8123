// The upload drivers against PostGIS: counts, errors, schema evolution and all-or-nothing.
#include <gtest/gtest.h>

#include <chrono>

#include "sql/identifiers.hpp"
#include "store/layers.hpp"
#include "support/geojson.hpp"
#include "support/store_fixture.hpp"

namespace geodock::store {
namespace {

using test::Feature;
using test::FeatureCollection;
using test::Name;
using test::Point;
using test::Via;

using DriversTest = test::UploadTest;

// The tests that loop over these hold both upload paths, and both ways of writing, to one expected
// outcome. Where the paths do differ, the expectation is spelled out per path, as with the counts
// on failure or the type of the id column.
const Via kVias[] = {Via::kBody, Via::kStream};
const WriteMode kModes[] = {WriteMode::kPipelined, WriteMode::kOneAtATime};

// Creating the layer is not undone with the upload. The table with its two starting columns and
// indexes outlives the failure, while the rows, the property columns and the unique index on code
// all go.
TEST_F(DriversTest, AFailingFeatureLeavesOnlyTheTable) {
  struct Case {
    const char* what;
    std::string third;  // the failing feature
    // How many features the upload reports on failure. The two paths part only where properties
    // have the wrong type: the body upload reports 0 although two good features come first, while
    // the stream reports those two.
    int64_t body_count, stream_count;
    std::string error;  // "" when only the code is checked
    // The SQLSTATE when the database itself refuses the feature. Only the code is compared there,
    // so the test does not hang on the wording of the server's message.
    std::string code;
  } cases[] = {
      {"missing geometry", R"({"type":"Feature","properties":{"n":3}})", 2, 2,
       "feature missing geometry", ""},
      {"properties not an object", Feature(Point(3), "[1]"), 0, 2,
       "properties must be an object, got array", ""},
      {"server error", R"({"type":"Feature","geometry":{"type":"Nope"},"properties":{}})", 2, 2, "",
       "XX000"},
      {"empty row id", Feature(Point(3), R"({"code":""})"), 2, 2, "could not resolve id", ""},
  };
  for (const Case& c : cases) {
    for (Via via : kVias) {
      for (WriteMode mode : kModes) {
        SCOPED_TRACE(std::string(c.what) + " / " + Name(via) + " / " + Name(mode));
        std::string layer = Layer("all_or_nothing");
        // The two good features bring in code, n, s and f before the third one fails, so there are
        // new columns to undo as well as rows. The fourth is valid and must not be stored either.
        std::string fc =
            FeatureCollection({Feature(Point(1), R"({"code":"A","n":1,"s":"x"})", R"("id":"a")"),
                               Feature(Point(2), R"({"code":"B","f":1.5})", R"("id":"b")"), c.third,
                               Feature(Point(4), R"({"code":"D"})")});
        auto got = Upload(via, layer, "code", fc, {mode, 2});
        ASSERT_FALSE(got.status.ok());
        // On failure the count tells how far the upload got, not what is stored: it can be 2 here
        // while the dump below finds no rows.
        EXPECT_EQ(got.count, via == Via::kBody ? c.body_count : c.stream_count);
        if (!c.error.empty()) {
          EXPECT_EQ(got.status.error().message(), c.error);
        }
        if (!c.code.empty()) {
          EXPECT_EQ(got.status.error().code(), c.code);
        }
        EXPECT_TRUE(TableExists(layer));
        EXPECT_EQ(Columns(layer), (pg::Rows{{"id", "text"}, {"geom", "geometry"}}));
        // The primary key and the geometry index. A third entry would mean that the unique index
        // for the id field had survived the rollback.
        EXPECT_EQ(Indexes(layer).size(), 2u);
        EXPECT_EQ(Dump(layer), pg::Rows{});
      }
    }
  }
}

// A JSON body's features are written from views of the body: the outcome is that of the same
// features owned by the decoded collection, for every way a feature names its row and fails.
TEST_F(DriversTest, ViewsOfTheBodyWriteWhatOwnedFeaturesWrite) {
  // The last two cases are meant to fail, and the comparison covers them too: a failure met
  // through views must look the same as one met through owned features.
  struct Case {
    const char* what;
    std::string id_field;
    std::vector<std::string> features;
  } cases[] = {
      {"feature ids of every kind",
       "",
       {Feature(Point(1), R"({"a":1})", R"("id":7)"), Feature(Point(2), "{}", R"("id":"s\u00e9")"),
        Feature(Point(3), "{}", R"("id":null)"), Feature(Point(4), "{}", R"("id":[1,{"b":2.50}])"),
        Feature(Point(5), "{}", R"("id":"x","ID":1.5e3)"), Feature(Point(6), R"({"c":"y"})")}},
      {"id field and an update of an earlier row",
       "code",
       {Feature(Point(1), R"({"code":"A","n":1})"), Feature(Point(2), R"({"code":"B","n":2.5})"),
        Feature(Point(3), R"({"code":"A","s":"\"q\""})")}},
      {"type fallback", "", {Feature(Point(1), R"({"v":1})"), Feature(Point(2), R"({"v":"w"})")}},
      {"missing geometry", "", {Feature(Point(1), "{}"), R"({"type":"Feature","id":2})"}},
      {"properties not an object", "", {Feature(Point(1), "{}"), Feature(Point(2), "[1]")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The viewed collection points into this string, so the string has to stay alive and unchanged
    // until the second upsert has finished.
    const std::string body = test::JSONBody(FeatureCollection(c.features));
    auto owned = feature::DecodeUpsertFCRequest(body);
    auto viewed = feature::DecodeUpsertFCRequestView(body);
    // Both decoders accept even the cases with a missing geometry or with properties that are an
    // array. Those errors come from the upsert, which is why they can be compared as outcomes
    // below.
    ASSERT_TRUE(owned.ok() && viewed.ok());
    std::string layer = Layer("viewed_features");
    // The upsert is an argument of Look, so it has finished before Look starts. The outcome must
    // be taken now, because the same layer name is dropped and reused for the views. Keeping one
    // name also keeps names derived from it equal on both sides.
    test::Outcome want =
        Look(layer, UpsertFeatureCollection(*bg_, *db_, layer, 4326, c.id_field, owned->geojson));
    layer = Layer("viewed_features");  // dropped again
    test::Outcome got =
        Look(layer, UpsertFeatureCollection(*bg_, *db_, layer, 4326, c.id_field, viewed->geojson));
    EXPECT_EQ(got, want);
  }
}

// With no features there is no value to take a type from, so the id field's column is text on both
// paths. It is still created, together with its unique index.
TEST_F(DriversTest, EmptyCollectionCreatesTableAndIdColumn) {
  for (Via via : kVias) {
    SCOPED_TRACE(Name(via));
    std::string layer = Layer("empty_fc");
    // The blank in the field name becomes an underscore, both in the column Road_No and in the
    // index name built from the layer and the column.
    auto got = Upload(via, layer, "Road No", FeatureCollection({}), {});
    ASSERT_TRUE(got.status.ok()) << got.status.error().message();
    EXPECT_EQ(got.count, 0);
    EXPECT_EQ(Columns(layer),
              (pg::Rows{{"id", "text"}, {"geom", "geometry"}, {"Road_No", "text"}}));
    EXPECT_EQ(Indexes(layer),
              (pg::Rows{{"empty_fc_Road_No_uidx"}, {"empty_fc_geom_gist"}, {"empty_fc_pkey"}}));
  }
}

TEST_F(DriversTest, WrongCollectionTypeSendsNothing) {
  std::string layer = Layer("wrong_type");
  // Built by hand, so no decoder sees the type first and the upsert's own check has to catch it.
  // The check is case-sensitive: only the lower-case letters make this type wrong.
  feature::FeatureCollection fc{"featurecollection", {}};
  auto got = UpsertFeatureCollection(*bg_, *db_, layer, 4326, "", fc);
  EXPECT_EQ(got.count, 0);
  EXPECT_EQ(got.status.error().message(), "geojson.type must be FeatureCollection");
  EXPECT_FALSE(TableExists(layer));
  // The stream reader reports its own message, after the table is made.
  auto streamed =
      Upload(Via::kStream, layer, "", R"({"type":"featurecollection","features":[]})", {});
  EXPECT_EQ(streamed.status.error().message(),
            "geojson: expected FeatureCollection, got \"featurecollection\"");
}

// A body is complete before writing starts, so the values 7, 8 and 7 can make code an int8. A
// stream's id column is text whatever the values turn out to be. No feature has a ref property, so
// that column is text on both paths.
TEST_F(DriversTest, IdColumnIsTypedInBodiesAndTextInStreams) {
  std::string fc = FeatureCollection({Feature(Point(1), R"({"code":7,"name":"a"})"),
                                      Feature(Point(2), R"({"code":8})"),
                                      Feature(Point(3), R"({"code":7,"name":"again"})")});
  struct Case {
    Via via;
    const char* id_field;
    const char* udt;
  } cases[] = {{Via::kBody, "code", "int8"},
               {Via::kStream, "code", "text"},
               {Via::kBody, "ref", "text"},
               {Via::kStream, "ref", "text"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(Name(c.via)) + " " + c.id_field);
    std::string layer = Layer("id_typing");
    auto got = Upload(c.via, layer, c.id_field, fc, {});
    ASSERT_TRUE(got.status.ok()) << got.status.error().message();
    // The count is of features, not rows: with code as the id field, three features end up as two
    // rows. The ref cases also show that features lacking the id field are accepted, unlike the
    // empty code in the first test, which fails.
    EXPECT_EQ(got.count, 3);
    pg::Rows cols = Columns(layer);
    auto it = std::find_if(cols.begin(), cols.end(), [&](auto& r) { return *r[0] == c.id_field; });
    // This has to stop the test when the column is absent, since the next check dereferences the
    // iterator.
    ASSERT_NE(it, cols.end());
    EXPECT_EQ(*(*it)[1], c.udt);
    pg::Rows indexes = Indexes(layer);
    EXPECT_NE(std::find(indexes.begin(), indexes.end(),
                        pg::Row{std::string("id_typing_") + c.id_field + "_uidx"}),
              indexes.end());
  }
  // With the code as row id, the third feature replaced the first one.
  std::string layer = Layer("id_typing");
  ASSERT_TRUE(Upload(Via::kBody, layer, "code", fc, {}).status.ok());
  // Row 8 has a null name because its feature never had that key, while row 7 went from "a" to
  // "again".
  EXPECT_EQ(Query("SELECT id, name FROM " + sql::QI(layer) + " ORDER BY id"),
            (pg::Rows{{"7", "again"}, {"8", std::nullopt}}));
}

TEST_F(DriversTest, ReservedAndNullOnlyKeysGetNoColumn) {
  // Names are compared with case, so ID is an ordinary property and gets an int8 column, while id,
  // geom, _id and a geom with blanks around it do not. The key made only of asterisks gets none
  // either, although its value is not null.
  std::string fc = FeatureCollection(
      {Feature(Point(1), R"({"id":5,"geom":1," geom ":2,"_id":3,"ID":4,"none":null})"),
       Feature(Point(2), R"({"none":null,"***":1})")});
  for (Via via : kVias) {
    SCOPED_TRACE(Name(via));
    std::string layer = Layer("reserved_keys");
    auto got = Upload(via, layer, "", fc, {});
    ASSERT_TRUE(got.status.ok()) << got.status.error().message();
    EXPECT_EQ(Columns(layer), (pg::Rows{{"id", "text"}, {"geom", "geometry"}, {"ID", "int8"}}));
    // Both features are stored, but only the first has an ID, so the second row counts in the
    // first figure and not in the second.
    EXPECT_EQ(Query("SELECT count(*), count(\"ID\") FROM " + sql::QI(layer)),
              (pg::Rows{{"2", "1"}}));
  }
}

TEST_F(DriversTest, StreamEvolvesTheSchemaAsFeaturesArrive) {
  std::vector<std::string> features;
  for (int i = 0; i < 600; ++i) {
    // Every v is a whole number except the one at 300, so the column starts as an integer and has
    // to widen to float8 with rows already sent. The key late first turns up at 499, well after
    // the columns for the early features were settled.
    std::string props = "{\"v\":" + std::string(i == 300 ? "2.5" : std::to_string(i));
    if (i >= 499) props += ",\"late\":\"x" + std::to_string(i) + "\"";
    features.push_back(
        Feature(Point(i), props + ",\"always_null\":null}", "\"id\":" + std::to_string(i)));
  }
  for (WriteMode mode : kModes) {
    SCOPED_TRACE(Name(mode));
    std::string layer = Layer("stream_evolves");
    auto got = Upload(Via::kStream, layer, "", FeatureCollection(features), {mode, 64});
    ASSERT_TRUE(got.status.ok()) << got.status.error().message();
    EXPECT_EQ(got.count, 600);
    EXPECT_EQ(Columns(layer),
              (pg::Rows{{"id", "text"}, {"geom", "geometry"}, {"v", "float8"}, {"late", "text"}}));
    // The features from 499 to 599 carry late, which makes 101. The numbers 0 to 599 add up to
    // 179700, and swapping 300 for 2.5 gives 179402.5, so a value lost or rounded during the
    // widening would show in the sum.
    EXPECT_EQ(Query("SELECT count(*), count(late), min(late), sum(v) FROM " + sql::QI(layer)),
              (pg::Rows{{"600", "101", "x499", "179402.5"}}));
    EXPECT_EQ(
        Query("SELECT v, late FROM " + sql::QI(layer) + " WHERE id IN ('299', '499') ORDER BY id"),
        (pg::Rows{{"299", std::nullopt}, {"499", "x499"}}));
  }
}

// The fallback reaches the columns named by the failing statement, not just the one that clashed.
// That statement writes n and flag, so both become text, while other is in no feature and stays
// int8.
TEST_F(DriversTest, TypeFallbackTurnsTheStatementColumnsToTextAndGoesOn) {
  for (Via via : kVias) {
    for (WriteMode mode : kModes) {
      SCOPED_TRACE(std::string(Name(via)) + " / " + Name(mode));
      std::string layer = Layer("fallback");
      ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
      Query("ALTER TABLE " + sql::QI(layer) + " ADD COLUMN flag bigint, ADD COLUMN other bigint");
      // flag stays bigint (boolean never widens it); the first true clashes (42804).
      std::string fc =
          FeatureCollection({Feature(Point(1), R"({"n":1})", R"("id":"a")"),
                             Feature(Point(2), R"({"n":2,"flag":true})", R"("id":"b")"),
                             Feature(Point(3), R"({"n":3,"flag":false})", R"("id":"c")")});
      auto got = Upload(via, layer, "", fc, {mode, 2});
      ASSERT_TRUE(got.status.ok()) << got.status.error().message();
      EXPECT_EQ(got.count, 3);
      EXPECT_EQ(Columns(layer), (pg::Rows{{"id", "text"},
                                          {"geom", "geometry"},
                                          {"flag", "text"},
                                          {"other", "int8"},
                                          {"n", "text"}}));
      // Row a was sent while n was still a number, and its value survives as the text "1". The
      // feature that clashed is written again after the change, so it is neither lost nor counted
      // twice.
      EXPECT_EQ(Query("SELECT id, flag, n FROM " + sql::QI(layer) + " ORDER BY id"),
                (pg::Rows{{"a", std::nullopt, "1"}, {"b", "true", "2"}, {"c", "false", "3"}}));
    }
  }
}

// After a fallback turned the statement's columns to text, the stream goes on meeting new keys
// and wider values for the turned columns: each new key gets its column, no turned one changes.
TEST_F(DriversTest, StreamAfterATypeFallbackEvolvesFromWhereTheFallbackLeftIt) {
  // Feature b turns flag and n to text. From then on 2.5 for n and 7 for flag are stored as text
  // with no further change of type. The new keys still evolve normally: m goes from 1 to 1.5 and
  // ends as float8, and k goes from false to "x" and ends as text.
  for (WriteMode mode : kModes) {
    SCOPED_TRACE(Name(mode));
    std::string layer = Layer("fallback_then_new_keys");
    ASSERT_TRUE(EnsureLayer(*bg_, *db_, layer).ok());
    Query("ALTER TABLE " + sql::QI(layer) + " ADD COLUMN flag bigint");
    std::string fc = FeatureCollection({
        Feature(Point(1), R"({"n":1})", R"("id":"a")"),
        Feature(Point(2), R"({"n":2,"flag":true})", R"("id":"b")"),  // the fallback
        Feature(Point(3), R"({"n":2.5,"m":1})", R"("id":"c")"),
        Feature(Point(4), R"({"m":1.5,"k":false})", R"("id":"d")"),
        Feature(Point(5), R"({"k":"x","flag":7})", R"("id":"e")"),
    });
    auto got = Upload(Via::kStream, layer, "", fc, {mode, 2});
    ASSERT_TRUE(got.status.ok()) << got.status.error().message();
    EXPECT_EQ(got.count, 5);
    EXPECT_EQ(Columns(layer), (pg::Rows{{"id", "text"},
                                        {"geom", "geometry"},
                                        {"flag", "text"},
                                        {"n", "text"},
                                        {"m", "float8"},
                                        {"k", "text"}}));
    EXPECT_EQ(Query("SELECT id, flag, n, m, k FROM " + sql::QI(layer) + " ORDER BY id"),
              (pg::Rows{{"a", std::nullopt, "1", std::nullopt, std::nullopt},
                        {"b", "true", "2", std::nullopt, std::nullopt},
                        {"c", std::nullopt, "2.5", "1", std::nullopt},
                        {"d", std::nullopt, std::nullopt, "1.5", "false"},
                        {"e", "7", std::nullopt, std::nullopt, "x"}}));
  }
}

// PostgreSQL holds at most 1600 columns, id and geom included. An upload that would need more
// fails soon after its keys pass the limit (not after re-checking every column at each new key)
// with the server's own words, and leaves the layer as it found it.
TEST_F(DriversTest, MoreKeysThanATableHoldsFailWithTheServersErrorAndWriteNothing) {
  std::vector<std::string> features;
  // Each of the 850 features brings two keys no other has, 1700 in all. Next to id and geom there
  // is room for 1598, so k1597 still fits and k1598, in the 800th feature, is the first that does
  // not.
  for (int i = 0; i < 1700; i += 2) {
    features.push_back(Feature(
        Point(i), "{\"k" + std::to_string(i) + "\":1,\"k" + std::to_string(i + 1) + "\":\"v\"}"));
  }
  const std::string fc = FeatureCollection(features);
  for (Via via : kVias) {
    SCOPED_TRACE(Name(via));
    std::string layer = Layer("too_many_keys");
    const auto start = std::chrono::steady_clock::now();
    auto got = Upload(via, layer, "", fc, {});
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(got.status.ok());
    EXPECT_EQ(got.status.error().message(),
              "ERROR: tables can have at most 1600 columns (SQLSTATE 54011)");
    // The columns that did fit are gone too, so the failed upload has not used up any of the
    // table's width.
    EXPECT_EQ(Columns(layer), (pg::Rows{{"id", "text"}, {"geom", "geometry"}}));
    EXPECT_EQ(Query("SELECT count(*) FROM " + sql::QI(layer)), (pg::Rows{{"0"}}));
    // Seconds on a quiet machine; hours when each new key re-checked every column.
    EXPECT_LT(took, std::chrono::seconds(300));
  }
}

// The first upload names no id field, so code is a plain column without a unique index. The second
// makes that index, which the single stored row allows, and then adds another row with the same
// code. The upsert matches on the row id, not on code, so the clash comes back as an error instead
// of updating the stored row.
TEST_F(DriversTest, UniqueViolationOnStoredValuesIsReturnedUnchanged) {
  for (Via via : kVias) {
    SCOPED_TRACE(Name(via));
    std::string layer = Layer("Stored Codes");
    ASSERT_TRUE(
        Upload(via, layer, "", FeatureCollection({Feature(Point(1), R"({"code":"A"})")}), {})
            .status.ok());
    auto got =
        Upload(via, layer, "code",
               FeatureCollection({Feature(Point(2), R"({"code":"A"})", R"("id":"new")")}), {});
    ASSERT_FALSE(got.status.ok());
    EXPECT_EQ(got.count, 0);
    EXPECT_EQ(got.status.error().message(),
              "ERROR: duplicate key value violates unique constraint \"Stored_Codes_code_uidx\" "
              "(SQLSTATE 23505)");
    EXPECT_EQ(Indexes(layer).size(), 2u);  // the index went with the rollback
  }
}

TEST_F(DriversTest, UpsertOne) {
  std::string layer = Layer("put_one");
  auto feature = [](const std::string& body) {
    auto f = feature::DecodeFeatureBody(body);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this lambda
    // returns a feature.
    EXPECT_TRUE(f.ok());
    return *f;
  };
  // A blank id is reported first, before the geometry and before the table is made.
  EXPECT_EQ(UpsertOne(*bg_, *db_, layer, " ", 4326, feature("{}")).error().message(), "missing id");
  EXPECT_EQ(UpsertOne(*bg_, *db_, layer, "1", 4326, feature("{}")).error().message(),
            "missing geometry");
  EXPECT_FALSE(TableExists(layer));

  for (WriteMode mode : kModes) {
    SCOPED_TRACE(Name(mode));
    // Drops the table the previous mode left behind, so each mode starts without stored rows or
    // columns.
    Layer(layer);
    ASSERT_TRUE(
        UpsertOne(*bg_, *db_, layer, " 1 ", 3857,
                  feature(Feature(Point(5), R"({"a":1,"b":"x","c":true})", R"("id":"ignored")")),
                  {mode})
            .ok());
    // Properties only: the stored geometry is read back; a null leaves its column alone.
    auto geom = GetGeometry(*bg_, *db_, layer, " 1 ");
    ASSERT_TRUE(geom.ok());
    feature::Feature update = feature(R"({"properties":{"a":2.5,"c":null}})");
    // A feature without a geometry is refused, so a change of properties alone has to carry the
    // stored geometry along.
    update.geometry = *geom;
    ASSERT_TRUE(UpsertOne(*bg_, *db_, layer, " 1 ", 3857, update, {mode}).ok());
    // Only a changes, from 1 to 2.5, which also widens its integer column. The key b was not sent
    // and c was sent as null, and both keep their values. The geometry comes through the round
    // trip with its SRID intact.
    EXPECT_EQ(Dump(layer),
              (pg::Rows{{" 1 ", "SRID=3857;POINT(5 0)", R"({"a": 2.5, "b": "x", "c": true})"}}));
    EXPECT_EQ(Indexes(layer).size(), 2u);
    // A clash with a stored type falls back to text.
    ASSERT_TRUE(
        UpsertOne(*bg_, *db_, layer, "2", 3857, feature(Feature(Point(6), R"({"c":5})")), {mode})
            .ok());
    EXPECT_EQ(Query("SELECT c FROM " + sql::QI(layer) + " ORDER BY id"),
              (pg::Rows{{"true"}, {"5"}}));
    // A failed write takes its new column with it.
    auto bad =
        UpsertOne(*bg_, *db_, layer, "3", 3857,
                  feature(R"({"geometry":{"type":"Nope"},"properties":{"fresh":1}})"), {mode});
    ASSERT_FALSE(bad.ok());
    // The five are id, geom, a, b and c. A sixth would be fresh, added for the feature whose
    // geometry the database then refused.
    EXPECT_EQ(Columns(layer).size(), 5u);
    EXPECT_EQ(Dump(layer).size(), 2u);
  }
}

}  // namespace
}  // namespace geodock::store
