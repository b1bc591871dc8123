/*
 * Checks reading of uploaded geodata files through FileSource, with ogr2ogr making the inputs and
 * also the GeoJSON against which the results are compared. A test writes a file into its own
 * temporary folder, opens it, collects the features from ForEach and compares them with the twin
 * by position, so both must keep the same order. Other tests cover hostile files, broken files,
 * the choice of layer and the spatial reference. OutsideProbe watches a folder and a local port to
 * show that opening a file reaches neither. The ogr2ogr and curl programs must be installed.
 */
#include "formats/file_source.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "formats/temp_folder.hpp"
#include "json/reader.hpp"
#include "support/gdal_files.hpp"
#include "support/scripts.hpp"
#include "support/zip_builder.hpp"
#include "util/fd.hpp"

namespace geodock::formats {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Points only, so that every format can hold them; field types of every kind GeoJSON has.
constexpr std::string_view kPoints = R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "id": 1, "geometry": {"type": "Point", "coordinates": [13.377704123456789, 52.516275987654321]},
 "properties": {"name": "Brandenburger Tor", "built": 1791, "height": 26.01, "lit": true, "opened": "1791-08-06",
                "checked": "2024-03-01T10:20:30Z", "visitors": 12345678901, "tags": {"heritage": "yes"}}},
{"type": "Feature", "id": 2, "geometry": {"type": "Point", "coordinates": [13.409419, 52.520815]},
 "properties": {"name": "Fernsehturm \"TV\" <Straße>", "built": 1969, "height": 368.03, "lit": false,
                "opened": "1969-10-03", "checked": "2024-03-02T00:00:00.5+01:00", "visitors": null, "tags": [1, 2]}},
{"type": "Feature", "id": 3, "geometry": {"type": "Point", "coordinates": [-0.1, -1e-7]},
 "properties": {"name": "", "built": -4, "height": 1e-7, "lit": true, "opened": "2000-02-29",
                "checked": "2000-02-29T23:59:59Z", "visitors": 0, "tags": {}}}
]})";

// Text that does not parse fails the test but still returns a default value, so the comparison
// that follows can run and print its own message.
json::Value Parse(std::string_view text) {
  json::Reader reader(text);
  auto v = reader.Decode();
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value();
}

// Equal as JSON means: numbers by their double value (within `tolerance`, relative), objects
// regardless of key order.
bool SameMeaning(const json::Value& a, const json::Value& b, double tolerance = 0) {
  using Kind = json::Value::Kind;
  // No conversion between kinds: the number 1 and the string "1" differ.
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Kind::kNumber: {
      // The reader keeps numbers as text, so 1.50 and 1.5 are equal only after conversion.
      double x = std::strtod(a.as_number().text.c_str(), nullptr);
      double y = std::strtod(b.as_number().text.c_str(), nullptr);
      // The tolerance is relative to the larger of the two: 1e-14 lets a longitude of 13.4 differ
      // by about 1.3e-13. The default of 0 asks for the same double.
      return x == y || std::abs(x - y) <= tolerance * std::max(std::abs(x), std::abs(y));
    }
    case Kind::kList:
      // Lists compare in order, and the size check first keeps the index valid in both.
      if (a.as_list().size() != b.as_list().size()) return false;
      for (size_t i = 0; i < a.as_list().size(); ++i) {
        if (!SameMeaning(a.as_list()[i], b.as_list()[i], tolerance)) return false;
      }
      return true;
    case Kind::kMap:
      // With equal sizes, finding every key of a in b is enough to show that b has no further
      // keys.
      if (a.as_map().size() != b.as_map().size()) return false;
      for (const auto& [key, value] : a.as_map()) {
        auto it = b.as_map().find(key);
        if (it == b.as_map().end() || !SameMeaning(value, it->second, tolerance)) return false;
      }
      return true;
    default:
      return a == b;
  }
}

std::string Text(const json::Value& v) { return json::DefaultText(v); }

