// Our own reader of a zip file's central directory and the checks an uploaded zip must pass
// before anything in it is unpacked: pure functions over bytes, called by the zip unpacker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace geodock::formats {

// Where the central directory lies, from the end-of-central-directory record (zip64 included).
struct ZipEnd {
  uint64_t directory_offset = 0;
  uint64_t directory_size = 0;
  uint64_t entry_count = 0;
};

struct ZipEntry {
  std::string name;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint16_t method = 0;  // 0 stored, 8 deflated
  bool encrypted = false;
  bool is_directory() const { return name.ends_with('/'); }
};

// The longest tail of a file FindZipEnd needs: the record, a comment of at most 64 KiB and the
// zip64 record and locator before it.
inline constexpr size_t kZipTailBytes = 22 + 0xFFFF + 56 + 20;

// Finds the end record in `tail`, the last bytes of a file of `file_size` bytes. Fails with
// "zip: ..." when there is none, the archive spans several disks, or the directory lies outside
// the file.
util::Result<ZipEnd> FindZipEnd(std::string_view tail, uint64_t file_size);

// Parses the `end.directory_size` bytes of the central directory. Fails with "zip: ..." on a
// truncated or malformed record or an entry count other than `end.entry_count`.
util::Result<std::vector<ZipEntry>> ParseZipDirectory(std::string_view directory,
                                                      const ZipEnd& end);

struct ZipLimits {
  uint64_t max_unzipped_bytes = uint64_t{4} << 30;  // MAX_UNZIPPED_BYTES
  uint64_t max_entries = 1000;
};

// What an uploaded zip holds, as decided from its entry names.
struct ZipContent {
  enum class Kind { kShapefile, kFileGeodatabase, kSingleFile };
  Kind kind = Kind::kSingleFile;
  // The entry to open: the .shp, the .gdb folder (its name with the trailing "/"), the one file.
  std::string main;
  // The file entries to unpack (directories are made as needed).
  std::vector<std::string> members;
};

// Refuses more than `limits.max_entries` entries, a declared unpacked size over
// `limits.max_unzipped_bytes`, names that are absolute or climb out with "..", encrypted entries,
// methods other than stored and deflated, and zips inside the zip; then decides what the zip
// holds: the one .gdb folder, else the one .shp with its .shx and .dbf (other files are left
// packed), else the one file. Fails with "zip: ..." naming the cause.
util::Result<ZipContent> CheckZipEntries(const std::vector<ZipEntry>& entries,
                                         const ZipLimits& limits);

}  // namespace geodock::formats
