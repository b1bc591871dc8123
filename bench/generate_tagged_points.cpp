// Writes a deterministic GeoJSON FeatureCollection of tagged points for the schema benchmarks:
// each point carries three properties drawn from a vocabulary of K keys, low-numbered keys
// common and high-numbered ones rare, as tags on map data are; or, with --dense, always the
// same three keys.
//
//   generate_tagged_points [--features N] [--keys K] [--dense] [--seed S] [--output PATH]
//
// The sparse file ends up with a column per key seen (nearly all of the K), the dense one with
// three. Every fourth key holds integers and the others short strings, in both files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// splitmix64, as in generate_features: the same bytes on every machine.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}

  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }

 private:
  uint64_t state_;
};

constexpr int kTagsPerFeature = 3;

// A key of the vocabulary: the square of a uniform fraction makes key k about as likely as
// 1/sqrt(k), so the rarest keys still turn up in a file of tens of thousands of features, late.
int64_t SkewedKey(Random& rnd, int64_t keys) {
  const uint64_t scale = 1u << 20;
  const uint64_t u = rnd.Next() % scale;
  return static_cast<int64_t>(u * u / scale * static_cast<uint64_t>(keys) / scale);
}

void AppendMicrodegrees(std::string& out, int64_t value) {
  if (value < 0) {
    out += '-';
    value = -value;
  }
  std::string frac = std::to_string(value % 1'000'000);
  out += std::to_string(value / 1'000'000);
  out += '.';
  out.append(6 - frac.size(), '0');
  out += frac;
}

void AppendTag(std::string& out, Random& rnd, int64_t key) {
  const std::string digits = std::to_string(key);
  out += "\"tag";
  out.append(digits.size() < 4 ? 4 - digits.size() : 0, '0');
  out += digits;
  out += "\":";
  if (key % 4 == 0) {
    out += std::to_string(rnd.Between(0, 100'000));
  } else {
    out += "\"v";
    out += std::to_string(rnd.Between(0, 999));
    out += '"';
  }
}

void AppendFeature(std::string& out, Random& rnd, int64_t keys, bool dense) {
  out += R"({"type":"Feature","geometry":{"type":"Point","coordinates":[)";
  AppendMicrodegrees(out, rnd.Between(-179'000'000, 179'000'000));
  out += ',';
  AppendMicrodegrees(out, rnd.Between(-80'000'000, 80'000'000));
  out += R"(]},"properties":{)";
  int64_t picked[kTagsPerFeature];
  for (int i = 0; i < kTagsPerFeature; ++i) {
    int64_t key = i;
    if (!dense) {
      bool repeated = true;
      while (repeated) {  // three different keys
        key = SkewedKey(rnd, keys);
        repeated = false;
        for (int j = 0; j < i; ++j) repeated = repeated || picked[j] == key;
      }
    }
    picked[i] = key;
    if (i > 0) out += ',';
    AppendTag(out, rnd, key);
  }
  out += "}}";
}

struct Options {
  int64_t features = 50'000;
  int64_t keys = 1'000;
  bool dense = false;
  uint64_t seed = 20240305;
  const char* output = nullptr;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--dense") {
      options.dense = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    char* end = nullptr;
    if (arg == "--features") {
      options.features = std::strtoll(value, &end, 10);
      if (*end != '\0' || options.features < 0) return false;
    } else if (arg == "--keys") {
      options.keys = std::strtoll(value, &end, 10);
      if (*end != '\0' || options.keys < kTagsPerFeature || options.keys > 9999) return false;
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
                 "usage: generate_tagged_points [--features N] [--keys K (3..9999)] [--dense] "
                 "[--seed S] [--output PATH]\n");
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
    AppendFeature(out, rnd, options.keys, options.dense);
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
