// Writes a deterministic GeoJSON FeatureCollection for the upload benchmarks: points, lines and
// polygons with string, integer, float, boolean, object and sometimes-null properties, or, with
// --wide, thirty flat properties of mixed types per feature (the service's share of an upload
// grows with the properties).
//
//   generate_features [--features N] [--seed S] [--output PATH] [--wide]
//
// The same N and S give the same bytes on every machine: coordinates and fractions are integers
// printed as decimals, so no floating-point formatting or library maths is involved.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>

namespace {

// splitmix64: tiny, fast and defined bit for bit, unlike the standard distributions.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi]; the modulo bias is far below what a benchmark can notice.
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  bool Percent(int p) { return Between(0, 99) < p; }

 private:
  uint64_t state_;
};

// Fixed-point decimal text: `value` in units of 10^-digits.
void AppendFixed(std::string& out, int64_t value, int digits) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  int64_t scale = 1;
  for (int i = 0; i < digits; ++i) scale *= 10;
  out += std::to_string(value / scale);
  out += '.';
  std::string frac = std::to_string(value % scale);
  out.append(static_cast<size_t>(digits) - frac.size(), '0');
  out += frac;
}

// Coordinates in microdegrees.
struct Point {
  int64_t lon;
  int64_t lat;
};

void AppendPosition(std::string& out, Point p) {
  out += '[';
  AppendFixed(out, p.lon, 6);
  out += ',';
  AppendFixed(out, p.lat, 6);
  out += ']';
}

Point RandomCentre(Random& rnd) {
  return {rnd.Between(-179'000'000, 179'000'000), rnd.Between(-80'000'000, 80'000'000)};
}

// A random walk of 2 to 24 vertices.
void AppendLineString(std::string& out, Random& rnd) {
  Point p = RandomCentre(rnd);
  int vertices = static_cast<int>(rnd.Between(2, 24));
  out += R"({"type":"LineString","coordinates":[)";
  for (int i = 0; i < vertices; ++i) {
    if (i > 0) out += ',';
    AppendPosition(out, p);
    p.lon += rnd.Between(-5'000, 5'000);
    p.lat += rnd.Between(-5'000, 5'000);
  }
  out += "]}";
}

// A closed ring around `centre`: points walk the square of half-width `radius` in angular order
// and are pulled toward the centre by up to a third. Each stays on its own ray from the centre,
// so the ring never crosses itself. Counter-clockwise unless `clockwise`.
void AppendRing(std::string& out, Random& rnd, Point centre, int64_t radius, bool clockwise) {
  int per_side = static_cast<int>(rnd.Between(1, 8));
  int count = 4 * per_side;
  out += '[';
  Point first{};
  for (int k = 0; k < count; ++k) {
    int index = clockwise ? (count - k) % count : k;
    int side = index / per_side;
    int64_t along = -radius + 2 * radius * (index % per_side) / per_side;
    // Corners first, counter-clockwise: bottom, right, top, left edges.
    int64_t dx = 0;
    int64_t dy = 0;
    switch (side) {
      case 0:
        dx = along, dy = -radius;
        break;
      case 1:
        dx = radius, dy = along;
        break;
      case 2:
        dx = -along, dy = radius;
        break;
      default:
        dx = -radius, dy = -along;
        break;
    }
    int64_t keep = rnd.Between(67, 100);
    Point p{centre.lon + dx * keep / 100, centre.lat + dy * keep / 100};
    if (k == 0) first = p;
    AppendPosition(out, p);
    out += ',';
  }
  AppendPosition(out, first);
  out += ']';
}

// A polygon of 5 to 33 positions; one in ten has a hole.
void AppendPolygon(std::string& out, Random& rnd) {
  Point centre = RandomCentre(rnd);
  int64_t radius = rnd.Between(1'000, 50'000);
  out += R"({"type":"Polygon","coordinates":[)";
  AppendRing(out, rnd, centre, radius, false);
  if (rnd.Percent(10)) {
    out += ',';
    AppendRing(out, rnd, centre, radius / 3, true);
  }
  out += "]}";
}

void AppendGeometry(std::string& out, Random& rnd) {
  int64_t pick = rnd.Between(0, 9);
  if (pick < 5) {
    out += R"({"type":"Point","coordinates":)";
    AppendPosition(out, RandomCentre(rnd));
    out += '}';
  } else if (pick < 8) {
    AppendLineString(out, rnd);
  } else {
    AppendPolygon(out, rnd);
  }
}

constexpr std::string_view kCategories[] = {"road",    "river",  "park", "building",
                                            "station", "forest", "lake", "bridge"};

