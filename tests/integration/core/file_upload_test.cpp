// Multipart uploads of files other than GeoJSON, through the route of the running service: each
// format leaves the table its ogr2ogr GeoJSON twin leaves, a file that breaks part way or a
// hostile one writes nothing, several layers ask for sourceLayer, and the file's spatial
// reference decides the SRID.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/temp_folder.hpp"
#include "support/gdal_files.hpp"
#include "support/scripts.hpp"
#include "support/service_fixture.hpp"
#include "support/upload_bodies.hpp"
#include "support/zip_builder.hpp"

namespace geodock::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// What a zip may unpack to in these tests, so that a modest bomb is enough.
constexpr const char* kMaxUnzippedBytes = "1048576";

class FileUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    url_ = DatabaseURL();
    ASSERT_FALSE(url_.empty());
    db_ = std::make_unique<DatabaseProbe>(url_);
    svc_ = StartService(url_, {{"MAX_UNZIPPED_BYTES", kMaxUnzippedBytes}});
    auto folder = formats::TempFolder::Create(fs::temp_directory_path());
    ASSERT_TRUE(folder.ok()) << folder.error().message();
    folder_.emplace(std::move(*folder));
    dir_ = folder_->path();
    fs::copy_file(FixturePath("berlin.geojson"), dir_ / "berlin.geojson");
  }

  void Ogr2ogr(const std::string& args) {
    std::string command = "cd " + dir_.string() + " && ogr2ogr " + args;
    ASSERT_TRUE(RunQuietly(command)) << command;
  }

  // Uploads `contents` as the file part (named as a GeoJSON file: the content decides) into
  // `layer`, dropped first, with `values` as form fields and `query` on the target.
  HttpReply Upload(const std::string& layer, std::string_view contents,
                   const FormValues& values = {}, const std::string& query = "") {
    db_->Drop(layer);
    auto reply = Request(svc_->port(), "POST", "/layers/" + layer + "/features" + query,
                         MultipartBody(contents, values), MultipartHeaders());
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(HttpReply{});
  }

  // The columns and their types, then every row (id, geometry as EWKT, the other columns as
  // JSON) in order: what two uploads of the same data must agree on. A content hash stands as
  // "#": it hashes the geometry's text as received, which the two spell differently. Nine
  // decimals: a File Geodatabase keeps coordinates on a grid, which GDAL's export rounds.
  std::string Table(const std::string& layer) {
    return db_->Scalar(
               "SELECT string_agg(column_name || ' ' || data_type, ', ' ORDER BY column_name) "
               "FROM information_schema.columns WHERE table_schema = 'public' AND table_name = $1",
               {layer}) +
           "\n" +
           db_->Scalar(
               "SELECT string_agg(line, E'\\n' ORDER BY line) FROM (SELECT CASE WHEN id ~ "
               "'^[0-9a-f]{40}$' THEN '#' ELSE id END || ' ' || ST_AsEWKT(geom, 9) || ' ' || "
               "(to_jsonb(t) - 'id' - 'geom')::text AS line FROM \"" +
               layer + "\" t) rows");
  }

  std::string url_;
  std::unique_ptr<DatabaseProbe> db_;
  std::unique_ptr<ServiceProcess> svc_;
  std::optional<formats::TempFolder> folder_;
  fs::path dir_;
};

