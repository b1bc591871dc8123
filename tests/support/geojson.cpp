/*
 * Builds GeoJSON by joining text, without escaping or checking it: geometries, properties and
 * extra members go in verbatim, so callers must pass valid JSON.
 */
#include "support/geojson.hpp"

namespace geodock::test {

std::string Point(int x, int y) {
  return R"({"type":"Point","coordinates":[)" + std::to_string(x) + "," + std::to_string(y) + "]}";
}

std::string Feature(std::string_view geometry, std::string_view properties,
                    std::string_view extra) {
  std::string out = R"({"type":"Feature","geometry":)";
  out += geometry;
  if (!properties.empty()) {
    out += R"(,"properties":)";
    out += properties;
  }
  if (!extra.empty()) {
    out += ',';
    out += extra;
  }
  return out + "}";
}

std::string FeatureCollection(const std::vector<std::string>& features) {
  std::string out = R"({"type":"FeatureCollection","features":[)";
  for (size_t i = 0; i < features.size(); ++i) {
    if (i > 0) out += ',';
    out += features[i];
  }
  return out + "]}";
}

std::vector<std::string> TaggedFeatures(int n, std::string_view tag, std::string_view extra) {
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    // The object stays open so that extra members can follow; the closing brace is added in the
    // call to Feature.
    std::string properties = R"({"key":")" + std::string(tag) + "-" + std::to_string(i) +
                             R"(","seq":)" + std::to_string(i);
    if (!extra.empty()) properties += "," + std::string(extra);
    // The remainders keep x in -180..179 and y in -85..84 for any count. Feature 0 lies at (-180,
    // -85) and feature 360 at (-180, -65).
    out.push_back(Feature(Point(i % 360 - 180, i % 170 - 85), properties + "}"));
  }
  return out;
}

}  // namespace geodock::test
