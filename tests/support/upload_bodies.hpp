// The bodies of upload requests as clients send them: the JSON body and the multipart form with
// the file part. Used by the store and end-to-end tests.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/http_client.hpp"

namespace geodock::test {

// The boundary of every form MultipartBody builds.
inline const std::string kBoundary = "geodockBoundary42";

// Plain form fields: name and value, in order.
using FormValues = std::vector<std::pair<std::string, std::string>>;

// {"idField":"<id_field>","geojson":<collection>}, without the idField member when it is empty.
std::string JSONBody(std::string_view collection, std::string_view id_field = "");

// A multipart form: the `values` as plain fields, in order, then `file` as a GeoJSON file part
// named `file_field`.
std::string MultipartBody(std::string_view file, const FormValues& values = {},
                          std::string_view file_field = "file");

// The Content-Type of the forms MultipartBody builds.
Headers MultipartHeaders();

}  // namespace geodock::test