// Each format, made by ogr2ogr from the Berlin fixture, leaves the same table as the GeoJSON that
// ogr2ogr converts it to: columns, types, values, row ids and geometries.
TEST_F(FileUploadTest, EachFormatLeavesTheTableOfItsGeoJSONTwin) {
  // Formats that hold one kind of geometry get the points; a Shapefile's names are cut to 10
  // characters, in the twin as well.
  const std::string points = "-where \"code LIKE 'P-%'\" berlin.geojson";
  struct Case {
    const char* what;
    std::string make;    // ogr2ogr arguments that write the file into the test's folder
    std::string upload;  // the file uploaded; a folder is zipped
    // What the twin is converted from, and how: -preserve_fid where the format has stable ids;
    // -unsetFid where its FIDs are only positions in the file.
    std::string twin;
    const char* format;  // the metrics label
  } cases[] = {
      {"GeoPackage", "-f GPKG berlin.gpkg berlin.geojson", "berlin.gpkg",
       "-preserve_fid berlin.gpkg", "geopackage"},
      {"GeoPackage in a zip", "-f GPKG z/berlin.gpkg berlin.geojson", "z",
       "-preserve_fid z/berlin.gpkg", "geopackage"},
      {"Shapefile set in a zip", "-f 'ESRI Shapefile' shp/points.shp " + points, "shp",
       "shp/points.shp", "shapefile"},
      {"File Geodatabase in a zip", "-f OpenFileGDB -nlt POINT gdb/points.gdb " + points, "gdb",
       "-preserve_fid gdb/points.gdb", "filegdb"},
      {"FlatGeobuf", "-f FlatGeobuf berlin.fgb berlin.geojson", "berlin.fgb",
       "-unsetFid berlin.fgb", "flatgeobuf"},
      {"CSV with WKT", "-f CSV -lco GEOMETRY=AS_WKT wkt.csv berlin.geojson", "wkt.csv",
       std::string(kCsvOpenOptions) + " wkt.csv", "csv"},
      {"CSV with X and Y", "-f CSV -lco GEOMETRY=AS_XY xy.csv " + points, "xy.csv",
       std::string(kCsvOpenOptions) + " xy.csv", "csv"},
      {"KML", "-f KML berlin.kml berlin.geojson", "berlin.kml",
       "--config GDAL_SKIP LIBKML berlin.kml", "kml"},
      {"GML", "-f GML -dsco XSISCHEMA=OFF berlin.gml berlin.geojson", "berlin.gml",
       "-oo WRITE_GFS=NO berlin.gml", "gml"},
      {"GPX", "-f GPX -dsco GPX_USE_EXTENSIONS=YES -nlt POINT points.gpx " + points, "points.gpx",
       "points.gpx waypoints", "gpx"},
      {"GeoJSON sequence", "-f GeoJSONSeq berlin.geojsons berlin.geojson", "berlin.geojsons",
       "-unsetFid berlin.geojsons", "geojsonseq"},
  };
  for (const char* folder : {"z", "shp", "gdb"}) fs::create_directory(dir_ / folder);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ogr2ogr(c.make);
    fs::path upload = dir_ / c.upload;
    if (fs::is_directory(upload)) {
      WriteFile(dir_ / (c.upload + ".zip"), ZipFolder(upload));
      upload = dir_ / (c.upload + ".zip");
    }
    fs::remove(dir_ / "twin.geojson");
    Ogr2ogr("-f GeoJSON -lco SIGNIFICANT_FIGURES=17 twin.geojson " + c.twin);

    HttpReply file = Upload("file_format", ReadFile(upload));
    ASSERT_EQ(file.status, 200) << file.body;
    HttpReply twin = Upload("file_twin", ReadFile(dir_ / "twin.geojson"));
    ASSERT_EQ(twin.status, 200) << twin.body;
    EXPECT_EQ(file.body, twin.body);
    EXPECT_EQ(Table("file_format"), Table("file_twin"));
    EXPECT_THAT(Table("file_format"), ::testing::Not(HasSubstr("<error")));

    auto scrape = Request(svc_->port(), "GET", "/metrics");
    ASSERT_TRUE(scrape.has_value());
    EXPECT_THAT(scrape->body, HasSubstr("geodock_upload_format_uploads_total{format=\"" +
                                        std::string(c.format) + "\"} "));
  }
}

// A file on disk (beyond the 64 MiB a form keeps in memory) reads as one in memory does.
TEST_F(FileUploadTest, ReadsALargeFileFromDisk) {
  std::string csv = "WKT,n,pad\n";
  const std::string pad(60'000, 'x');
  for (int i = 0; i < 1200; ++i) {
    csv += "\"POINT (" + std::to_string(i % 90) + " 1)\"," + std::to_string(i) + "," + pad + "\n";
  }
  WriteFile(dir_ / "large.csv", csv);
  Ogr2ogr("-f GPKG large.gpkg large.csv -oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO");
  std::string gpkg = ReadFile(dir_ / "large.gpkg");
  ASSERT_GT(gpkg.size(), size_t{64} << 20);
  HttpReply reply = Upload("file_large", gpkg);
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.body, R"({"mode":"multipart-stream","upserted":1200})"
                        "\n");
  EXPECT_EQ(db_->Scalar("SELECT sum(n::int) || ' ' || min(length(pad)) FROM file_large"),
            "719400 60000");
}

