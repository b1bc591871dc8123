/*
 * Makes a uniquely named folder and deletes its whole tree when the owning object is destroyed.
 */
#include "formats/temp_folder.hpp"

#include <fmt/format.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace geodock::formats {

util::Result<TempFolder> TempFolder::Create(const std::filesystem::path& root) {
  std::string pattern = (root / "geodock-upload.XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real path.
  if (mkdtemp(pattern.data()) == nullptr) {
    return util::Error(
        fmt::format("temporary folder in {}: {}", root.string(), std::strerror(errno)));
  }
  return TempFolder(pattern);
}

TempFolder::~TempFolder() {
  // A moved-from object has an empty path and must not delete the folder its successor owns.
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace geodock::formats