// Returns either all features or an error: if ForEach fails part way, the features already
// collected are dropped.
util::Result<std::vector<feature::Feature>> ReadAll(const fs::path& file,
                                                    const OpenOptions& options = {}) {
  auto source = FileSource::Open(file, options);
  if (!source) return source.error();
  std::vector<feature::Feature> features;
  auto s = (*source)->ForEach([&](feature::Feature f) {
    features.push_back(std::move(f));
    return util::Ok();
  });
  if (!s) return s.error();
  return features;
}

// Gives each test a fresh temporary folder holding points.geojson, the input from which the other
// files are made.
class FileSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = TempFolder::Create(fs::temp_directory_path());
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    // The folder is optional because it can only be created here, where a failure can be reported.
    // It is moved in, so that folder_ owns it for the length of the test, while dir_ is just a
    // copy of its path.
    folder_.emplace(std::move(*folder));
    dir_ = folder_->path();
    test::WriteFile(dir_ / "points.geojson", kPoints);
  }

  // Runs ogr2ogr with `args`, in the test's folder.
  void Ogr2ogr(const std::string& args) {
    // The command goes through a shell, so args must carry its own quotes around names with
    // spaces, such as 'ESRI Shapefile'.
    std::string command = "cd " + dir_.string() + " && ogr2ogr " + args;
    // A failed ASSERT leaves only this helper and not the test that called it; the message then
    // shows which command went wrong.
    ASSERT_TRUE(test::RunQuietly(command)) << command;
  }

  // The features of the GeoJSON twin that `ogr2ogr -f GeoJSON` writes for `input`.
  json::List Twin(const std::string& input, const std::string& options) {
    // Cases share this name, so the last twin is removed first; otherwise a failed conversion
    // could leave the old one to be compared.
    fs::remove(dir_ / "twin.geojson");
    // 17 significant digits are enough to bring any double back unchanged, which the comparisons
    // without tolerance need. The input argument may hold options too, as in "-preserve_fid
    // points.gpkg", since it is simply appended to the command.
    Ogr2ogr("-f GeoJSON -lco SIGNIFICANT_FIGURES=17 " + options + " twin.geojson " + input);
    json::Value twin = Parse(test::ReadFile(dir_ / "twin.geojson"));
    // If the conversion gave no object, an empty list takes its place, and the caller's comparison
    // of sizes fails instead of at() throwing.
    return twin.kind() == json::Value::Kind::kMap ? twin.as_map().at("features").as_list()
                                                  : json::List{};
  }

  std::optional<TempFolder> folder_;
  fs::path dir_;
};

