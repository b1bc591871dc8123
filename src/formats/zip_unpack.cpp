/*
 * Reads the directory of a zip on disk, has it checked, and copies the chosen members below a
 * folder through GDAL's /vsizip/ file system. UnpackZip fixes the order: ReadDirectory yields the
 * entries, CheckZipEntries picks the members, and UnpackEntry writes them one by one, so nothing
 * is written before the checks have passed. One byte count runs across all members. The first
 * failure ends the work and leaves the files written so far in place.
 */
#include "formats/zip_unpack.hpp"

#include <cpl_vsi.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "feature/quote.hpp"
#include "formats/gdal_scope.hpp"

namespace geodock::formats {
namespace {

// A directory longer than this for the entries allowed is refused unread.
constexpr uint64_t kMaxDirectoryBytesPerEntry = 46 + 3 * 1024;
constexpr size_t kCopyBytes = 1 << 20;

struct VsiClose {
  void operator()(VSILFILE* f) const { VSIFCloseL(f); }
};
using VsiFile = std::unique_ptr<VSILFILE, VsiClose>;

// Reads errno, so it must be called before another call can change it.
util::Error SystemError(const std::filesystem::path& path) {
  return util::Error(fmt::format("zip: {}: {}", path.string(), std::strerror(errno)));
}

util::Result<std::string> ReadAt(std::ifstream& in, uint64_t offset, uint64_t size,
                                 const std::filesystem::path& path) {
  // The whole size is allocated before reading, so callers must bound it first. A short read sets
  // failbit and becomes an error, not a shorter string.
  std::string bytes(size, '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  if (!in) return SystemError(path);
  return bytes;
}

util::Result<std::vector<ZipEntry>> ReadDirectory(const std::filesystem::path& zip,
                                                  const ZipLimits& limits) {
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(zip, ec);
  if (ec) return util::Error(fmt::format("zip: {}: {}", zip.string(), ec.message()));
  std::ifstream in(zip, std::ios::binary);
  if (!in) return SystemError(zip);
  // A file shorter than kZipTailBytes is read whole, from offset 0.
  uint64_t tail_size = std::min<uint64_t>(size, kZipTailBytes);
  auto tail = ReadAt(in, size - tail_size, tail_size, zip);
  if (!tail) return tail.error();
  auto end = FindZipEnd(*tail, size);
  if (!end) return end.error();
  // Comes before the size test because the count is a factor there: 1000 entries allow 1001 * 3118
  // = 3121118 bytes, and a huge count from the file could overflow the product.
  if (end->entry_count > limits.max_entries) {
    return util::Error(fmt::format("zip: more than {} entries", limits.max_entries));
  }
  if (end->directory_size > (end->entry_count + 1) * kMaxDirectoryBytesPerEntry) {
    return util::Error("zip: central directory too large for its entries");
  }
  auto directory = ReadAt(in, end->directory_offset, end->directory_size, zip);
  if (!directory) return directory.error();
  return ParseZipDirectory(*directory, *end);
}

// Copies one entry, adding its bytes to `unpacked`.
util::Status UnpackEntry(const std::string& source, const std::filesystem::path& target,
                         const ZipLimits& limits, uint64_t& unpacked, GdalScope& gdal) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return util::Error(fmt::format("zip: {}: {}", target.string(), ec.message()));
  VsiFile in(VSIFOpenL(source.c_str(), "rb"));
  if (!in) {
    return util::Error(
        fmt::format("zip: cannot read {}: {}", feature::QuoteText(source), gdal.last_failure()));
  }
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return SystemError(target);
  std::vector<char> buffer(kCopyBytes);
  for (;;) {
    size_t n = VSIFReadL(buffer.data(), 1, buffer.size(), in.get());
    if (n == 0) break;
    unpacked += n;
    // Tested before the write, so a chunk that crosses the limit does not reach the disk.
    if (unpacked > limits.max_unzipped_bytes) {
      return util::Error(
          fmt::format("zip: unpacks to more than {} bytes", limits.max_unzipped_bytes));
    }
    out.write(buffer.data(), static_cast<std::streamsize>(n));
    if (!out) return SystemError(target);
  }
  // VSIFReadL returns 0 at the end of the data and on a failed read alike; the failure recorded by
  // GDAL tells the two apart.
  if (!gdal.last_failure().empty()) {
    return util::Error(fmt::format("zip: entry {} is corrupt: {}", feature::QuoteText(source),
                                   gdal.last_failure()));
  }
  return util::Ok();
}

}  // namespace

util::Result<ZipContent> UnpackZip(const std::filesystem::path& zip,
                                   const std::filesystem::path& folder, const ZipLimits& limits) {
  auto entries = ReadDirectory(zip, limits);
  if (!entries) return entries.error();
  auto content = CheckZipEntries(*entries, limits);
  if (!content) return content.error();

  GdalScope gdal;
  uint64_t unpacked = 0;
  for (const std::string& member : content->members) {
    // fmt prints doubled braces as single ones: "/tmp/a.zip" and "roads.shp" give
    // "/vsizip/{/tmp/a.zip}/roads.shp". The braces show GDAL where the archive path ends.
    std::string source = fmt::format("/vsizip/{{{}}}/{}", zip.string(), member);
    if (auto s = UnpackEntry(source, folder / member, limits, unpacked, gdal); !s) return s.error();
  }
  return content;
}

}  // namespace geodock::formats
