// The properties of one GDAL feature as a JSON object text, with field types mapped as a GeoJSON
// export maps them. Called by the file source for each feature it reads.
#pragma once

#include <string>

namespace geodock::formats {

// `ogr_feature` is an OGRFeatureH (GDAL's handles are untyped pointers outside its headers).
// Fields in definition order; unset fields absent, null fields null; integers and reals as
// numbers (reals in their shortest exact form, a float32 field as the float it holds, NaN and
// infinities null), boolean subtypes true/false, text of the JSON subtype or that holds an object
// or array as that JSON when it is valid (as a GeoJSON export writes it), dates and times as ISO
// 8601 text, lists as arrays, binary as base64 text.
std::string PropertiesJSON(void* ogr_feature);

}  // namespace geodock::formats