// Each format, made by ogr2ogr from the same GeoJSON, reads as the GeoJSON that ogr2ogr
// converts it to: same features, ids, geometries and properties.
TEST_F(FileSourceTest, ReadsEachFormatAsItsGeoJSONTwin) {
  // A twin has ids where the format has a stable feature identifier (-preserve_fid).
  struct Case {
    const char* what;
    std::string make;    // ogr2ogr arguments that write the file from points.geojson
    std::string upload;  // the file uploaded; a folder is zipped
    std::string zip_as;  // the zipped folder's prefix inside the zip
    std::string twin;    // what the twin is converted from, and how
    Format format;
    // No value where the source is expected to report no reference of its own, as for the two CSV
    // files and the GeoJSON sequence.
    std::optional<int> srid;
  } cases[] = {
      {"GeoPackage", "-f GPKG points.gpkg points.geojson", "points.gpkg", "",
       "-preserve_fid points.gpkg", Format::kGeoPackage, 4326},
      {"GeoPackage in a zip", "-f GPKG z/points.gpkg points.geojson", "z", "in/",
       "-preserve_fid z/points.gpkg", Format::kGeoPackage, 4326},
      {"Shapefile set in a zip", "-f 'ESRI Shapefile' shp/points.shp points.geojson", "shp", "",
       "shp/points.shp", Format::kShapefile, 4326},
      {"File Geodatabase in a zip", "-f OpenFileGDB gdb/points.gdb points.geojson", "gdb", "",
       "-preserve_fid gdb/points.gdb", Format::kFileGeodatabase, 4326},
      {"FlatGeobuf", "-f FlatGeobuf points.fgb points.geojson", "points.fgb", "", "points.fgb",
       Format::kFlatGeobuf, 4326},
      {"CSV with WKT", "-f CSV -lco GEOMETRY=AS_WKT wkt.csv points.geojson", "wkt.csv", "",
       std::string(test::kCsvOpenOptions) + " wkt.csv", Format::kCSV, std::nullopt},
      {"CSV with X and Y", "-f CSV -lco GEOMETRY=AS_XY xy.csv points.geojson", "xy.csv", "",
       std::string(test::kCsvOpenOptions) + " xy.csv", Format::kCSV, std::nullopt},
      {"KML", "-f KML points.kml points.geojson", "points.kml", "",
       "--config GDAL_SKIP LIBKML points.kml", Format::kKML, 4326},
      {"GML", "-f GML -dsco XSISCHEMA=OFF points.gml points.geojson", "points.gml", "",
       "-oo WRITE_GFS=NO points.gml", Format::kGML, 4326},
      {"GPX", "-f GPX -dsco GPX_USE_EXTENSIONS=YES points.gpx points.geojson", "points.gpx", "",
       "points.gpx waypoints", Format::kGPX, 4326},
      // A sequence's features keep their "id" members, as in a GeoJSON upload.
      {"GeoJSON sequence", "-f GeoJSONSeq points.geojsons points.geojson", "points.geojsons", "",
       "-preserve_fid points.geojsons", Format::kGeoJSONSeq, std::nullopt},
  };
  // ogr2ogr writes into these folders, so they must exist before the loop.
  for (const char* folder : {"z", "shp", "gdb"}) fs::create_directory(dir_ / folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ogr2ogr(c.make);
    fs::path upload = dir_ / c.upload;
    // Formats made of several files are uploaded as one zip. For "z" that is z.zip, with its
    // entries under "in/", which also shows that a file below the top level is found.
    if (fs::is_directory(upload)) {
      upload = dir_ / (c.upload + ".zip");
      test::WriteFile(upload, test::ZipFolder(dir_ / c.upload, c.zip_as));
    }
    // The twin is made from the files as ogr2ogr wrote them and not from the zip, so a fault in
    // unpacking cannot affect both sides.
    json::List twin = Twin(c.twin, "");

    auto source = FileSource::Open(upload, {});
    ASSERT_TRUE(source.ok()) << source.error().message();
    EXPECT_EQ((*source)->format(), c.format);
    EXPECT_EQ((*source)->srid(), c.srid);
    std::vector<feature::Feature> ours;
    auto s = (*source)->ForEach([&](feature::Feature f) {
      ours.push_back(std::move(f));
      return util::Ok();
    });
    ASSERT_TRUE(s.ok()) << s.error().message();

    // This has to be an ASSERT, as the loop uses one index for both lists.
    ASSERT_EQ(ours.size(), twin.size());
    for (size_t i = 0; i < ours.size(); ++i) {
      const json::Map& want = twin[i].as_map();
      auto id = want.find("id");
      if (id == want.end()) {
        // The message reads the id without a check, which works because gtest evaluates it only on
        // failure, that is, when there is an id.
        EXPECT_FALSE(ours[i].id.has_value()) << i << ": " << Text(*ours[i].id);
      } else {
        // The presence test comes first, so a missing id fails the expectation and is not
        // dereferenced.
        EXPECT_TRUE(ours[i].id && SameMeaning(*ours[i].id, id->second)) << i;
      }
      // GDAL's export rounds a coordinate's last digits where a format stores them on a grid (a
      // File Geodatabase); ours keeps the double as stored.
      EXPECT_TRUE(SameMeaning(Parse(ours[i].geometry), want.at("geometry"), 1e-14))
          << i << ": " << ours[i].geometry << " vs " << Text(want.at("geometry"));
      // Unlike coordinates, property numbers get no tolerance: 368.03 must come back as the same
      // double.
      EXPECT_TRUE(SameMeaning(Parse(ours[i].properties), want.at("properties")))
          << i << ": " << ours[i].properties << " vs " << Text(want.at("properties"));
    }
  }
}

