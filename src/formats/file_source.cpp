/*
 * Opens an uploaded file of a recognised format and yields its features one by one as Feature
 * values. Open makes a temporary folder, has Locate recognise the content and link or unpack it
 * there, then opens the dataset with one GDAL driver, picks a layer and settles its spatial
 * reference. A GeoJSON sequence leaves this path early and is read by ForEachSequenceFeature
 * instead. ForEach then walks the chosen layer, transforming geometries where Open prepared a
 * transformation. What the two share lives in State, whose folder must outlast the dataset opened
 * from it.
 */
#include "formats/file_source.hpp"

#include <fmt/format.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <type_traits>
#include <vector>

#include "feature/quote.hpp"
#include "formats/gdal_scope.hpp"
#include "formats/geojson_seq.hpp"
#include "formats/geometry_json.hpp"
#include "formats/properties_json.hpp"
#include "formats/temp_folder.hpp"
#include "formats/zip_unpack.hpp"

namespace geodock::formats {
namespace {

struct DatasetClose {
  void operator()(void* ds) const { GDALClose(ds); }
};
using Dataset = std::unique_ptr<void, DatasetClose>;
struct SrsRelease {
  void operator()(OGRSpatialReferenceH srs) const { OSRRelease(srs); }
};
using Srs = std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, SrsRelease>;
struct TransformDestroy {
  void operator()(OGRCoordinateTransformationH ct) const { OCTDestroyCoordinateTransformation(ct); }
};
using Transform =
    std::unique_ptr<std::remove_pointer_t<OGRCoordinateTransformationH>, TransformDestroy>;
struct FeatureDestroy {
  void operator()(OGRFeatureH f) const { OGR_F_Destroy(f); }
};
using OgrFeature = std::unique_ptr<std::remove_pointer_t<OGRFeatureH>, FeatureDestroy>;

// The one driver each format is opened with: nothing else is ever tried.
const char* DriverName(Format format) {
  switch (format) {
    case Format::kGeoPackage:
      return "GPKG";
    case Format::kFlatGeobuf:
      return "FlatGeobuf";
    case Format::kShapefile:
      return "ESRI Shapefile";
    case Format::kKML:
      return "KML";  // the expat reader: it never follows a NetworkLink
    case Format::kGML:
      return "GML";
    case Format::kGPX:
      return "GPX";
    case Format::kCSV:
      return "CSV";
    case Format::kFileGeodatabase:
      return "OpenFileGDB";
    // Zip, GeoJSON, GeoJSON sequence and unknown content have no driver; Readable relies on this
    // null.
    default:
      return nullptr;
  }
}

// The name the upload is linked under: some drivers go by the extension.
const char* Extension(Format format) {
  switch (format) {
    case Format::kGeoPackage:
      return ".gpkg";
    case Format::kFlatGeobuf:
      return ".fgb";
    case Format::kKML:
      return ".kml";
    case Format::kGML:
      return ".gml";
    case Format::kGPX:
      return ".gpx";
    case Format::kCSV:
      return ".csv";
    case Format::kGeoJSONSeq:
      return ".geojsonl";
    default:
      return "";
  }
}

// A GeoJSON sequence is read by our own reader, everything else through its driver.
bool Readable(Format format) {
  return format == Format::kGeoJSONSeq || DriverName(format) != nullptr;
}

// The list ends in a null pointer because GDALOpenEx takes it as a C string list. For CSV the
// names say which columns may hold the geometry, and KEEP_GEOM_COLUMNS=NO keeps those columns out
// of the properties. For GML the options stop the driver from fetching a remote schema and from
// writing a .gfs file beside the input.
std::vector<const char*> OpenOptionsFor(Format format) {
  switch (format) {
    case Format::kCSV:
      return {"GEOM_POSSIBLE_NAMES=wkt,geometry,geom,the_geom",
              "X_POSSIBLE_NAMES=x,lon,lng,long,longitude", "Y_POSSIBLE_NAMES=y,lat,latitude",
              "KEEP_GEOM_COLUMNS=NO", nullptr};
    case Format::kGML:
      return {"DOWNLOAD_SCHEMA=NO", "WRITE_GFS=NO", nullptr};
    default:
      return {nullptr};
  }
}

util::Result<std::string> ReadHead(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return util::Error(fmt::format("cannot read the upload {}", file.string()));
  std::string head(kHeadBytes, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A file shorter than kHeadBytes leaves the read incomplete, so the length comes from gcount; an
  // empty file gives an empty head.
  head.resize(static_cast<size_t>(in.gcount()));
  return head;
}

util::Result<std::filesystem::path> LinkInto(const std::filesystem::path& folder,
                                             const std::filesystem::path& file, Format format) {
  std::filesystem::path link = folder / (std::string("upload") + Extension(format));
  std::error_code ec;
  // The target is made absolute because a relative one would be resolved against the link's
  // folder, not the working directory.
  std::filesystem::create_symlink(std::filesystem::absolute(file, ec), link, ec);
  if (ec) return util::Error(fmt::format("cannot link the upload: {}", ec.message()));
  return link;
}

struct Located {
  Format format;
  std::filesystem::path path;
};

// Finds the file to open for `file` in `folder`: a link to it, or what its zip holds unpacked.
util::Result<Located> Locate(const std::filesystem::path& file, const std::filesystem::path& folder,
                             const OpenOptions& options) {
  auto head = ReadHead(file);
  if (!head) return head.error();
  Format format = RecogniseContent(*head);
  if (format == Format::kShapefile) {
    return util::Error(
        "Shapefile: a .shp cannot be read without its .shx and .dbf: upload the "
        "set as one .zip");
  }
  if (format != Format::kZip) {
    if (!Readable(format)) return util::Error("unsupported file format");
    auto link = LinkInto(folder, file, format);
    if (!link) return link.error();
    return Located{format, *link};
  }

  // kUnknown has no extension, so the archive is linked as "upload" and leaves a name such as
  // "upload.gpkg" free for the file found inside.
  auto zip = LinkInto(folder, file, Format::kUnknown);
  if (!zip) return zip.error();
  std::filesystem::path content_folder = folder / "content";
  auto content = UnpackZip(*zip, content_folder, options.zip_limits);
  if (!content) return content.error();
  std::filesystem::path main = content_folder / content->main;
  switch (content->kind) {
    // Opened where it was unpacked, not through a link, because the driver looks for the .shx and
    // .dbf next to the .shp.
    case ZipContent::Kind::kShapefile:
      return Located{Format::kShapefile, main};
    case ZipContent::Kind::kFileGeodatabase:
      // The geodatabase is a folder, and content->main names a file in it, so the parent is what
      // gets opened.
      return Located{Format::kFileGeodatabase, main.parent_path()};
    case ZipContent::Kind::kSingleFile:
      break;
  }
  auto inner_head = ReadHead(main);
  if (!inner_head) return inner_head.error();
  Format inner = RecogniseContent(*inner_head);
  if (inner == Format::kZip)
    return util::Error("zip: holds another zip: nested archives are not read");
  if (inner == Format::kGeoJSON) return util::Error("zip: holds GeoJSON: upload it unzipped");
  if (!Readable(inner) || inner == Format::kShapefile) {
    return util::Error(
        fmt::format("zip: {} is of an unsupported file format", feature::QuoteText(content->main)));
  }
  auto link = LinkInto(folder, main, inner);
  if (!link) return link.error();
  return Located{inner, *link};
}

std::string LayerList(const std::vector<OGRLayerH>& layers) {
  std::string list;
  for (OGRLayerH layer : layers) {
    if (!list.empty()) list += ", ";
    list += feature::QuoteText(OGR_L_GetName(layer));
  }
  return list;
}

// The layer named by `wanted`, or the only one (an empty layer beside one with features does not
// count: a GPX file always has five).
util::Result<OGRLayerH> ChooseLayer(GDALDatasetH ds, const std::string& wanted, Format format) {
  std::vector<OGRLayerH> layers;
  for (int i = 0; i < GDALDatasetGetLayerCount(ds); ++i)
    layers.push_back(GDALDatasetGetLayer(ds, i));
  if (!wanted.empty()) {
    for (OGRLayerH layer : layers) {
      // Compared byte for byte, and the first match wins; a requested layer is returned even when
      // it has no features.
      if (wanted == OGR_L_GetName(layer)) return layer;
    }
    return util::Error(fmt::format("{}: no layer {} (layers: {})", FormatName(format),
                                   feature::QuoteText(wanted), LayerList(layers)));
  }
  if (layers.empty())
    return util::Error(fmt::format("{}: the file has no layer", FormatName(format)));
  if (layers.size() == 1) return layers[0];
  std::vector<OGRLayerH> filled;
  for (OGRLayerH layer : layers) {
    // TRUE makes the driver count even if that means reading the whole layer. In a GPX file with
    // only waypoints, one of the five layers has a non-zero count and is chosen; if all are empty
    // or two are filled, the error below asks for a name.
    if (OGR_L_GetFeatureCount(layer, TRUE) != 0) filled.push_back(layer);
  }
  if (filled.size() == 1) return filled[0];
  return util::Error(
      fmt::format("{}: the file has several layers: choose one with sourceLayer ({})",
                  FormatName(format), LayerList(layers)));
}

}  // namespace

// Members are destroyed in reverse order, so the transformation goes first, then the dataset is
// closed, and the folder object goes last. The layer is a plain handle owned by the dataset and is
// valid only while that is open.
struct FileSource::State {
  explicit State(TempFolder f) : folder(std::move(f)) {}
  TempFolder folder;
  Format format = Format::kUnknown;
  Dataset dataset;
  OGRLayerH layer = nullptr;
  std::string layer_name;
  std::optional<int> srid;
  Transform transform;
  bool stable_ids = false;
  // A GeoJSON sequence is read with the JSON reader, not through GDAL.
  std::filesystem::path sequence;
};

namespace {

struct SpatialReference {
  std::optional<int> srid;
  Transform transform;  // for a reference without an EPSG code
};

// Three outcomes: a layer without a reference gives neither srid nor transform; one identified as
// EPSG gives its own code and no transform, leaving coordinates as they are; any other gives a
// transform to layer_srid, which is then also the srid reported.
util::Result<SpatialReference> ResolveSpatialReference(OGRLayerH layer, Format format,
                                                       int layer_srid, GdalScope& gdal) {
  SpatialReference result;
  OGRSpatialReferenceH file_srs = OGR_L_GetSpatialRef(layer);
  if (file_srs == nullptr) return result;
  // Works on a clone because the layer's reference belongs to the dataset, and both the
  // identification and the axis mapping below modify it.
  Srs source(OSRClone(file_srs));
  OSRAutoIdentifyEPSG(source.get());
  // The null key asks for the authority of the whole reference, not of a part such as its datum.
  // If the identification found nothing, both may be null, and the transform is used.
  const char* authority = OSRGetAuthorityName(source.get(), nullptr);
  const char* code = OSRGetAuthorityCode(source.get(), nullptr);
  if (authority != nullptr && code != nullptr && std::string_view(authority) == "EPSG") {
    result.srid = std::atoi(code);
    return result;
  }
  Srs target(OSRNewSpatialReference(nullptr));
  if (OSRImportFromEPSG(target.get(), layer_srid) != OGRERR_NONE) {
    return util::Error(fmt::format("{}: EPSG:{} is not a known spatial reference",
                                   FormatName(format), layer_srid));
  }
  // Coordinates stay in the x/y order the file stores and GeoJSON uses.
  OSRSetAxisMappingStrategy(source.get(), OAMS_TRADITIONAL_GIS_ORDER);
  OSRSetAxisMappingStrategy(target.get(), OAMS_TRADITIONAL_GIS_ORDER);
  result.transform.reset(OCTNewCoordinateTransformation(source.get(), target.get()));
  if (!result.transform) {
    return util::Error(fmt::format("{}: the spatial reference cannot be transformed to EPSG:{}: {}",
                                   FormatName(format), layer_srid, gdal.last_failure()));
  }
  result.srid = layer_srid;
  return result;
}

}  // namespace

util::Result<std::unique_ptr<FileSource>> FileSource::Open(const std::filesystem::path& file,
                                                           const OpenOptions& options) {
  auto folder = TempFolder::Create(options.temp_root);
  if (!folder) return folder.error();
  auto state = std::make_unique<State>(std::move(*folder));
  auto located = Locate(file, state->folder.path(), options);
  if (!located) return located.error();
  state->format = located->format;
  // A sequence needs no dataset: layer stays null, layer_name empty and srid unset, and the
  // non-empty path is what ForEach tests.
  if (state->format == Format::kGeoJSONSeq) {
    state->sequence = located->path;
    return std::unique_ptr<FileSource>(new FileSource(std::move(state)));
  }

  GdalScope gdal;
  const char* drivers[] = {DriverName(state->format), nullptr};
  std::vector<const char*> open_options = OpenOptionsFor(state->format);
  state->dataset.reset(GDALOpenEx(located->path.c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers,
                                  open_options.data(), nullptr));
  if (!state->dataset) {
    std::string reason = gdal.last_failure().empty() ? "not a readable file" : gdal.last_failure();
    return util::Error(fmt::format("{}: {}", FormatName(state->format), reason));
  }
  // A dataset can open and still hold no layers because of a failure; the recorded reason then
  // says more than ChooseLayer's "the file has no layer".
  if (GDALDatasetGetLayerCount(state->dataset.get()) == 0 && !gdal.last_failure().empty()) {
    return util::Error(fmt::format("{}: {}", FormatName(state->format), gdal.last_failure()));
  }
  auto layer = ChooseLayer(state->dataset.get(), options.source_layer, state->format);
  if (!layer) return layer.error();
  state->layer = *layer;
  state->layer_name = OGR_L_GetName(state->layer);
  OGRFeatureDefnH definition = OGR_L_GetLayerDefn(state->layer);
  if (state->format == Format::kCSV && OGR_FD_GetGeomFieldCount(definition) == 0) {
    return util::Error(
        "CSV: no geometry column: name one WKT (or geometry), or give X and Y "
        "(lon and lat) columns");
  }
  const char* fid_column = OGR_L_GetFIDColumn(state->layer);
  // Without a named FID column the FID may be just a reading position, so ForEach passes it on as
  // the feature id only when the layer has such a column.
  state->stable_ids = fid_column != nullptr && fid_column[0] != '\0';
  auto reference = ResolveSpatialReference(state->layer, state->format, options.layer_srid, gdal);
  if (!reference) return reference.error();
  state->srid = reference->srid;
  state->transform = std::move(reference->transform);
  return std::unique_ptr<FileSource>(new FileSource(std::move(state)));
}

FileSource::FileSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
FileSource::~FileSource() = default;

Format FileSource::format() const { return state_->format; }
const std::string& FileSource::layer_name() const { return state_->layer_name; }
std::optional<int> FileSource::srid() const { return state_->srid; }

util::Status FileSource::ForEach(const feature::FeatureCallback& cb) {
  if (!state_->sequence.empty()) return ForEachSequenceFeature(state_->sequence, cb);
  GdalScope gdal;
  // Rewinds the layer, whose read position is kept between calls, so each ForEach starts at the
  // first feature.
  OGR_L_ResetReading(state_->layer);
  for (uint64_t n = 1;; ++n) {
    OgrFeature f(OGR_L_GetNextFeature(state_->layer));
    // A null feature means either the end or a failed read, so the failure is checked first;
    // otherwise a damaged file would look like a shorter one. n counts from 1 and serves only the
    // messages.
    if (!gdal.last_failure().empty()) {
      return util::Error(
          fmt::format("{}: feature {}: {}", FormatName(state_->format), n, gdal.last_failure()));
    }
    if (!f) return util::Ok();

    feature::Feature out;
    out.type = "Feature";
    if (state_->stable_ids) out.id = json::Value(static_cast<int64_t>(OGR_F_GetFID(f.get())));
    // The geometry still belongs to f, so it is transformed in place and must be turned into JSON
    // before f is destroyed at the end of the iteration.
    OGRGeometryH geometry = OGR_F_GetGeometryRef(f.get());
    if (geometry == nullptr) {
      out.geometry = "null";
    } else {
      if (state_->transform && OGR_G_Transform(geometry, state_->transform.get()) != OGRERR_NONE) {
        return util::Error(fmt::format("{}: feature {}: cannot transform its geometry: {}",
                                       FormatName(state_->format), n, gdal.last_failure()));
      }
      out.geometry = GeometryJSON(geometry);
    }
    out.properties = PropertiesJSON(f.get());
    if (auto s = cb(std::move(out)); !s) return s;
  }
}

}  // namespace geodock::formats
