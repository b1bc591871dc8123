// Files for the tests that compare an upload with its ogr2ogr twin: reading and writing whole
// files, zipping a folder, and the CSV open options uploads use, in ogr2ogr's form.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace geodock::test {

// The CSV driver's options for finding geometry, as uploads use them.
inline constexpr std::string_view kCsvOpenOptions =
    "-oo GEOM_POSSIBLE_NAMES=wkt,geometry,geom,the_geom "
    "-oo X_POSSIBLE_NAMES=x,lon,lng,long,longitude "
    "-oo Y_POSSIBLE_NAMES=y,lat,latitude -oo KEEP_GEOM_COLUMNS=NO";

std::string ReadFile(const std::filesystem::path& path);
// Writes `contents` to `path`, creating the folders above it.
void WriteFile(const std::filesystem::path& path, std::string_view contents);
// A zip of every file below `folder`, each named `prefix` + its path relative to the folder.
std::string ZipFolder(const std::filesystem::path& folder, const std::string& prefix = "");

}  // namespace geodock::test