std::string ManyPoints(int count) {
  std::string text = R"({"type": "FeatureCollection", "features": [)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ",\n";
    text += R"({"type": "Feature", "geometry": {"type": "Point", "coordinates": [)" +
            std::to_string(i % 360 - 180) + ", " + std::to_string(i % 180 - 90) +
            R"(]}, "properties": {"n": )" + std::to_string(i) + "}}";
  }
  return text + "]}";
}

// GeoJSON is read as it always was: a collection followed by more JSON lines is not taken for a
// GeoJSON sequence, and what follows the collection is never read.
TEST_F(FileUploadTest, ACollectionFollowedByMoreJSONStaysGeoJSON) {
  const std::string point = R"({"type":"Point","coordinates":[1,2]})";
  const std::string feature = R"({"type":"Feature","geometry":)" + point + R"(,"properties":{}})";
  HttpReply reply = Upload("file_trailing", R"({"type":"FeatureCollection","features":[)" +
                                                feature + "]}\n" + feature + "\n" + feature + "\n");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"({"mode":"multipart-stream","upserted":1})"
                        "\n");
}

// A file that breaks after thousands of good features writes none of them, and says where and
// why as GDAL does.
TEST_F(FileUploadTest, AFileThatBreaksPartWayWritesNothing) {
  WriteFile(dir_ / "many.geojson", ManyPoints(3000));
  Ogr2ogr("-f FlatGeobuf -lco SPATIAL_INDEX=NO many.fgb many.geojson");
  std::string fgb = ReadFile(dir_ / "many.fgb");
  HttpReply reply = Upload("file_broken", fgb.substr(0, fgb.size() * 2 / 3));
  EXPECT_EQ(reply.status, 400);
  EXPECT_THAT(reply.body,
              ::testing::MatchesRegex(R"(\{"error":"FlatGeobuf: feature [0-9]{4}: [^"]+"\})"
                                      "\n"));
  EXPECT_EQ(db_->Rows("file_broken"), 0);
  EXPECT_THAT(svc_->Stderr(), HasSubstr("Upload features failed: FlatGeobuf: feature "));
}

// Hostile files answer 400 with a clear reason and leave no table. (The formats library's tests
// go through every kind of hostile file; these show that the route refuses them.)
TEST_F(FileUploadTest, RefusesHostileFilesAndWritesNothing) {
  Ogr2ogr("-f GPKG berlin.gpkg berlin.geojson");
  Ogr2ogr("-f 'ESRI Shapefile' points.shp -where \"code LIKE 'P-%'\" berlin.geojson");
  const std::string gpkg = ReadFile(dir_ / "berlin.gpkg");
  const std::string shp = ReadFile(dir_ / "points.shp");
  const std::string csv = "WKT,name\n\"POINT (1 2)\",a\n";
  struct Case {
    const char* what;
    std::string contents;
    std::string error;
  } cases[] = {
      {"zip entry climbing out", BuildZip({{"../escape.csv", csv}}),
       R"(zip: entry name \"../escape.csv\" is absolute or leaves the archive)"},
      {"zip bomb over MAX_UNZIPPED_BYTES", BuildZip({{"big.csv", csv, uint64_t{8} << 30}}),
       "zip: unpacks to more than 1048576 bytes"},
      {"zip in a zip", BuildZip({{"inner.zip", BuildZip({{"a.csv", csv}})}}),
       "zip: holds another zip"},
      {"shapefile set without .dbf",
       BuildZip({{"p.shp", shp}, {"p.shx", ReadFile(dir_ / "points.shx")}}),
       R"(zip: \"p.shp\" comes without its .dbf)"},
      {"a lone .shp", shp, "Shapefile: a .shp cannot be read without its .shx and .dbf"},
      {"truncated GeoPackage", gpkg.substr(0, gpkg.size() / 3), "GeoPackage: "},
      {"CSV without geometry", "name,count\na,1\n", "CSV: no geometry column"},
      {"VRT in a zip",
       BuildZip({{"p.vrt",
                  "<OGRVRTDataSource><OGRVRTLayer name=\"p\">"
                  "<SrcDataSource>/etc/passwd</SrcDataSource>"
                  "</OGRVRTLayer></OGRVRTDataSource>"}}),
       R"(zip: \"p.vrt\" is of an unsupported file format)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = Upload("file_hostile", c.contents);
    EXPECT_EQ(reply.status, 400);
    EXPECT_THAT(reply.body, HasSubstr(c.error));
    EXPECT_EQ(db_->Rows("file_hostile"), -1);
  }
  ExpectSettled(*svc_, *db_);
}

// A file of several layers needs sourceLayer (form field or query, the query first); one with a
// single layer holding features takes it.
TEST_F(FileUploadTest, ChoosesTheSourceLayer) {
  Ogr2ogr("-f GPKG two.gpkg berlin.geojson -nln first");
  Ogr2ogr("-update two.gpkg berlin.geojson -nln second -where \"code LIKE 'P-%'\"");
  Ogr2ogr(
      "-f GPX -dsco GPX_USE_EXTENSIONS=YES -nlt POINT points.gpx -where \"code LIKE 'P-%'\" "
      "berlin.geojson");
  struct Case {
    const char* what;
    std::string file;
    FormValues values;
    std::string query;
    int status;
    std::string body;
  } cases[] = {
      {"none named",
       "two.gpkg",
       {},
       "",
       400,
       R"({"error":"GeoPackage: the file has several layers: choose one with sourceLayer )"
       R"x((\"first\", \"second\")"})x"
       "\n"},
      {"form field",
       "two.gpkg",
       {{"sourceLayer", "second"}},
       "",
       200,
       R"({"mode":"multipart-stream","upserted":4})"
       "\n"},
      {"query before form",
       "two.gpkg",
       {{"sourceLayer", "second"}},
       "?sourceLayer=first",
       200,
       R"({"mode":"multipart-stream","upserted":9})"
       "\n"},
      {"no such layer",
       "two.gpkg",
       {},
       "?sourceLayer=third",
       400,
       R"x({"error":"GeoPackage: no layer \"third\" (layers: \"first\", \"second\")"})x"
       "\n"},
      {"GPX: the one layer with features",
       "points.gpx",
       {},
       "",
       200,
       R"({"mode":"multipart-stream","upserted":4})"
       "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HttpReply reply = Upload("file_layers", ReadFile(dir_ / c.file), c.values, c.query);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
  }
}

