/*
 * Pins how GeoJSON request bodies are decoded, both by decoders that own their results and by
 * those that return views into the body. Each test turns a result, or its error, into one line of
 * text through a Describe overload and compares it with the expected line. The view decoder for
 * uploads has no expected lines of its own: the owning decoder's result for the same body is its
 * reference. Views stay valid only as long as the body they point into, so the tests keep the body
 * in a named string.
 */
#include "feature/feature.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"

namespace geodock::feature {
namespace {

// An id shows as "-" when it is absent or null. Geometry and properties are raw text, so an empty
// one means the member was missing, while "null" means it was given as null.
std::string Describe(const Feature& f) {
  std::string out = "id=" + (f.id ? json::ToJSON(*f.id) : "-");
  out += " type=" + f.type + " geom=" + f.geometry + " props=" + f.properties;
  return out;
}

TEST(FeatureDecodeTest, SingleFeatureBodies) {
  // Values keep their spelling, so 1.50 stays 1.50 and inner spaces survive. With duplicates the
  // last one counts, and a later null clears an earlier value. A type of the wrong kind is still
  // an error when a valid duplicate follows, but broken syntax further on is reported first. Text
  // after the object is not read. One key is spliced from pieces because a raw literal takes no
  // escapes: its last letter is U+017F, which folds to s.
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"ID":8,"Type":"Feature","GEOMETRY":{ "type" : "Point" },"Properties":null})",
       R"(id=8 type=Feature geom={ "type" : "Point" } props=null)"},
      {R"({"id":1.50,"geometry":null})", "id=1.50 type= geom=null props="},
      {R"({"id":"a","id":null,"type":"Feature","type":null})", "id=- type= geom= props="},
      {R"({"id":[1,{"b":2e5}],"other":{"deep":[1,2,3]}})",
       R"(id=[1,{"b":2e5}] type= geom= props=)"},
      {R"({"propertie)"
       "\xc5\xbf"
       R"(":{"a":1}})",
       R"(id=- type= geom= props={"a":1})"},
      {R"({"geometry":[1, 2]} {"not":"read"} ][)", "id=- type= geom=[1, 2] props="},
      {"null", "id=- type= geom= props="},
      {R"({"type":5})", "error: feature type must be a string, got number"},
      {R"({"type":{"a":1},"type":"Feature"})", "error: feature type must be a string, got object"},
      {R"({"type":5,"geometry":[1,)", "error: unexpected EOF"},  // syntax before kind
      {R"({"type":5,"geometry":[1,}})",
       "error: invalid character '}' looking for beginning of value"},
      {"[]", "error: feature must be an object, got array"},
      {"", "error: EOF"},
      {"{", "error: unexpected EOF"},
      {R"({"id":1 "type":"x"})", "error: invalid character '\"' after object key:value pair"},
  };
  for (const auto& c : cases) {
    auto f = DecodeFeatureBody(c.body);
    EXPECT_EQ(f.ok() ? Describe(*f) : "error: " + f.error().message(), c.want) << c.body;
  }
}

// Uses the overload for a single feature, so one missing or extra feature changes the line.
std::string Describe(const UpsertFCRequest& r) {
  std::string out = "idField=" + r.id_field + " type=" + r.geojson.type;
  for (const auto& f : r.geojson.features) out += " [" + Describe(f) + "]";
  return out;
}

