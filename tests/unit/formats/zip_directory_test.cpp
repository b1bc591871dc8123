/*
 * Checks how zip archives are listed and how a listing is judged, in two separate stages. The
 * first stage takes raw bytes from the archive builder, finds the end record in the tail, then
 * parses the central directory that this record points to. The second stage skips the bytes and
 * hands hand-made entries to CheckZipEntries, which either names the kind of content, the main
 * path and the members to unpack, or returns an error. The tests are mostly tables of cases, and
 * errors are matched by a part of their message.
 */
#include "formats/zip_directory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/zip_builder.hpp"

namespace geodock::formats {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs both parsing steps on an archive held in memory. FindZipEnd gets only the last
// kZipTailBytes but also the full size, because the offsets in a zip count from the start of the
// file and not from the start of the tail.
util::Result<std::vector<ZipEntry>> ReadEntries(std::string_view zip) {
  auto end = FindZipEnd(zip.substr(zip.size() > kZipTailBytes ? zip.size() - kZipTailBytes : 0),
                        zip.size());
  if (!end) return end.error();
  // Must come before the substr below, which throws when the offset lies past the end and silently
  // shortens a directory that runs over. This error has no "zip: " prefix, so a malformed archive
  // that got this far would fail the prefix check in RefusesMalformedArchives.
  if (end->directory_offset + end->directory_size > zip.size()) {
    return util::Error("directory past the end");
  }
  return ParseZipDirectory(zip.substr(end->directory_offset, end->directory_size), *end);
}

std::vector<std::string> Names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const ZipEntry& e : entries) names.push_back(e.name);
  return names;
}

// The same three members must come back, in archive order, whatever the shape of the end of the
// file. The comment case puts the end record's signature bytes inside the archive comment, so a
// search that accepts the last signature it meets would go wrong.
TEST(ZipDirectoryTest, ReadsTheEntriesOfWellFormedArchives) {
  std::vector<test::ZipMember> members = {{"a.shp", "12345"}, {"dir/", ""}, {"dir/b.txt", "x"}};
  struct Case {
    const char* what;
    test::ZipShape shape;
  } cases[] = {
      {"plain", {}},
      {"with a comment", {.comment = "made for a test, PK\x05\x06 inside"}},
      {"zip64 end records", {.zip64_end = true}},
  };
  for (const Case& c : cases) {
    auto entries = ReadEntries(test::BuildZip(members, c.shape));
    // Stops the test before the entries are dereferenced; the error message is only read when the
    // check fails.
    ASSERT_TRUE(entries.ok()) << c.what << ": " << entries.error().message();
    EXPECT_THAT(Names(*entries), ElementsAre("a.shp", "dir/", "dir/b.txt")) << c.what;
    EXPECT_EQ((*entries)[0].uncompressed_size, 5u) << c.what;
    EXPECT_TRUE((*entries)[1].is_directory()) << c.what;
  }
}

TEST(ZipDirectoryTest, ReadsSizesFromTheZip64ExtraField) {
  // 5 GiB is 5368709120, more than a 32-bit size field can hold, so the value has to come from the
  // 64-bit extra field. The member's real data is the single byte "x"; only its declared size is
  // huge.
  uint64_t huge = uint64_t{5} << 30;
  auto entries = ReadEntries(test::BuildZip({{"big.gpkg", "x", huge}}));
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  EXPECT_EQ((*entries)[0].uncompressed_size, huge);
}

TEST(ZipDirectoryTest, RefusesMalformedArchives) {
  std::string good = test::BuildZip({{"a.csv", "x,y\n"}});
  std::string end_only = good.substr(good.size() - 22);
  // The end record without a comment is 22 bytes long, so distances from the end select its
  // fields: 6 back is the low byte of the directory offset.
  std::string far_directory = good;
  far_directory[far_directory.size() - 6] = '\x7f';  // directory offset past the end record
  // 18 bytes back is the number of this disk, which is 0 in an archive kept in one file.
  std::string several_disks = good;
  several_disks[several_disks.size() - 18] = '\x01';
  std::string short_directory = good;
  // The entry count is stored twice, for the whole archive (12 back) and for this disk (14 back).
  // Both are raised to 2 so that they still agree and the parser runs out of data at the second
  // entry.
  short_directory[short_directory.size() - 12] = '\x02';  // two entries claimed, one present
  short_directory[short_directory.size() - 14] = '\x02';
  struct Case {
    std::string zip;
    std::string error;
  } cases[] = {
      {"", "no central directory"},
      {"PK\x03\x04 and nothing else", "no central directory"},
      {good.substr(0, good.size() - 3), "no central directory"},
      {far_directory, "central directory outside the file"},
      {several_disks, "several disks"},
      {short_directory, "entry 2 is truncated or malformed"},
      {test::BuildZip({{"a", "b"}}, {.zip64_end = true}).substr(20), "zip64"},
  };
  for (const Case& c : cases) {
    auto entries = ReadEntries(c.zip);
    ASSERT_FALSE(entries.ok()) << c.error;
    EXPECT_THAT(entries.error().message(), HasSubstr(c.error));
    EXPECT_TRUE(entries.error().message().starts_with("zip: ")) << entries.error().message();
  }
}

// Makes a stored, unencrypted entry with equal packed and unpacked sizes. A name ending in "/"
// stands for a directory.
ZipEntry File(std::string name, uint64_t size = 10) {
  return ZipEntry{.name = std::move(name),
                  .compressed_size = size,
                  .uncompressed_size = size,
                  .method = 0,
                  .encrypted = false};
}