// Notices any attempt to reach outside an upload: a connection to a loopback port, and any
// opening of a file in a folder beside the upload's.
class OutsideProbe {
 public:
  // The order matters: the folder and the secret file are written before the watch is set, so the
  // probe's own writing does not count as a touch. The listener is bound before getsockname can
  // tell its port.
  explicit OutsideProbe(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder);
    test::WriteFile(secret(), "root:x:0:0:secret\n");
    listener_ = util::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, which lets the system choose a free one, so tests running side by side do
    // not collide.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), size), 0);
    // The system completes connections to a listening socket without a call to accept, so a client
    // counts as connected although nothing here ever answers it.
    EXPECT_EQ(::listen(listener_.Get(), 16), 0);
    EXPECT_EQ(::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
    // Non-blocking, since Touched reads until nothing is left and would otherwise wait there for
    // the next event.
    watch_ = util::UniqueFd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // A watch on a folder also reports the files in it, so opening or reading secret.txt raises an
    // event.
    EXPECT_GE(::inotify_add_watch(watch_.Get(), folder.c_str(), IN_OPEN | IN_ACCESS), 0);
  }

  // The word "secret" is in this file's text as well as in its name; the test looks for it in the
  // properties read.
  fs::path secret() const { return folder_ / "secret.txt"; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

  // True once anything reached out since the last call.
  bool Touched() {
    bool touched = false;
    char events[4096];
    while (::read(watch_.Get(), events, sizeof events) > 0) touched = true;
    // A listening socket is readable when a connection waits; the timeout of 0 makes this a look
    // and not a wait.
    pollfd p{.fd = listener_.Get(), .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 0) > 0) {
      touched = true;
      // Takes the connection off the queue and closes it at once through the temporary. Left
      // waiting, it would be reported again for the next case.
      util::UniqueFd(::accept(listener_.Get(), nullptr, nullptr));
    }
    return touched;
  }

 private:
  fs::path folder_;
  util::UniqueFd listener_;
  util::UniqueFd watch_;
  int port_ = 0;
};

