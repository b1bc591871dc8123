/*
 * Keeps a list of routes, each pattern split into literal and parameter parts, and finds the one
 * for a request by walking the list in order. Serve and AnswersAtOnce both reduce the target with
 * RoutingPath and compare it through Match, so they must stay in step about which route wins.
 * Nothing here locks, so routes are to be added before requests are served from several threads.
 */
#include "http/mux.hpp"

#include <array>
#include <boost/url/encode.hpp>
#include <boost/url/grammar/lut_chars.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>

namespace geodock::http {
namespace {

constexpr std::array<std::string_view, 9> kKnownMethods = {
    "CONNECT", "DELETE", "GET", "HEAD", "OPTIONS", "PATCH", "POST", "PUT", "TRACE"};

// The comparison is case-sensitive: "get" is not a known method.
bool KnownMethod(std::string_view method) {
  for (auto m : kKnownMethods) {
    if (m == method) return true;
  }
  return false;
}

// Characters a path keeps unescaped: the unreserved set and the sub-delimiters a path allows.
constexpr auto kPathChars =
    boost::urls::unreserved_chars + boost::urls::grammar::lut_chars("$&+,/:;=@");

// "/layers/{layer}/features" becomes "/layers/", "{layer}" and "/features". The braces stay on, as
// Match tells parameters from literals by them. A pattern must close each "{" it opens.
std::vector<std::string> SplitPattern(std::string_view pattern) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < pattern.size()) {
    size_t open = pattern.find('{', i);
    if (open == std::string_view::npos) {
      parts.emplace_back(pattern.substr(i));
      break;
    }
    // Two adjacent parameters yield no empty literal between them; Match reads the first character
    // of each part and needs it to exist.
    if (open > i) parts.emplace_back(pattern.substr(i, open - i));
    size_t close = pattern.find('}', open);
    parts.emplace_back(pattern.substr(open, close - open + 1));
    i = close + 1;
  }
  return parts;
}

}  // namespace

std::string RoutingPath(std::string_view target) {
  // An absolute-form target ("http://host/path") routes by its path.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.substr(0, scheme.size()) == scheme) {
      size_t slash = target.find('/', scheme.size());
      // With no slash after the host the path is empty and becomes "/" below.
      target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
    }
  }
  std::string_view raw = target.substr(0, target.find('?'));
  if (raw.empty()) return "/";
  auto pct = boost::urls::make_pct_string_view(raw);
  // A malformed escape such as "%zz" is not rejected; the path is routed as it was sent.
  if (!pct) return std::string(raw);
  std::string decoded = pct->decode();
  std::string standard = boost::urls::encode(decoded, kPathChars);
  // "/a%20b" decodes to "/a b" and encodes back to the same text, so the decoded form is used.
  // "/a%2Fb" would encode back as "/a/b", so it stays raw, and the escaped slash does not split a
  // segment.
  return standard == raw ? decoded : std::string(raw);
}

void Mux::Handle(std::string method, std::string pattern, Handler handler, Thread thread) {
  // Split first, since the pattern is moved into the route below.
  std::vector<std::string> parts = SplitPattern(pattern);
  routes_.push_back(
      {std::move(method), std::move(pattern), std::move(parts), std::move(handler), thread});
}

bool Mux::AnswersAtOnce(std::string_view method, std::string_view target) const {
  const std::string path = RoutingPath(target);
  for (const auto& route : routes_) {
    if (route.method == method && Match(route, path, nullptr)) {
      return route.thread == Thread::kAtOnce;
    }
  }
  return false;
}

std::vector<Mux::RouteName> Mux::Routes() const {
  std::vector<RouteName> names;
  // The views stay valid when routes are added later, because appending to a deque does not move
  // its elements.
  for (const auto& route : routes_) names.push_back({route.method, route.pattern});
  return names;
}

// Walks the path once, without backtracking: a literal must match at pos, and a parameter takes
// everything up to the next "/" or the end. For "/layers/roads/features" pos goes 8, 13, 22, which
// is the path's length, so the route matches.
bool Mux::Match(const Route& route, std::string_view path, util::Request* request) {
  size_t pos = 0;
  for (size_t i = 0; i < route.parts.size(); ++i) {
    const std::string& part = route.parts[i];
    if (part.front() != '{') {
      if (path.substr(pos, part.size()) != part) return false;
      pos += part.size();
      continue;
    }
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    // An empty parameter matches only where a "/" follows it.
    if (end == pos && end == path.size()) return false;
    if (request) {
      request->params[part.substr(1, part.size() - 2)] = std::string(path.substr(pos, end - pos));
    }
    pos = end;
  }
  return pos == path.size();
}

void Mux::Serve(util::Request& request, util::Reply& reply) const {
  if (!KnownMethod(request.method)) {
    reply.WriteHeader(405);
    return;
  }
  std::string path = RoutingPath(request.target);
  std::vector<std::string> allowed;
  for (const auto& route : routes_) {
    // Tried without the request first, because a match that fails halfway would leave parameters
    // of the wrong route behind.
    if (!Match(route, path, nullptr)) continue;
    if (route.method == request.method) {
      Match(route, path, &request);
      request.route = route.pattern;
      route.handler(request, reply);
      return;
    }
    // The path fits but the method does not. The search goes on, since a later route may have the
    // right method. A GET route does not serve HEAD.
    allowed.push_back(route.method);
  }
  if (!allowed.empty()) {
    for (auto& m : allowed) reply.headers().Add("Allow", std::move(m));
    reply.WriteHeader(405);
    return;
  }
  NotFound(reply);
}

void NotFound(util::Reply& reply) {
  reply.headers().Set("Content-Type", "text/plain; charset=utf-8");
  // Tells browsers to keep to the declared type instead of guessing one from the content.
  reply.headers().Set("X-Content-Type-Options", "nosniff");
  reply.WriteHeader(404);
  reply.Write("404 page not found\n");
}

}  // namespace geodock::http
