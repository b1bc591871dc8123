// Real clients of filtering: GDAL's OAPIF driver copies a layer with an attribute filter and a
// spatial filter, and OWSLib reads queryables and filtered items; each ends with exactly the
// features the database selects.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/read_fixture.hpp"
#include "support/shell.hpp"

namespace geodock::test {
namespace {
// Skips when `probe` fails outside CI; in CI (scripts/setup installs the client) it fails.
bool Have(const std::string& probe, const std::string& what) {
  if (Shell(probe).first == 0) return true;
  // ADD_FAILURE records a failure and lets the function go on, so in CI the test counts as failed
  // even though its caller then skips.
  if (std::getenv("CI")) ADD_FAILURE() << what << " is missing: scripts/setup installs it";
  return false;
}

std::vector<std::string> Points() {
  std::vector<std::string> out;
  for (int i = 0; i < 120; ++i) {
    // Six rows of twenty points, one degree apart: longitude -5 to 14, latitude 40.5 to 45.5. For
    // i = 25 this gives p025 at (0, 41.5) with name B25 and n = 175 % 100 = 75, which the GDAL
    // test's filter and box select.
    out.push_back(FeatureText(
        fmt::format("p{:03d}", i),
        fmt::format(R"({{"type":"Point","coordinates":[{},{}]}})", i % 20 - 5, i / 20 + 40.5),
        fmt::format(R"({{"name":"{}{}","n":{}}})", "ABC"[i % 3], i, i * 7 % 100)));
  }
  return out;
}

// The first field of each line of a CSV file after its header, sorted.
std::vector<std::string> FirstFields(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(line.substr(0, line.find(',')));
  }
  // Byte order, the same as COLLATE "C" in Where, so the two lists can be compared element by
  // element.
  std::sort(out.begin(), out.end());
  return out;
}

class OgcFilterClientsTest : public ReadTest {
 protected:
  void SetUp() override {
    ReadTest::SetUp();
    Exec("DROP TABLE IF EXISTS pts");
    Upload("pts", Points());
  }
  std::string Root() { return "http://127.0.0.1:" + std::to_string(svc_->port()) + "/ogc"; }
  std::vector<std::string> Where(const std::string& sql) {
    return Column("SELECT id FROM pts WHERE " + sql + " ORDER BY id COLLATE \"C\"");
  }
};

TEST_F(OgcFilterClientsTest, GDALCopiesWhatTheDatabaseSelects) {
  if (!Have("command -v ogr2ogr", "ogr2ogr (gdal-bin)")) GTEST_SKIP();
  const auto out = std::filesystem::temp_directory_path() /
                   ("geodock-gdal-filter-" + std::to_string(::getpid()) + ".csv");
  std::filesystem::remove(out);
  // Inside the double quotes the shell leaves the single quotes around B% alone, so they reach the
  // filter. -spat takes min x, min y, max x, max y: the same box as the ST_MakeEnvelope below.
  auto [rc, log] = Shell("ogr2ogr -f CSV " + out.string() + " OAPIF:" + Root() +
                         " pts -select id -where \"n > 30 AND name LIKE 'B%'\" -spat 0 41 9 44");
  ASSERT_EQ(rc, 0) << log;
  std::stringstream text;
  text << std::ifstream(out).rdbuf();
  std::filesystem::remove(out);
  EXPECT_EQ(FirstFields(text.str()),
            Where("n > 30 AND name LIKE 'B%' AND "
                  "ST_Intersects(geom, ST_MakeEnvelope(0, 41, 9, 44, 4326))"));
}

TEST_F(OgcFilterClientsTest, OWSLibReadsQueryablesAndFilters) {
  if (!Have("/usr/bin/python3 -c 'import owslib.ogcapi.features'", "OWSLib (python3-owslib)")) {
    GTEST_SKIP();
  }
  // fmt::format fills the one {} with the service root, so braces meant for Python are doubled.
  // limit=1000 exceeds the 120 points, so one page can hold every match.
  const std::string script = fmt::format(
      R"py(from owslib.ogcapi.features import Features
w = Features('{}')
q = w.collection_queryables('pts')
print('queryables', ','.join(sorted(q['properties'])))
def ids(**kw):
    r = w.collection_items('pts', limit=1000, **kw)
    return ' '.join(sorted(f['id'] for f in r['features']))
print('text', ids(filter="n BETWEEN 10 AND 40 AND S_INTERSECTS(geom, BBOX(0, 41, 9, 44))"))
print('json', ids(filter='{{"op":"in","args":[{{"property":"name"}},["A0","B4","C5","A99"]]}}',
                  **{{'filter-lang': 'cql2-json'}}))
)py",
      Root());
  ::setenv("GEODOCK_SCRIPT", script.c_str(), 1);
  // The script travels in an environment variable: expanded inside double quotes, its own quotes
  // are not read again by the shell, and Python receives it unchanged as one argument.
  auto [ran, printed] = Shell("/usr/bin/python3 -c \"$GEODOCK_SCRIPT\"");
  ASSERT_EQ(ran, 0) << printed;
  auto join = [](const std::vector<std::string>& ids) {
    std::string s;
    for (const auto& id : ids) s += (s.empty() ? "" : " ") + id;
    return s;
  };
  // The four names exist at i = 0, 4, 5 and 99, so the json line should read p000 p004 p005 p099.
  EXPECT_EQ(printed,
            "queryables geom,id,n,name\n"
            "text " +
                join(Where("n BETWEEN 10 AND 40 AND "
                           "ST_Intersects(geom, ST_MakeEnvelope(0, 41, 9, 44, 4326))")) +
                "\njson " + join(Where("name IN ('A0', 'B4', 'C5', 'A99')")) + "\n");
}

}  // namespace
}  // namespace geodock::test
