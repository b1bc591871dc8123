// The EWKB written for plain geometries against the database's own reading of the GeoJSON:
// the same geometry to the last bit, over many random shapes and spellings of numbers.
#include "sql/geometry_wkb.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/store_fixture.hpp"

namespace geodock::store {
namespace {

using GeometryWKBTest = test::StoreTest;

// A number in one of the spellings clients use.
std::string RandomNumber(std::mt19937_64& rng) {
  // One of eight forms is drawn per number, so a single geometry usually mixes several spellings.
  std::uniform_int_distribution<int> form(0, 7);
  std::uniform_real_distribution<double> coord(-180, 180);
  std::uniform_int_distribution<int64_t> big(-999999999999999999, 999999999999999999);
  std::uniform_int_distribution<int> exp(-300, 300), digits(1, 17);
  switch (form(rng)) {
    case 0:
      return fmt::format("{:.6f}", coord(rng));
    case 1:
      return fmt::format("{:.17g}", coord(rng));
    case 2:
      return fmt::format("{}", coord(rng));  // shortest round trip
    case 3:
      // The shift by 0 to 59 bits varies the length: a value of up to 18 digits can shrink to a
      // single digit, and negatives stay negative.
      return std::to_string(big(rng) >> (rng() % 60));
    case 4:
      return fmt::format("{:.{}e}", coord(rng), digits(rng));
    case 5:
      return fmt::format("{:.{}g}e{}", coord(rng), digits(rng), exp(rng));
    case 6:
      // The value is at most 0.00018 in size, so 25 decimals give up to 22 significant digits,
      // where 17 already identify a double.
      return fmt::format("{:.25f}", coord(rng) / 1e6);  // more digits than a double has
    default:
      // Negative zero has its own sign bit, which a byte comparison sees.
      return rng() % 2 ? "-0" : "-0.0";
  }
}

// The outer brackets are always written, even for one position: "[[1,2]]".
std::string RandomPositions(std::mt19937_64& rng, int dims, int count) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    out += "[";
    for (int d = 0; d < dims; ++d) out += (d ? "," : "") + RandomNumber(rng);
    out += "]";
  }
  return out + "]";
}

std::string RandomGeometry(std::mt19937_64& rng) {
  // Drawn once, so every position of a geometry has the same 2 or 3 coordinates.
  const int dims = 2 + static_cast<int>(rng() % 2);
  auto count = [&](int least) { return least + static_cast<int>(rng() % 5); };
  // Depth 1 gives a list of position lists; depth 2 wraps each of those in one more array, so
  // every polygon of a MultiPolygon has a single ring.
  auto nest = [&](int depth, int least) {
    std::string out = "[";
    const int n = count(1);
    for (int i = 0; i < n; ++i) {
      if (i) out += ",";
      if (depth == 1) {
        out += RandomPositions(rng, dims, count(least));
      } else {
        out += "[" + RandomPositions(rng, dims, count(least)) + "]";
      }
    }
    return out + "]";
  };
  switch (rng() % 6) {
    case 0: {
      std::string p = RandomPositions(rng, dims, 1);
      // A Point takes a bare position, so the outer brackets go: "[[1,2]]" becomes "[1,2]".
      return R"({"type":"Point","coordinates":)" + p.substr(1, p.size() - 2) + "}";
    }
    case 1:
      return R"({"type":"LineString","coordinates":)" + RandomPositions(rng, dims, count(2)) + "}";
    case 2:
      return R"({"type":"Polygon","coordinates":)" + nest(1, 4) + "}";
    case 3:
      return R"({"type":"MultiPoint","coordinates":)" + RandomPositions(rng, dims, count(1)) + "}";
    case 4:
      return R"({"type":"MultiLineString","coordinates":)" + nest(1, 2) + "}";
    default:
      return R"({"type":"MultiPolygon","coordinates":)" + nest(2, 4) + "}";
  }
}

TEST_F(GeometryWKBTest, TheDatabaseReadsTheSameGeometry) {
  // The fixed seed repeats the same geometries on each run with the same standard library.
  std::mt19937_64 rng(20261217);
  int encoded = 0;
  for (int batch = 0; batch < 20; ++batch) {
    std::string pairs = "[";  // [[ewkb, geojson], ...]; neither needs escaping
    for (int i = 0; i < 250; ++i) {
      std::string g = RandomGeometry(rng);
      auto wkb = sql::PlainGeometryHexWKB(g);
      if (!wkb) continue;  // a number the database would read its own way
      ++encoded;
      // Tests the text and not i, because the first geometries of a batch may have been skipped.
      if (pairs.size() > 1) pairs += ",";
      pairs += "[\"" + *wkb + "\"," + "\"" + g;
      // Escapes the quotes of the GeoJSON just appended. The insert moves the quote to at + 1, so
      // the step of 2 passes it; a step of 1 would find the same quote forever.
      for (size_t at = pairs.size() - g.size(); (at = pairs.find('"', at)) != std::string::npos;
           at += 2) {
        pairs.insert(at, "\\");
      }
      pairs += "\"]";
    }
    pairs += "]";
    // Only differing pairs come back. Comparing EWKB bytes catches last-bit differences, and IS
    // DISTINCT FROM also reports a pair where just one side is null.
    pg::Rows differ = Query(
        "SELECT p->>1, encode(ST_AsEWKB(ST_GeomFromGeoJSON(p->>1)), 'hex'), p->>0 "
        "FROM jsonb_array_elements($1::jsonb) p "
        "WHERE ST_AsEWKB(ST_SetSRID((p->>0)::geometry, 4326)) IS DISTINCT FROM "
        "ST_AsEWKB(ST_GeomFromGeoJSON(p->>1))",
        {pairs});
    for (const auto& row : differ) {
      ADD_FAILURE() << *row[0] << "\n  database: " << *row[1] << "\n  ours:     " << *row[2];
    }
  }
  // Out of 5000 geometries; without this floor the test would pass even if every one were skipped.
  EXPECT_GT(encoded, 4000);  // most spellings take the EWKB path
}

}  // namespace
}  // namespace geodock::store