TEST(FeatureDecodeTest, CollectionUploadBodies) {
  // A null inside features still counts as a feature, an empty one, so the positions of the others
  // hold. Null for features or geojson drops what an earlier duplicate gave, and a body of null is
  // an empty request, not an error.
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"idField":"code","geojson":{"type":"FeatureCollection","features":[{"id":1},null]}})",
       "idField=code type=FeatureCollection [id=1 type= geom= props=] [id=- type= geom= props=]"},
      // Not wrapped under "geojson": an empty collection, for the driver to reject.
      {R"({"type":"FeatureCollection","features":[{}]})", "idField= type="},
      {R"({"IDFIELD":"a","idfield":"b","GeoJSON":{"TYPE":"x","Features":[{"ID":2}]}})",
       "idField=b type=x [id=2 type= geom= props=]"},
      {R"({"geojson":{"features":[{}],"features":null},"idField":null})", "idField= type="},
      {R"({"geojson":{"type":"FeatureCollection"},"geojson":null})", "idField= type="},
      {"null", "idField= type="},
      {R"({"idField":5})", "error: idField must be a string, got number"},
      {R"({"geojson":[]})", "error: geojson must be an object, got array"},
      {R"({"geojson":{"features":{}}})", "error: features must be an array, got object"},
      {R"({"geojson":{"features":[5]}})", "error: feature must be an object, got number"},
      {R"({"geojson":{"features":[{"type":true}]}})",
       "error: feature type must be a string, got boolean"},
      {R"({"geojson":{"type":1}})", "error: collection type must be a string, got number"},
      {"[]", "error: request body must be an object, got array"},
      {"", "error: EOF"},
      {"--", "error: invalid character '-' in numeric literal"},
  };
  for (const auto& c : cases) {
    auto r = DecodeUpsertFCRequest(c.body);
    EXPECT_EQ(r.ok() ? Describe(*r) : "error: " + r.error().message(), c.want) << c.body;
  }
}

std::string Describe(const UpsertFCRequestView& r) {
  std::string out = "idField=" + r.id_field + " type=" + r.geojson.type;
  for (const FeatureView& f : r.geojson.features) {
    auto id = DecodeFeatureID(f);
    out += " [id=" + (id ? json::ToJSON(*id) : "-") + " geom=" + std::string(f.geometry) +
           " props=" + std::string(f.properties) + "]";
  }
  return out;
}

// Must print in exactly the format of the view overload above. The feature's type is left out
// because that overload does not show it.
std::string DescribeWithoutType(const UpsertFCRequest& r) {
  std::string out = "idField=" + r.id_field + " type=" + r.geojson.type;
  for (const Feature& f : r.geojson.features) {
    out += " [id=" + (f.id ? json::ToJSON(*f.id) : "-") + " geom=" + f.geometry +
           " props=" + f.properties + "]";
  }
  return out;
}

// The view decoder accepts, rejects and keeps exactly what the owning one does: the same
// errors, the same ids, the same raw members.
TEST(FeatureDecodeTest, ViewsOfABodyMatchTheOwnedDecoding) {
  // The bodies mix valid input, with duplicates, nulls, escapes and deep nesting, and input that
  // fails in the middle of a member: a wrong kind, an unclosed string, a cut-off array. Errors
  // have to agree as closely as results do.
  const std::string bodies[] = {
      R"({"idField":"code","geojson":{"type":"FeatureCollection","features":[{"id":1},null]}})",
      R"({"geojson":{"features":[{"ID":"a\u00e9","id":null},{"id":[1,{"b":2e5}]},{"Id":-0.50}]}})",
      R"({"geojson":{"features":[{"geometry":{ "type" : "Point" },"properties":{"a":[1, 2]}}]}})",
      R"({"geojson":{"features":[{"geometry":1,"GEOMETRY":null,"properties":"x"}]},"x":[]})",
      R"({"geojson":{"features":[{"id":{"deep":[[[[1]]]]},"type":"Feature"}]}})",
      R"({"geojson":{"features":[{"type":5,"id":[1,}]}})",
      R"({"geojson":{"features":[{"type":true}]}})",
      R"({"geojson":{"features":[{"id":1 "type":"x"}]}})",
      R"({"geojson":{"features":[{"id":"unterminated}]}})",
      R"({"geojson":{"features":[{"geometry":[1,2)",
      R"({"geojson":{"features":[5]}})",
      "null",
      "",
      "[]",
  };
  for (const std::string& body : bodies) {
    auto owned = DecodeUpsertFCRequest(body);
    auto viewed = DecodeUpsertFCRequestView(body);
    std::string want =
        owned.ok() ? DescribeWithoutType(*owned) : "error: " + owned.error().message();
    std::string got = viewed.ok() ? Describe(*viewed) : "error: " + viewed.error().message();
    EXPECT_EQ(got, want) << body;
    // Equal errors are already checked above, and a failed result has no views to look at.
    if (!viewed.ok()) continue;
    for (const FeatureView& f : viewed->geojson.features) {
      for (std::string_view member : {f.id, f.geometry, f.properties}) {
        // A missing member is an empty view, which need not point into the body.
        if (member.empty()) continue;
        // Compares addresses, not contents: a member copied elsewhere would print the same and
        // pass the check above, but would fail here.
        EXPECT_TRUE(member.data() >= body.data() && member.end() <= body.data() + body.size())
            << "a member outside the body: " << member;
      }
    }
  }
}