// Directory entries are neither counted as files nor listed as members. Shapefile parts are
// matched by base name with the case of the extension ignored, so "roads.SHX" belongs to the set
// and "roads2.cpg" does not. For a geodatabase, main is the folder with its trailing slash.
TEST(ZipDirectoryTest, DecidesWhatAZipHolds) {
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    ZipContent::Kind kind;
    std::string main;
    std::vector<std::string> members;
  } cases[] = {
      {"one file",
       {File("dir/"), File("dir/points.gpkg")},
       ZipContent::Kind::kSingleFile,
       "dir/points.gpkg",
       {"dir/points.gpkg"}},
      {"a shapefile set, others left packed",
       {File("roads.shp"), File("roads.SHX"), File("roads.dbf"), File("roads.prj"),
        File("readme.txt"), File("roads2.cpg")},
       ZipContent::Kind::kShapefile,
       "roads.shp",
       {"roads.shp", "roads.SHX", "roads.dbf", "roads.prj"}},
      {"a geodatabase folder",
       {File("data/"), File("data/parcels.gdb/"), File("data/parcels.gdb/a00000001.gdbtable"),
        File("data/parcels.gdb/gdb"), File("notes.txt")},
       ZipContent::Kind::kFileGeodatabase,
       "data/parcels.gdb/",
       {"data/parcels.gdb/a00000001.gdbtable", "data/parcels.gdb/gdb"}},
  };
  for (const Case& c : cases) {
    auto content = CheckZipEntries(c.entries, ZipLimits{});
    ASSERT_TRUE(content.ok()) << c.what << ": " << content.error().message();
    EXPECT_EQ(content->kind, c.kind) << c.what;
    EXPECT_EQ(content->main, c.main) << c.what;
    EXPECT_EQ(content->members, c.members) << c.what;
  }
}

TEST(ZipDirectoryTest, RefusesHostileOrAmbiguousEntries) {
  std::vector<ZipEntry> many;
  // 1001 entries is one more than the default limit allows.
  for (int i = 0; i < 1001; ++i) many.push_back(File("f" + std::to_string(i), 1));
  ZipEntry encrypted = File("a.csv");
  encrypted.encrypted = true;
  ZipEntry imploded = File("a.csv");
  imploded.method = 6;
  // The size cases cover one entry that is too big, a sum that is too big (3 GiB + 2 GiB against 4
  // GiB), and a sum that wraps: the largest 64-bit value plus 2 comes out as 1. Backslashes count
  // as path separators.
  struct Case {
    std::vector<ZipEntry> entries;
    std::string error;
  } cases[] = {
      {{File("../escape.csv")}, "entry name \"../escape.csv\" is absolute or leaves the archive"},
      {{File("a/../../escape.csv")}, "leaves the archive"},
      {{File("a\\..\\..\\escape.csv")}, "leaves the archive"},
      {{File("/etc/passwd")}, "leaves the archive"},
      {{File("C:/x.csv")}, "leaves the archive"},
      {{File(std::string("a\0b", 3))}, "leaves the archive"},
      {{File("a.csv", uint64_t{5} << 30)}, "unpacks to more than 4294967296 bytes"},
      {{File("a.csv", uint64_t{3} << 30), File("b/", 0), File("b/c.csv", uint64_t{2} << 30)},
       "unpacks to more than"},
      {{File("a.csv", ~uint64_t{0}), File("b.csv", 2)}, "unpacks to more than"},
      {many, "more than 1000 entries"},
      {{File("inner.ZIP")}, "holds another zip (\"inner.ZIP\")"},
      {{encrypted}, "is encrypted"},
      {{imploded}, "compression method 6"},
      {{File("a.shp"), File("a.dbf")}, "\"a.shp\" comes without its .shx"},
      {{File("a.shp"), File("a.shx")}, "\"a.shp\" comes without its .dbf"},
      {{File("a.shp"), File("a.shx"), File("a.dbf"), File("b.shp")}, "several shapefiles"},
      {{File("x.gdb/a"), File("y.gdb/b")}, "several .gdb folders"},
      {{File("a.csv"), File("b.csv")}, "holds 2 files: expected one file"},
      {{File("empty/")}, "holds 0 files"},
      {{}, "holds 0 files"},
  };
  for (const Case& c : cases) {
    auto content = CheckZipEntries(c.entries, ZipLimits{});
    ASSERT_FALSE(content.ok()) << c.error;
    EXPECT_THAT(content.error().message(), HasSubstr(c.error));
  }
}

TEST(ZipDirectoryTest, TakesItsLimitsAsGiven) {
  std::vector<ZipEntry> entries = {File("a/", 0), File("a/b.csv", 600), File("a/c.txt", 500)};
  EXPECT_FALSE(CheckZipEntries(entries, {.max_unzipped_bytes = 1099, .max_entries = 3}).ok());
  EXPECT_FALSE(CheckZipEntries(entries, {.max_unzipped_bytes = 1100, .max_entries = 2}).ok());
  // The sizes add up to 0 + 600 + 500 = 1100 in three entries, so both limits are met exactly. The
  // error is then about the number of files, which shows that a value equal to its limit is
  // accepted.
  auto content = CheckZipEntries(entries, {.max_unzipped_bytes = 1100, .max_entries = 3});
  ASSERT_FALSE(content.ok());  // within the limits, but two files
  EXPECT_THAT(content.error().message(), HasSubstr("holds 2 files"));
}

}  // namespace
}  // namespace geodock::formats