void AppendProperties(std::string& out, Random& rnd, int64_t fid) {
  out += R"({"fid":)";
  out += std::to_string(fid);
  out += R"(,"name":")";
  // Now and then a name that needs escapes and multi-byte characters.
  if (fid % 50 == 0) {
    out += R"(Caf\u00e9 \"Zur Linde\" \u2116 )";
  } else {
    out += "Feature ";
  }
  out += std::to_string(fid);
  out += R"(","category":")";
  out += kCategories[rnd.Between(0, std::size(kCategories) - 1)];
  out += R"(","population":)";
  out += rnd.Percent(5) ? "null" : std::to_string(rnd.Between(0, 10'000'000));
  out += R"(,"elevation":)";
  AppendFixed(out, rnd.Between(-40'000, 880'000), 2);  // centimetres, printed as metres
  out += R"(,"active":)";
  out += rnd.Percent(70) ? "true" : "false";
  out += R"(,"attrs":{"source":")";
  out += rnd.Percent(50) ? "survey" : "import";
  out += R"(","rank":)";
  out += std::to_string(rnd.Between(1, 5));
  out += R"(,"tags":["t)";
  out += std::to_string(rnd.Between(0, 99));
  out += R"(","t)";
  out += std::to_string(rnd.Between(0, 99));
  out += R"("]}})";
}

// Thirty flat properties: fid, name and category as in the mixed set, then nine groups of a
// string, an integer and one of a float, a boolean or a date-like string; about one value in
// twelve of the groups is null.
void AppendWideProperties(std::string& out, Random& rnd, int64_t fid) {
  out += R"({"fid":)";
  out += std::to_string(fid);
  out += R"(,"name":"Feature )";
  out += std::to_string(fid);
  out += R"(","category":")";
  out += kCategories[rnd.Between(0, std::size(kCategories) - 1)];
  out += '"';
  for (int group = 1; group <= 9; ++group) {
    std::string suffix = std::to_string(group);
    out += R"(,"code_)" + suffix + R"(":)";
    if (rnd.Percent(8)) {
      out += "null";
    } else {
      out += R"("C)";
      out += std::to_string(rnd.Between(0, 99'999));
      out += '"';
    }
    out += R"(,"count_)" + suffix + R"(":)";
    out += rnd.Percent(8) ? "null" : std::to_string(rnd.Between(-1'000'000, 1'000'000));
    switch (group % 3) {
      case 0:
        out += R"(,"ratio_)" + suffix + R"(":)";
        if (rnd.Percent(8)) {
          out += "null";
        } else {
          AppendFixed(out, rnd.Between(-1'000'000, 1'000'000), 4);
        }
        break;
      case 1:
        out += R"(,"flag_)" + suffix + R"(":)";
        out += rnd.Percent(8) ? "null" : (rnd.Percent(50) ? "true" : "false");
        break;
      default: {
        out += R"(,"date_)" + suffix + R"(":)";
        if (rnd.Percent(8)) {
          out += "null";
          break;
        }
        char date[16];
        std::snprintf(date, sizeof date, "\"%04d-%02d-%02d\"",
                      static_cast<int>(rnd.Between(1990, 2030)),
                      static_cast<int>(rnd.Between(1, 12)), static_cast<int>(rnd.Between(1, 28)));
        out += date;
        break;
      }
    }
  }
  out += '}';
}

struct Options {
  int64_t features = 100'000;
  uint64_t seed = 20240305;
  const char* output = nullptr;
  bool wide = false;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--wide") {
      options.wide = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--features") {
      options.features = std::strtoll(value, &end, 10);
      if (*end != '\0' || options.features < 0) return false;
    } else if (arg == "--seed") {
      options.seed = std::strtoull(value, &end, 10);
      if (*end != '\0') return false;
    } else if (arg == "--output") {
      options.output = value;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: generate_features [--features N] [--seed S] [--output PATH] [--wide]\n");
    return 2;
  }
  FILE* file = options.output ? std::fopen(options.output, "wb") : stdout;
  if (file == nullptr) {
    std::perror(options.output);
    return 1;
  }

  Random rnd(options.seed);
  std::string out = R"({"type":"FeatureCollection","features":[)";
  out += '\n';
  for (int64_t i = 0; i < options.features; ++i) {
    out += R"({"type":"Feature","geometry":)";
    AppendGeometry(out, rnd);
    out += R"(,"properties":)";
    if (options.wide) {
      AppendWideProperties(out, rnd, i + 1);
    } else {
      AppendProperties(out, rnd, i + 1);
    }
    out += '}';
    if (i + 1 < options.features) out += ',';
    out += '\n';
    if (out.size() > (1 << 20)) {
      std::fwrite(out.data(), 1, out.size(), file);
      out.clear();
    }
  }
  out += "]}\n";
  std::fwrite(out.data(), 1, out.size(), file);

  bool failed = std::ferror(file) != 0;
  if (options.output) failed = std::fclose(file) != 0 || failed;
  if (failed) {
    std::perror(options.output ? options.output : "stdout");
    return 1;
  }
  return 0;
}