// Searching goes on after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty one is found at every
// position and the loop would not end.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Each hostile file gets a clear error, or reads without reaching anything outside the upload.
TEST_F(FileSourceTest, HostileFilesReadNothingOutsideTheUpload) {
  OutsideProbe probe(dir_ / "outside");
  // Sound files of three formats, which the cases below cut short or put together wrongly. Because
  // the originals are sound, the damage is what causes the error.
  Ogr2ogr("-f GPKG points.gpkg points.geojson");
  Ogr2ogr("-f FlatGeobuf points.fgb points.geojson");
  Ogr2ogr("-f 'ESRI Shapefile' points.shp points.geojson");
  std::string gpkg = test::ReadFile(dir_ / "points.gpkg");
  std::string fgb = test::ReadFile(dir_ / "points.fgb");
  std::string shp = test::ReadFile(dir_ / "points.shp");
  std::string shx = test::ReadFile(dir_ / "points.shx");
  std::string dbf = test::ReadFile(dir_ / "points.dbf");
  // Readable on its own, so where it sits in a refused zip, the archive is the reason and not this
  // content.
  std::string csv = "WKT,name\n\"POINT (1 2)\",a\n";
  // SOURCE is a placeholder that Replace fills with the secret's path or the probe's address.
  std::string vrt =
      "<OGRVRTDataSource><OGRVRTLayer name=\"p\"><SrcDataSource>SOURCE</SrcDataSource>"
      "</OGRVRTLayer></OGRVRTDataSource>";
  // 5000 entries of one byte each stay far below the size limit, so the limit on the number of
  // entries must be the one that stops them.
  std::vector<test::ZipMember> tiny;
  for (int i = 0; i < 5000; ++i) tiny.push_back({"f" + std::to_string(i) + ".csv", "x"});

  const std::string secret = probe.secret().string();
  const std::string url = probe.url();
  struct Case {
    const char* what;
    std::string contents;
    // Compared as a part of the message, so a case can give just the stable beginning where GDAL
    // supplies the rest.
    std::string error;  // empty: the file may read, as long as it reaches nothing outside
  } cases[] = {
      {"zip entry climbing out", test::BuildZip({{"../escape.csv", csv}}),
       "zip: entry name \"../escape.csv\" is absolute or leaves the archive"},
      {"zip entry with an absolute name", test::BuildZip({{secret, csv}}), "leaves the archive"},
      {"zip bomb", test::BuildZip({{"big.csv", csv, uint64_t{8} << 30}}),
       "zip: unpacks to more than 1048576 bytes"},
      {"zip bomb over many entries",
       test::BuildZip({{"a.shp", shp, 700'000}, {"a.shx", shx, 700'000}, {"a.dbf", dbf}}),
       "zip: unpacks to more than 1048576 bytes"},
      {"zip in a zip", test::BuildZip({{"inner.zip", test::BuildZip({{"a.csv", csv}})}}),
       "zip: holds another zip (\"inner.zip\")"},
      {"zip in a zip under another name",
       test::BuildZip({{"inner.dat", test::BuildZip({{"a.csv", csv}})}}), "zip: holds another zip"},
      {"thousands of tiny entries", test::BuildZip(tiny), "zip: more than 1000 entries"},
      {"truncated zip", test::BuildZip({{"a.csv", csv}}).substr(0, 40),
       "zip: no central directory"},
      {"shapefile set without .shx", test::BuildZip({{"p.shp", shp}, {"p.dbf", dbf}}),
       "zip: \"p.shp\" comes without its .shx"},
      {"shapefile set without .dbf", test::BuildZip({{"p.shp", shp}, {"p.shx", shx}}),
       "zip: \"p.shp\" comes without its .dbf"},
      {"a lone .shp", shp, "Shapefile: a .shp cannot be read without its .shx and .dbf"},
      {"truncated GeoPackage", gpkg.substr(0, gpkg.size() / 3), "GeoPackage: "},
      {"corrupt FlatGeobuf", fgb.substr(0, 200), "FlatGeobuf: Failed to read header"},
      {"corrupt shapefile set",
       test::BuildZip({{"p.shp", shp.substr(0, 120)}, {"p.shx", shx}, {"p.dbf", dbf}}),
       "Shapefile: "},
      {"CSV without geometry", "name,count\na,1\n", "CSV: no geometry column"},
      {"a SQLite database that is not a GeoPackage",
       std::string("SQLite format 3\0", 16) + std::string(200, '\0'), "unsupported file format"},
      {"a picture", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "unsupported file format"},
      {"VRT pointing at a local file", Replace(vrt, "SOURCE", secret), "unsupported file format"},
      {"VRT pointing at an address", Replace(vrt, "SOURCE", "/vsicurl/" + url),
       "unsupported file format"},
      {"VRT in a zip", test::BuildZip({{"p.vrt", Replace(vrt, "SOURCE", secret)}}),
       "zip: \"p.vrt\" is of an unsupported file format"},
      {"KML NetworkLink",
       "<kml xmlns=\"http://www.opengis.net/kml/2.2\"><Document><Placemark><name>a</name><Point>"
       "<coordinates>1,2</coordinates></Point></Placemark><NetworkLink><Link><href>" +
           url + "</href></Link></NetworkLink><NetworkLink><Link><href>" + secret +
           "</href></Link></NetworkLink></Document></kml>",
       ""},
      {"GPX with an external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE gpx [<!ENTITY s SYSTEM \"file://" + secret +
           "\"><!ENTITY u SYSTEM \"" + url +
           "\">]><gpx version=\"1.1\" creator=\"t\" "
           "xmlns=\"http://www.topografix.com/GPX/1/1\"><wpt lat=\"1\" "
           "lon=\"2\"><name>&s;&u;</name>"
           "</wpt></gpx>",
       ""},
      {"GML with remote and local schemas and xlinks",
       "<ogr:FeatureCollection xmlns:ogr=\"http://ogr.maptools.org/\" "
       "xmlns:gml=\"http://www.opengis.net/gml\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
       "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:schemaLocation=\""
       "http://ogr.maptools.org/ " +
           url + " http://www.opengis.net/gml " + secret +
           "\">"
           "<gml:featureMember><ogr:p><ogr:geometryProperty><gml:Point><gml:coordinates>1,2"
           "</gml:coordinates></gml:Point></ogr:geometryProperty><ogr:name>a</ogr:name></ogr:p>"
           "</gml:featureMember><gml:featureMember xlink:href=\"" +
           url +
           "#f\"/>"
           "<gml:featureMember xlink:href=\"" +
           secret + "#f\"/></ogr:FeatureCollection>",
       ""},
  };
  // The probe itself notices both kinds of reaching out.
  EXPECT_TRUE(std::ifstream(probe.secret()).good());
  // This call also clears the event that the line above caused, so that the next check sees the
  // connection alone.
  EXPECT_TRUE(probe.Touched());
  // curl gives up after two seconds and reports failure, which is expected; the connection made
  // before that is what the probe has to see.
  EXPECT_FALSE(test::RunQuietly("curl -s -m 2 " + url));  // nothing answers, but it connects
  EXPECT_TRUE(probe.Touched());

  OpenOptions options;
  // 1 << 20 is the 1048576 in the expected messages. The two members given 700,000 each are below
  // it and exceed it only together, at 1,400,000, so the limit must count the whole archive.
  options.zip_limits.max_unzipped_bytes = 1 << 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case is stored under the same neutral name, so the format has to be recognised from
    // the contents.
    fs::path upload = dir_ / "upload.bin";
    test::WriteFile(upload, c.contents);
    auto features = ReadAll(upload, options);
    if (c.error.empty()) {
      // Without an expected error both outcomes are accepted, refusal or features; what is read
      // must not carry the secret.
      if (features.ok()) {
        for (const feature::Feature& f : *features) {
          EXPECT_THAT(f.properties, ::testing::Not(HasSubstr("secret"))) << f.properties;
        }
      }
    } else {
      // An ASSERT, because error() below needs a failed result.
      ASSERT_FALSE(features.ok());
      EXPECT_THAT(features.error().message(), HasSubstr(c.error));
    }
    // Checked after refused files as well, since a file could reach out before it is refused. It
    // also resets the probe for the next case.
    EXPECT_FALSE(probe.Touched());
  }
}

