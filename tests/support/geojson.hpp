// GeoJSON texts for tests: the one builder each for points, features and collections, and the
// numbered point features that the larger uploads are made of. Used by the store and end-to-end
// tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace geodock::test {

// {"type":"Point","coordinates":[x,y]}
std::string Point(int x, int y = 0);

// A feature with `geometry` (JSON text), then `properties` (JSON text; no member when empty),
// then the `extra` members (a member list such as "\"id\":7"; none when empty).
std::string Feature(std::string_view geometry, std::string_view properties = "",
                    std::string_view extra = "");

// A FeatureCollection of the given feature texts, in order.
std::string FeatureCollection(const std::vector<std::string>& features);

// `n` point features; feature i has the properties {"key":"<tag>-<i>","seq":i} followed by
// `extra` (a member list such as "\"c1\":true", or empty).
std::vector<std::string> TaggedFeatures(int n, std::string_view tag, std::string_view extra = "");

}  // namespace geodock::test
