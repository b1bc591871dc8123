// Url: an absolute http(s) URL parsed as a whole before a GeoServer request is sent, and the
// percent-encoding of path segments. Used by the GeoServer client and its HTTP transport.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/result.hpp"

struct Curl_URL;  // the URL handle of the HTTP library, kept out of this header

namespace geodock::geoserver {

class Url {
 public:
  // Parses `text` as one URL. Blanks and non-ASCII bytes are percent-encoded, "." and ".."
  // segments are kept as written. Fails with "invalid URL: <reason>"; the text itself stays out
  // of the message because it may hold credentials.
  static util::Result<Url> Parse(std::string_view text);

  Url(Url&&) noexcept;
  Url& operator=(Url&&) noexcept;
  ~Url();

  // Sets query parameter `key` to the single value `value` and rewrites the whole query with its
  // keys sorted and every key and value form-encoded (a blank becomes "+"). Existing pairs
  // that are not validly percent-encoded are dropped.
  util::Status SetQueryParam(std::string_view key, std::string_view value);

  // The URL for messages, without userinfo (a user name may itself be a token).
  std::string Redacted() const;

  // The library handle, owned by this Url.
  Curl_URL* handle() const { return handle_.get(); }

 private:
  struct Free {
    void operator()(Curl_URL* handle) const;
  };
  explicit Url(std::unique_ptr<Curl_URL, Free> handle);

  std::unique_ptr<Curl_URL, Free> handle_;
};

// One path segment percent-encoded: ASCII letters, digits and - _ . ~ $ & + : = @ are kept,
// every other byte becomes "%" and two upper-case hexadecimal digits (a blank is "%20").
std::string EscapePathSegment(std::string_view text);

}  // namespace geodock::geoserver