// Every kind of geometry, written as ogr2ogr's GeoJSON export writes it: curves as line strings,
// z kept, full precision.
TEST_F(FileSourceTest, WritesEveryKindOfGeometry) {
  // The first x is the next double after 1, which survives only with full precision. Row 11 has no
  // geometry at all, row 9 an empty one. The curve comes last because it is compared by other
  // rules than the rest.
  test::WriteFile(dir_ / "shapes.csv",
                  "id,WKT\n"
                  "1,\"POINT (1.0000000000000002 -0.1)\"\n"
                  "2,\"POINT Z (1 2 3)\"\n"
                  "3,\"LINESTRING (0 0,1 1,2 0.5)\"\n"
                  "4,\"POLYGON ((0 0,10 0,10 10,0 10,0 0),(2 2,3 2,3 3,2 2))\"\n"
                  "5,\"MULTIPOINT ((1 2),(3 4))\"\n"
                  "6,\"MULTILINESTRING ((0 0,1 1),(2 2,3 3))\"\n"
                  "7,\"MULTIPOLYGON (((0 0,1 0,1 1,0 0)),((5 5,6 5,6 6,5 5)))\"\n"
                  "8,\"GEOMETRYCOLLECTION (POINT (1 2),LINESTRING Z (0 0 1,1 1 2))\"\n"
                  "9,\"LINESTRING EMPTY\"\n"
                  "10,\"POINT M (1 2 3)\"\n"
                  "11,\n"
                  "12,\"CIRCULARSTRING (0 0,1 1,2 0)\"\n");
  // The general type GEOMETRY lets one layer hold all these kinds together.
  Ogr2ogr("-f GPKG shapes.gpkg shapes.csv -nlt GEOMETRY");
  json::List twin = Twin("-preserve_fid shapes.gpkg", "");
  auto features = ReadAll(dir_ / "shapes.gpkg");
  ASSERT_TRUE(features.ok()) << features.error().message();
  // Equal sizes are needed before back() and the shared index below are used.
  ASSERT_EQ(features->size(), twin.size());
  // A curve is approximated as GDAL does; the export rounds its points a little differently.
  json::Value curve = Parse(features->back().geometry);
  EXPECT_EQ(curve.as_map().at("type"), json::Value("LineString"));
  // Only the number of points is compared for the curve, which is enough to show the same step of
  // approximation.
  EXPECT_EQ(curve.as_map().at("coordinates").as_list().size(),
            twin.back().as_map().at("geometry").as_map().at("coordinates").as_list().size());
  // Stops before the last element, the curve. Adding to i, where subtracting from an unsigned size
  // could wrap, keeps this right for an empty list.
  for (size_t i = 0; i + 1 < twin.size(); ++i) {
    const json::Value& want = twin[i].as_map().at("geometry");
    EXPECT_TRUE(SameMeaning(Parse((*features)[i].geometry), want))
        << (*features)[i].geometry << " vs " << Text(want);
  }
}

