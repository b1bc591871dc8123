/*
 * Keeps one libcurl URL handle per Url and does each read and change through it. Parse lets
 * libcurl check the text and hands the handle to the new Url. SetQueryParam takes the query out,
 * rebuilds it from a sorted map and puts it back, and Redacted works on a duplicate so that the
 * original keeps its credentials. Boost.URL, not libcurl, encodes the query pairs and path
 * segments. A moved-from Url holds no handle until it is assigned again.
 */
#include "geoserver/url.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <map>
#include <vector>

namespace geodock::geoserver {
namespace {

namespace urls = boost::urls;

// Bytes a path segment keeps as they are.
constexpr urls::grammar::lut_chars kSegmentChars = urls::unreserved_chars + "$&+:=@";

// A text handed out by the library, freed once by the library's own function.
struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

// Reads `part` of `url` into `out` (null when the part is absent).
CURLUcode GetPart(CURLU* url, CURLUPart part, CurlText& out) {
  char* text = nullptr;
  CURLUcode rc = curl_url_get(url, part, &text, 0);
  // After a failed read `text` is null, so this also clears whatever `out` held before.
  out.reset(text);
  return rc;
}

util::Error UrlError(CURLUcode code) {
  return util::Error(fmt::format("invalid URL: {}", curl_url_strerror(code)));
}

std::string FormEncode(std::string_view text) {
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  // Only unreserved characters are kept, so "&", "=" and "+" inside a value cannot be taken for
  // separators or blanks: "a+b c" becomes "a%2Bb+c".
  return urls::encode(text, urls::unreserved_chars, opts);
}

// The pairs of a query text by key, values in order of appearance; "+" decodes to a blank.
std::map<std::string, std::vector<std::string>> ParseQuery(std::string_view query) {
  std::map<std::string, std::vector<std::string>> params;
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  while (!query.empty()) {
    // "a=1&&b" yields "a=1", an empty pair that is skipped, and "b", which has no "=" and so gets
    // an empty value. A rewritten query then spells it "b=".
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    size_t eq = pair.find('=');
    // The first "=" splits the pair, so "a=b=c" is key "a" with value "b=c".
    auto key = urls::make_pct_string_view(pair.substr(0, eq));
    auto value = urls::make_pct_string_view(eq == std::string_view::npos ? std::string_view()
                                                                         : pair.substr(eq + 1));
    if (!key || !value) continue;
    params[key->decode(opts)].push_back(value->decode(opts));
  }
  return params;
}

}  // namespace

void Url::Free::operator()(Curl_URL* handle) const { curl_url_cleanup(handle); }

Url::Url(std::unique_ptr<Curl_URL, Free> handle) : handle_(std::move(handle)) {}
Url::Url(Url&&) noexcept = default;
Url& Url::operator=(Url&&) noexcept = default;
Url::~Url() = default;

util::Result<Url> Url::Parse(std::string_view text) {
  std::unique_ptr<Curl_URL, Free> handle(curl_url());
  if (!handle) return UrlError(CURLUE_OUT_OF_MEMORY);
  // libcurl reads up to a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(),
                              CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_PATH_AS_IS);
  if (rc != CURLUE_OK) return UrlError(rc);
  return Url(std::move(handle));
}

util::Status Url::SetQueryParam(std::string_view key, std::string_view value) {
  CurlText query;
  CURLUcode rc = GetPart(handle_.get(), CURLUPART_QUERY, query);
  // Having no query is not a failure: `query` is then null and the map starts out empty.
  if (rc != CURLUE_OK && rc != CURLUE_NO_QUERY) return UrlError(rc);
  auto params = ParseQuery(query ? query.get() : "");
  // Replaces every earlier value of the key: setting "a" to "9" in "b=3&a=1&a=2" gives "a=9&b=3".
  params[std::string(key)] = {std::string(value)};
  std::string encoded;
  for (const auto& [name, values] : params) {
    for (const auto& v : values) {
      if (!encoded.empty()) encoded += '&';
      encoded += FormEncode(name) + "=" + FormEncode(v);
    }
  }
  // No encoding flag here, because the text is already encoded.
  rc = curl_url_set(handle_.get(), CURLUPART_QUERY, encoded.c_str(), 0);
  if (rc != CURLUE_OK) return UrlError(rc);
  return util::Ok();
}

std::string Url::Redacted() const {
  std::unique_ptr<Curl_URL, Free> copy(curl_url_dup(handle_.get()));
  CurlText text;
  if (!copy || curl_url_set(copy.get(), CURLUPART_USER, nullptr, 0) != CURLUE_OK ||
      curl_url_set(copy.get(), CURLUPART_PASSWORD, nullptr, 0) != CURLUE_OK ||
      GetPart(copy.get(), CURLUPART_URL, text) != CURLUE_OK) {
    // A placeholder rather than the unredacted text, so that a failed step cannot put credentials
    // into a message.
    return "(URL)";
  }
  return text.get();
}

// "/" is not among the kept bytes, so the text stays one segment: "a/b c" becomes "a%2Fb%20c".
std::string EscapePathSegment(std::string_view text) { return urls::encode(text, kSegmentChars); }

}  // namespace geodock::geoserver