// A create under /ogc takes a Feature or a FeatureCollection; a Feature is a collection of one,
// and the members of the kind that "type" does not name play no part.
TEST(FeatureDecodeTest, GeoJSONBodies) {
  // Member names fold case but the value of "type" does not: "TYPE":"Feature" passes, "feature" is
  // refused. The type may come after the geometry, so members must be kept until it is known. An
  // unused features member is dropped from the result, yet its kind is still checked, so 3 is an
  // error even in a Feature. A null body is refused here, unlike in the decoders above.
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"type":"Feature","id":7,"geometry":{"type":"Point"},"properties":{"a":1},
          "features":[{"id":1}]})",
       R"([id=7 geom={"type":"Point"} props={"a":1}])"},
      {R"({"geometry":null,"TYPE":"Feature"})", "[id= geom=null props=]"},
      {R"({"type":"FeatureCollection","features":[{"id":"a"},{"geometry":[1]}],"id":9})",
       R"([id="a" geom= props=] [id= geom=[1] props=])"},
      {R"({"type":"FeatureCollection","features":null})", ""},
      {R"({"type":"feature"})", "error: type must be Feature or FeatureCollection"},
      {R"({"geometry":{}})", "error: type must be Feature or FeatureCollection"},
      {R"({"type":"Feature","features":3})", "error: features must be an array, got number"},
      {"null", "error: body must be an object, got null"},
      {R"({"type":"Feature")", "error: unexpected EOF"},
  };
  for (const auto& c : cases) {
    auto fc = DecodeGeoJSONBodyView(c.body);
    std::string got;
    if (!fc.ok()) {
      got = "error: " + fc.error().message();
    } else {
      // Also holds for a body that was a single Feature: callers get one shape for both.
      EXPECT_EQ(fc->type, "FeatureCollection");
      for (const FeatureView& f : fc->features) {
        if (!got.empty()) got += " ";
        // The id is printed as it stands in the body, so a string id keeps its quotes: id="a".
        got += "[id=" + std::string(f.id) + " geom=" + std::string(f.geometry) +
               " props=" + std::string(f.properties) + "]";
      }
    }
    EXPECT_EQ(got, c.want) << c.body;
  }
}

TEST(FeatureDecodeTest, MemberNamesFoldCase) {
  // The names are given in lower case, and the key is folded to meet them. Two characters outside
  // ASCII fold onto letters: the Kelvin sign (e2 84 aa) to k and the long s (c5 bf) to s. A match
  // can thus join a key of three bytes to a name of one, so comparing lengths first would be
  // wrong. A key that merely begins with the name, such as "id_", does not match.
  struct Case {
    std::string key, name;
    bool want;
  } cases[] = {
      {"geometry", "geometry", true},
      {"GeoMetry", "geometry", true},
      {"geometr", "geometry", false},
      {"geometryy", "geometry", false},
      {"idfield", "idfield", true},
      {"IdField", "idfield", true},
      {"id_", "id", false},
      {"\xe2\x84\xaa", "k", true},
      {"\xc5\xbf", "s", true},
      {"\xc5\xbf", "t", false},
      {"", "id", false},
  };
  for (const auto& c : cases) EXPECT_EQ(MemberNameMatches(c.key, c.name), c.want) << c.key;
}

}  // namespace
}  // namespace geodock::feature