// Makes a valid collection of any size. Longitudes run from -180 to 179 and latitudes from -90 to
// 89, then repeat: point 200 lies at 20, -70.
std::string ManyPoints(int count) {
  std::string text = R"({"type": "FeatureCollection", "features": [)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",\n";
    text += R"({"type": "Feature", "geometry": {"type": "Point", "coordinates": [)" +
            std::to_string(i % 360 - 180) + ", " + std::to_string(i % 180 - 90) +
            R"(]}, "properties": {"n": )" + std::to_string(i) + R"(, "label": "point number )" +
            std::to_string(i) + R"("}})";
  }
  return text + "]}";
}

// A file that breaks part way fails as a whole, with the feature and GDAL's reason; the
// callback's own error comes back unchanged.
TEST_F(FileSourceTest, StopsAtTheFirstFailure) {
  test::WriteFile(dir_ / "many.geojson", ManyPoints(3000));
  // Without an index the file is a header followed by the features in their order, so the cut made
  // below falls among the features.
  Ogr2ogr("-f FlatGeobuf -lco SPATIAL_INDEX=NO many.fgb many.geojson");
  std::string fgb = test::ReadFile(dir_ / "many.fgb");
  test::WriteFile(dir_ / "broken.fgb", fgb.substr(0, fgb.size() * 2 / 3));

  auto source = FileSource::Open(dir_ / "broken.fgb", {});
  // Opening succeeds because the header is whole; the damage appears only when ForEach gets there.
  ASSERT_TRUE(source.ok()) << source.error().message();
  int delivered = 0;
  auto s = (*source)->ForEach([&](feature::Feature) {
    ++delivered;
    return util::Ok();
  });
  ASSERT_FALSE(s.ok());
  // Features are counted from 1 in the message, so after 1500 delivered ones it would name feature
  // 1501.
  EXPECT_THAT(s.error().message(), ::testing::MatchesRegex("FlatGeobuf: feature " +
                                                           std::to_string(delivered + 1) + ": .+"));
  // Two thirds of the file hold well over 1000 of the 3000 features. This shows that reading got
  // far into the file before it failed.
  EXPECT_GT(delivered, 1000);

  source = FileSource::Open(dir_ / "many.fgb", {});
  ASSERT_TRUE(source.ok()) << source.error().message();
  int seen = 0;
  s = (*source)->ForEach([&](feature::Feature) {
    // Fails on the second of many features. The comparison below expects that very error, with no
    // format name or feature number put before it.
    return ++seen == 2 ? util::Status(util::Error("stop here")) : util::Ok();
  });
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), util::Error("stop here"));
}

