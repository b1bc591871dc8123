/*
 * Joins the pieces of an upload request as plain text. Nothing is escaped or checked: names,
 * values and the collection go into the body exactly as given.
 */
#include "support/upload_bodies.hpp"

namespace geodock::test {

std::string JSONBody(std::string_view collection, std::string_view id_field) {
  std::string body = "{";
  if (!id_field.empty()) body += R"("idField":")" + std::string(id_field) + "\",";
  return body + R"("geojson":)" + std::string(collection) + "}";
}

std::string MultipartBody(std::string_view file, const FormValues& values,
                          std::string_view file_field) {
  std::string body;
  for (const auto& [name, value] : values) {
    body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  }
  body += "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
          std::string(file_field) +
          "\"; filename=\"up.geojson\"\r\nContent-Type: application/geo+json\r\n\r\n";
  body += file;
  // The line break before the closing boundary belongs to the delimiter, not to the file, so the
  // part's content is `file` byte for byte.
  return body + "\r\n--" + kBoundary + "--\r\n";
}

Headers MultipartHeaders() {
  return {{"Content-Type", "multipart/form-data; boundary=" + kBoundary}};
}

}  // namespace geodock::test
