#include "handler/file_upload.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <utility>

#include "json/reader.hpp"
#include "json/value.hpp"

namespace geodock::handler {
namespace {

// The first `limit` bytes of `part`, fewer when it is shorter; nullopt when it cannot be read.
std::optional<std::string> Head(const http::FilePart& part, size_t limit) {
  auto reader = part.Open();
  std::string head(std::min(limit, part.size()), '\0');
  size_t got = 0;
  while (got < head.size()) {
    auto n = reader->Read(head.data() + got, head.size() - got);
    if (!n.ok()) return std::nullopt;
    if (*n == 0) break;
    got += *n;
  }
  head.resize(got);
  return head;
}

// Writes the whole of `part` to `path`. Fails with the system's reason.
util::Status CopyPart(const http::FilePart& part, const std::filesystem::path& path) {
  std::ofstream out(path, std::ios::binary);
  auto reader = part.Open();
  std::string buffer(1 << 16, '\0');
  while (out) {
    auto n = reader->Read(buffer.data(), buffer.size());
    if (!n.ok()) return n.error();
    if (*n == 0) break;
    out.write(buffer.data(), static_cast<std::streamsize>(*n));
  }
  out.close();
  if (!out) return util::Error(fmt::format("cannot copy the upload to {}", path.string()));
  return util::Ok();
}

// Gives the unnamed temporary file `fd` the name `path`: the way to name a file opened with
// O_TMPFILE. False when the system refuses (a spool file made by another means, another file
// system): the part is copied instead.
bool LinkSpooledPart(int fd, const std::filesystem::path& path) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// True when the first JSON value of `head` is a FeatureCollection. The GeoJSON reader reads one
// and never looks past it, so a file that goes on after it stays the GeoJSON reader's.
bool StartsWithFeatureCollection(std::string_view head) {
  if (head.starts_with("\xEF\xBB\xBF")) head.remove_prefix(3);
  json::Reader reader(head);
  auto first = reader.Decode();
  if (!first.ok() || first->kind() != json::Value::Kind::kMap) return false;
  auto type = first->as_map().find("type");
  return type != first->as_map().end() && type->second == json::Value("FeatureCollection");
}

}  // namespace

formats::Format RecognisePart(const http::FilePart& part) {
  auto head = Head(part, formats::kHeadBytes);
  if (!head) return formats::Format::kUnknown;
  formats::Format format = formats::RecogniseContent(*head);
  if (format == formats::Format::kGeoJSONSeq && StartsWithFeatureCollection(*head)) {
    return formats::Format::kGeoJSON;
  }
  return format;
}

std::string_view FormatLabel(formats::Format format) {
  using enum formats::Format;
  switch (format) {
    case kGeoJSON:
      return "geojson";
    case kGeoJSONSeq:
      return "geojsonseq";
    case kGeoPackage:
      return "geopackage";
    case kFlatGeobuf:
      return "flatgeobuf";
    case kShapefile:
      return "shapefile";
    case kZip:
      return "zip";
    case kKML:
      return "kml";
    case kGML:
      return "gml";
    case kGPX:
      return "gpx";
    case kCSV:
      return "csv";
    case kFileGeodatabase:
      return "filegdb";
    case kUnknown:
      break;
  }
  return "unknown";
}

util::Result<UploadedFile> UploadedFile::Open(const http::FilePart& part, std::string source_layer,
                                              int64_t layer_srid, const FileUploadLimits& limits) {
  formats::OpenOptions options;
  options.source_layer = std::move(source_layer);
  // No EPSG code is that large: such a value fails as an unknown reference would.
  options.layer_srid = static_cast<int>(std::min<int64_t>(layer_srid, INT32_MAX));
  options.zip_limits.max_unzipped_bytes = limits.max_unzipped_bytes;
  if (!limits.temp_root.empty()) options.temp_root = limits.temp_root;

  UploadedFile file;
  auto folder = formats::TempFolder::Create(options.temp_root);
  if (!folder) return folder.error();
  file.folder_.emplace(std::move(*folder));
  const std::filesystem::path path = file.folder_->path() / "part";
  // A part on disk is given a name in the folder, not copied. Some drivers (SQLite's) resolve a
  // symbolic link to the file, so it must be a real name, not /proc/self/fd/N.
  if (!part.on_disk() || !LinkSpooledPart(part.descriptor(), path)) {
    if (auto st = CopyPart(part, path); !st) return st.error();
  }
  options.temp_root = file.folder_->path();
  auto source = formats::FileSource::Open(path, options);
  if (!source) return source.error();
  file.source_ = std::move(*source);
  return file;
}

}  // namespace geodock::handler