// Without a name, a layer is chosen only if it is the single one with features; otherwise the
// error lists the names to choose from. A layer asked for by name is taken even if it is empty,
// like "routes".
TEST_F(FileSourceTest, ChoosesTheLayer) {
  Ogr2ogr("-f GPKG two.gpkg points.geojson -nln first");
  // Of the three points only the one built in 1969 passes the filter, so a count of 1 proves that
  // "second" was read and not "first", which has 3.
  Ogr2ogr("-update two.gpkg points.geojson -nln second -where \"built > 1800\"");
  Ogr2ogr("-f GPX -dsco GPX_USE_EXTENSIONS=YES points.gpx points.geojson");
  struct Case {
    std::string file, source_layer;
    std::string layer;  // taken, or empty when refused with `error`
    size_t count;
    std::string error;
  } cases[] = {
      {"two.gpkg", "", "", 0,
       "GeoPackage: the file has several layers: choose one with sourceLayer (\"first\", "
       "\"second\")"},
      {"two.gpkg", "third", "", 0,
       "GeoPackage: no layer \"third\" (layers: \"first\", \"second\")"},
      {"two.gpkg", "second", "second", 1, ""},
      {"points.gpx", "", "waypoints", 3, ""},  // the only one of its five layers with features
      {"points.gpx", "routes", "routes", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.source_layer);
    OpenOptions options;
    options.source_layer = c.source_layer;
    auto source = FileSource::Open(dir_ / c.file, options);
    // An empty layer marks a case that must be refused, and here the whole message is compared,
    // including the list of names.
    if (c.layer.empty()) {
      ASSERT_FALSE(source.ok());
      EXPECT_EQ(source.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(source.ok()) << source.error().message();
    EXPECT_EQ((*source)->layer_name(), c.layer);
    size_t count = 0;
    ASSERT_TRUE((*source)
                    ->ForEach([&](feature::Feature) {
                      ++count;
                      return util::Ok();
                    })
                    .ok());
    EXPECT_EQ(count, c.count);
  }
}

// A reference with an EPSG code is kept; one without is transformed to the layer's SRID.
TEST_F(FileSourceTest, KeepsOrTransformsTheSpatialReference) {
  // The inner quotes keep the definition together as one argument for the shell. It describes the
  // projection by its parameters alone, so there is no EPSG code to keep.
  const std::string local_tm =
      "'+proj=tmerc +lat_0=52 +lon_0=13 +k=1 +x_0=1000 +y_0=2000 +ellps=GRS80 +units=m +no_defs'";
  Ogr2ogr("-f GPKG mercator.gpkg points.geojson -t_srs EPSG:3857");
  // Without a spatial index, which would reorder the features.
  Ogr2ogr("-f FlatGeobuf -lco SPATIAL_INDEX=NO local.fgb points.geojson -t_srs " + local_tm);
  struct Case {
    std::string file;
    int layer_srid;
    // mercator.gpkg keeps its 3857 although the layer is in 4326, while local.fgb takes on
    // whichever SRID the layer has.
    int want_srid;
    std::string twin;  // ogr2ogr options that give the coordinates expected
  } cases[] = {
      {"mercator.gpkg", 4326, 3857, "mercator.gpkg"},
      {"local.fgb", 4326, 4326, "points.geojson"},
      {"local.fgb", 3857, 3857, "-t_srs EPSG:3857 points.geojson"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " to " + std::to_string(c.layer_srid));
    OpenOptions options;
    options.layer_srid = c.layer_srid;
    auto source = FileSource::Open(dir_ / c.file, options);
    ASSERT_TRUE(source.ok()) << source.error().message();
    EXPECT_EQ((*source)->srid(), c.want_srid);
    // For local.fgb the twin comes from the original points, not from the file, so the coordinates
    // must survive the way into the local projection and out again.
    json::List twin = Twin(c.twin, "");
    std::vector<std::string> geometries;
    ASSERT_TRUE((*source)
                    ->ForEach([&](feature::Feature f) {
                      geometries.push_back(f.geometry);
                      return util::Ok();
                    })
                    .ok());
    ASSERT_EQ(geometries.size(), twin.size());
    for (size_t i = 0; i < twin.size(); ++i) {
      json::Value geometry = Parse(geometries[i]);
      const json::List& got = geometry.as_map().at("coordinates").as_list();
      const json::List& want = twin[i].as_map().at("geometry").as_map().at("coordinates").as_list();
      // The points have two coordinates, x and y, and both are compared as numbers.
      for (size_t k = 0; k < 2; ++k) {
        double g = std::strtod(got[k].as_number().text.c_str(), nullptr);
        double w = std::strtod(want[k].as_number().text.c_str(), nullptr);
        // The margin has a relative and a fixed part. For a Mercator x of about 1,489,000 metres
        // it is some 1.5 millimetres; for a latitude of -1e-7 the fixed 1e-9 is nearly all of it,
        // where a relative margin alone would be too strict.
        EXPECT_NEAR(g, w, std::abs(w) * 1e-9 + 1e-9) << geometries[i];
      }
    }
  }
}

}  // namespace
}  // namespace geodock::formats
