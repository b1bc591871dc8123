/*
 * Reads and writes whole files in binary mode, so bytes pass unchanged, and zips a folder by
 * reading its files into one member list for BuildZip.
 */
#include "support/gdal_files.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include "support/zip_builder.hpp"

namespace geodock::test {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const fs::path& path, std::string_view contents) {
  // A bare name such as "a.csv" has no parent, so there is nothing to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << contents;
}

std::string ZipFolder(const fs::path& folder, const std::string& prefix) {
  std::vector<ZipMember> members;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    // Directories get no member of their own, so an empty folder leaves no trace in the zip.
    if (!e.is_regular_file()) continue;
    members.push_back({prefix + fs::relative(e.path(), folder).string(), ReadFile(e.path())});
  }
  return BuildZip(members);
}

}  // namespace geodock::test
