// Reads a GeoJSON sequence (RS-separated as RFC 8142 has it, or one feature per line) with the
// JSON reader GeoJSON uploads use, so ids, geometry and properties come through exactly as in a
// GeoJSON upload. Called by the file source for files recognised as kGeoJSONSeq.
#pragma once

#include <filesystem>

#include "feature/stream.hpp"
#include "util/result.hpp"

namespace geodock::formats {

// Hands each feature of the sequence in `file` to `cb`, holding one at a time. Errors:
// "GeoJSON sequence: feature <n>: <the reader's or the decoder's message>",
// "GeoJSON sequence: feature <n>: expected Feature, got <type>", a read failure, or `cb`'s error
// unchanged.
util::Status ForEachSequenceFeature(const std::filesystem::path& file,
                                    const feature::FeatureCallback& cb);

}  // namespace geodock::formats
