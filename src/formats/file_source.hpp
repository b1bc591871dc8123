// Reads an uploaded file of a format other than GeoJSON through GDAL, one feature at a time, into
// the feature model the store takes (feature::Feature). The upload route opens one per file part
// that RecogniseContent did not find to be GeoJSON.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "feature/stream.hpp"
#include "formats/format.hpp"
#include "formats/zip_directory.hpp"
#include "util/result.hpp"

namespace geodock::formats {

struct OpenOptions {
  // `sourceLayer`: the layer to read; empty takes the file's only layer.
  std::string source_layer;
  // The layer's SRID (the `srid` value or the default): features whose reference has no EPSG
  // code are transformed to it.
  int layer_srid = 4326;
  ZipLimits zip_limits;
  // Where the private folder of the upload is made.
  std::filesystem::path temp_root = std::filesystem::temp_directory_path();
};

class FileSource {
 public:
  // Opens `file` (left unchanged; it must stay readable while the source lives) after
  // recognising its format from its content. Only the one GDAL driver of that format is tried,
  // on a link to the file in a private folder, with network access and external references off;
  // a zip is checked and what it holds unpacked there.
  //
  // Errors: "<format>: ..." with GDAL's reason when the driver refuses the file;
  // "unsupported file format" for content outside the list (and GeoJSON, which has its own
  // reader); the zip checks' "zip: ..."; "shapefile: ..." for a lone .shp; for several layers
  // without `source_layer`, "<format>: the file has several layers: choose one with sourceLayer
  // (\"a\", \"b\")"; "<format>: no layer \"x\" (layers: ...)"; "CSV: no geometry column ...";
  // "<format>: the spatial reference cannot be transformed to EPSG:n: ...".
  static util::Result<std::unique_ptr<FileSource>> Open(const std::filesystem::path& file,
                                                        const OpenOptions& options);
  ~FileSource();
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // The format read: for a zip, the format of what it holds.
  Format format() const;
  const std::string& layer_name() const;
  // The SRID the features' coordinates are in: the file's EPSG code, `layer_srid` when they are
  // transformed, no value when the file has no spatial reference (read as GeoJSON without srid).
  std::optional<int> srid() const;

  // Hands each feature to `cb` in file order, holding one at a time. The id is the feature's FID
  // where the format has a stable one (a named FID column, as GeoPackage's primary key), else
  // absent; the geometry is GeoJSON text (null when the feature has none); the properties a JSON
  // object of the set fields. Stops at the first error: `cb`'s unchanged, or
  // "<format>: feature <n>: <GDAL's reason>" when reading fails.
  util::Status ForEach(const feature::FeatureCallback& cb);

 private:
  struct State;
  explicit FileSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace geodock::formats
