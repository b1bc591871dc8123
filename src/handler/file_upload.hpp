// Files other than GeoJSON in a multipart upload: the file part's format recognised from its
// content, and the part opened as a formats::FileSource. Called by the collection upload handler,
// which writes the source's features with the store's streamed driver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "formats/file_source.hpp"
#include "formats/format.hpp"
#include "formats/temp_folder.hpp"
#include "http/file_spool.hpp"
#include "util/result.hpp"

namespace geodock::handler {

// What the uploads of files other than GeoJSON may use.
struct FileUploadLimits {
  // MAX_UNZIPPED_BYTES: what a zip may unpack to, all its entries together.
  uint64_t max_unzipped_bytes = formats::ZipLimits{}.max_unzipped_bytes;
  // Where each upload's private folder is made; empty: the system's temporary folder.
  std::filesystem::path temp_root;
};

// The format of `part` from its first bytes (formats::RecogniseContent), except that a
// FeatureCollection followed by more JSON is kGeoJSON, as it always was. A part that cannot be
// read is kUnknown: the GeoJSON reader then reports why.
formats::Format RecognisePart(const http::FilePart& part);

// The label of `format` in the upload metrics: "geojson", "geopackage", "shapefile", ...
std::string_view FormatLabel(formats::Format format);

// An uploaded file opened for reading: the source, and the private folder where the part has a
// name (a part held in memory is written there; one on disk is linked there, not copied).
class UploadedFile {
 public:
  // Opens `part` (which outlives the file) with `source_layer` and `layer_srid` as
  // formats::OpenOptions takes them. Errors: FileSource::Open's, unchanged, or the system's
  // reason when the part cannot be given a name in the private folder.
  static util::Result<UploadedFile> Open(const http::FilePart& part, std::string source_layer,
                                         int64_t layer_srid, const FileUploadLimits& limits);

  formats::FileSource& source() { return *source_; }

 private:
  UploadedFile() = default;
  // Declared first: removed after the source, whose own folder lies inside it.
  std::optional<formats::TempFolder> folder_;
  std::unique_ptr<formats::FileSource> source_;
};

}  // namespace geodock::handler