// An EPSG code in the file is the SRID stored, whatever `srid` says; another reference is
// transformed to `srid` (or the default); none is stored as `srid` says, as GeoJSON is. Row ids
// come from idField for any field, else from a GeoPackage's primary key.
TEST_F(FileUploadTest, TakesTheSpatialReferenceAndIdsFromTheFile) {
  const std::string local_tm =
      "'+proj=tmerc +lat_0=52 +lon_0=13 +k=1 +x_0=1000 +y_0=2000 +ellps=GRS80 +units=m +no_defs'";
  Ogr2ogr("-f GPKG mercator.gpkg berlin.geojson -t_srs EPSG:3857");
  Ogr2ogr("-f FlatGeobuf -lco SPATIAL_INDEX=NO local.fgb berlin.geojson -t_srs " + local_tm);
  Ogr2ogr("-f CSV -lco GEOMETRY=AS_WKT plain.csv berlin.geojson");
  struct Case {
    std::string file;
    FormValues values;
    std::string want;  // the SRIDs stored, then the id and the point of the feature P-1
  } cases[] = {
      {"mercator.gpkg", {}, "3857 1 POINT(1489199.2 6894018.4)"},
      {"mercator.gpkg",
       {{"srid", "4326"}, {"idField", "code"}},
       "3857 P-1 POINT(1489199.2 6894018.4)"},
      {"local.fgb", {}, "4326 ? POINT(13.377704 52.516275)"},
      {"local.fgb", {{"srid", "3857"}}, "3857 ? POINT(1489199.2 6894018.4)"},
      {"plain.csv",
       {{"srid", "25833"}, {"idField", "name"}},
       "25833 Brandenburger Tor POINT(13.377704 52.516275)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    HttpReply reply = Upload("file_srid", ReadFile(dir_ / c.file), c.values);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // A content hash is no id to compare: "?" stands for it.
    EXPECT_EQ(db_->Scalar("SELECT (SELECT string_agg(DISTINCT ST_SRID(geom)::text, ',') FROM "
                          "file_srid) || ' ' || CASE WHEN length(id) = 40 THEN '?' ELSE id END || "
                          "' ' || ST_AsText(geom, CASE WHEN ST_SRID(geom) = 3857 THEN 1 ELSE 6 "
                          "END) FROM file_srid WHERE code = 'P-1'"),
              c.want);
  }
}

}  // namespace
}  // namespace geodock::test
