// Unpacks the part of an uploaded zip that will be read (a Shapefile set, a .gdb folder or one
// file) into a private folder, after the central directory passed CheckZipEntries. Called by the
// file source.
#pragma once

#include <filesystem>

#include "formats/zip_directory.hpp"
#include "util/result.hpp"

namespace geodock::formats {

// Reads the central directory of `zip` with our own reader, checks it against `limits` and
// unpacks ZipContent::members below `folder`, counting the bytes actually unpacked against
// `limits.max_unzipped_bytes` (a directory may understate them). Returns what the zip holds.
// Fails with "zip: ..." on any refusal, or with the read or write failure.
util::Result<ZipContent> UnpackZip(const std::filesystem::path& zip,
                                   const std::filesystem::path& folder, const ZipLimits& limits);

}  // namespace geodock::formats
