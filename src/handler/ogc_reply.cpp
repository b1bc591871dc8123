/*
 * Writes the JSON replies of the /ogc handlers and builds the links they contain. Success and
 * error replies both go out through Document; BadParameter, NotFound and ServerError reach it by
 * way of Exception, which gives errors one shape. Urls reads the origin from the request once, and
 * its methods extend one another from Api through Collection and Items to Item, escaping names and
 * ids as they are added. WithQuery and Link then complete an address.
 */
#include "handler/ogc_reply.hpp"

#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <ctime>

#include "handler/ogc_vocabulary.hpp"
#include "json/writer.hpp"

namespace geodock::handler::ogc {
namespace {

// What a path segment keeps unescaped: a layer name or feature id with "/" or "%" stays one
// segment that decodes back to itself.
constexpr auto kSegmentChars = boost::urls::unreserved_chars;
// What a query value keeps: "&", "=" and "+" are escaped; commas stay readable in a bbox.
constexpr auto kQueryChars = boost::urls::unreserved_chars + boost::urls::grammar::lut_chars(",:");

std::string Segment(std::string_view text) { return boost::urls::encode(text, kSegmentChars); }

// True for host, host:port, [v6] and [v6]:port made of the characters these may hold.
bool PlainHost(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return false;
  }
  return true;
}

void Exception(util::Reply& reply, int status, std::string_view code,
               std::string_view description) {
  Document(reply, status, kTypeJSON,
           json::Map{{"code", std::string(code)}, {"description", std::string(description)}});
}

}  // namespace

void Document(util::Reply& reply, int status, std::string_view media_type, const json::Value& doc) {
  // Headers go in before WriteHeader and the body after it; a header set later could miss the
  // reply.
  reply.headers().Set("Content-Type", std::string(media_type));
  reply.WriteHeader(status);
  std::string body = json::ToJSON(doc);
  body.push_back('\n');
  reply.Write(body);
}

void BadParameter(util::Reply& reply, std::string_view description) {
  Exception(reply, 400, kCodeInvalidParameter, description);
}

void NotFound(util::Reply& reply, std::string_view description) {
  Exception(reply, 404, kCodeNotFound, description);
}

void ServerError(util::Reply& reply, const util::Error& error) {
  Exception(reply, 500, kCodeServerError, error.message());
}

Urls::Urls(const util::Request& request) {
  std::string host = request.headers.Get("Host");
  // A missing Host, or one with other characters such as "/" or "@", leaves origin_ at its initial
  // value, so that such text does not get into the links.
  if (PlainHost(host)) origin_ = "http://" + host;
}

std::string Urls::Api(std::string_view rest) const {
  // `rest` is appended as it stands: it must start with "/" and have its variable parts escaped
  // already.
  return origin_ + std::string(kBasePath) + std::string(rest);
}

std::string Urls::Collection(std::string_view layer) const {
  return Api("/collections/") + Segment(layer);
}

std::string Urls::Items(std::string_view layer) const { return Collection(layer) + "/items"; }

std::string Urls::Item(std::string_view layer, std::string_view id) const {
  return Items(layer) + "/" + Segment(id);
}

std::string Urls::Schema(std::string_view layer) const { return Collection(layer) + "/schema"; }

// Expects a `url` without a query, since the first separator is "?" and the later ones "&". Blanks
// and "+" are escaped, so DecodeQuery reads back the same names and values. Without parameters the
// address is returned unchanged.
std::string WithQuery(std::string url, const std::vector<QueryParam>& params) {
  char sep = '?';
  for (const auto& p : params) {
    url += sep;
    url += boost::urls::encode(p.name, kQueryChars);
    url += '=';
    url += boost::urls::encode(p.value, kQueryChars);
    sep = '&';
  }
  return url;
}

json::Value Link(std::string href, std::string_view rel, std::string_view type,
                 std::string_view title) {
  json::Map link{{"href", std::move(href)}, {"rel", std::string(rel)}, {"type", std::string(type)}};
  // An empty title leaves the member out of the link altogether.
  if (!title.empty()) link.emplace("title", std::string(title));
  return link;
}

std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  // gmtime_r fills this local struct, whereas gmtime would share one buffer between requests
  // running at the same time.
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  // The text takes 20 characters and a closing zero, as in "2024-03-05T14:07:09Z". The "Z" is
  // written literally, which is right only because the time was broken down as UTC.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace geodock::handler::ogc
