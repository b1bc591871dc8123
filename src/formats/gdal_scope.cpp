#include "formats/gdal_scope.hpp"

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>

#include <mutex>

namespace geodock::formats {
namespace {

// Options GDAL 3.6 honours that keep a read inside the uploaded files.
constexpr std::pair<const char*, const char*> kOptions[] = {
    // /vsicurl/ and every driver built on it treat a name as existing only when it ends in one of
    // these extensions: none ever does, so no request is sent.
    {"CPL_VSIL_CURL_ALLOWED_EXTENSIONS", ".geodock-never-fetched"},
    {"GDAL_HTTP_TIMEOUT", "1"},
    // GML: no schema download, no xlink:href resolution.
    {"GML_DOWNLOAD_WFS_SCHEMA", "NO"},
    {"GML_SKIP_RESOLVE_ELEMS", "ALL"},
    // GeoPackage (SQLite): no VirtualOGR tables, which can open any other data source, and no
    // extensions loaded.
    {"OGR_SQLITE_LIST_VIRTUAL_OGR", "NO"},
    {"OGR_SQLITE_LOAD_EXTENSIONS", ""},
    // Nothing is written beside the files read.
    {"GML_SAVE_RESOLVED_TO", ""},
};

void CPL_STDCALL CaptureError(CPLErr level, CPLErrorNum, const char* message) {
  auto* scope = static_cast<GdalScope*>(CPLGetErrorHandlerUserData());
  if (scope != nullptr) scope->Report(level >= CE_Failure, message);
}

}  // namespace

GdalScope::GdalScope() {
  static std::once_flag registered;
  std::call_once(registered, [] { GDALAllRegister(); });
  for (const auto& [key, value] : kOptions) {
    const char* previous = CPLGetThreadLocalConfigOption(key, nullptr);
    saved_.emplace_back(key,
                        previous == nullptr ? std::nullopt : std::optional<std::string>(previous));
    CPLSetThreadLocalConfigOption(key, value);
  }
  CPLPushErrorHandlerEx(CaptureError, this);
}

GdalScope::~GdalScope() {
  CPLPopErrorHandler();
  for (const auto& [key, value] : saved_) {
    CPLSetThreadLocalConfigOption(key.c_str(), value ? value->c_str() : nullptr);
  }
}

void GdalScope::Report(bool failure, const char* message) {
  if (failure && message != nullptr) last_failure_ = message;
}

}  // namespace geodock::formats
