/*
 * Answers console requests from a table of assets held in memory. The route's parameters become a
 * table path, a linear search finds its entry, and the client's If-None-Match decides between a
 * bare 304 and the full reply. Request paths are only compared with table entries and never reach
 * a file system.
 */
#include "handler/console.hpp"

#include <string>

#include "http/mux.hpp"

namespace geodock::handler {
namespace {

// Scripts, styles, images and connections from this origin only: no inline code, no other host.
constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; base-uri 'self'; form-action 'self'; frame-ancestors 'self'";

// The result points into the caller's table and is valid as long as that table is.
const ConsoleAsset* Find(std::span<const ConsoleAsset> assets, std::string_view path) {
  for (const auto& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

// True when the If-None-Match list names `etag` (or is "*").
bool Matches(std::string_view if_none_match, std::string_view etag) {
  while (!if_none_match.empty()) {
    size_t comma = if_none_match.find(',');
    // Each list element is cut at the comma and trimmed of blanks, but keeps its quotes, as the
    // table's tags have them too.
    std::string_view tag = if_none_match.substr(0, comma);
    while (!tag.empty() && tag.front() == ' ') tag.remove_prefix(1);
    while (!tag.empty() && tag.back() == ' ') tag.remove_suffix(1);
    if (tag == etag || tag == "*") return true;
    if (comma == std::string_view::npos) break;
    if_none_match.remove_prefix(comma + 1);
  }
  return false;
}

std::string AssetPath(const util::Request& request) {
  std::string asset = request.Param("asset");
  if (asset.empty()) return "index.html";
  std::string folder = request.Param("folder");
  // Folder "images" and asset "layers.png" give "images/layers.png", the form in which the table
  // holds its paths.
  return folder.empty() ? asset : folder + "/" + asset;
}

}  // namespace

util::Handler ConsoleRedirect() {
  return [](util::Request&, util::Reply& reply) {
    reply.headers().Set("Location", "console/");
    reply.WriteHeader(301);
  };
}

util::Handler ConsoleAssets(std::span<const ConsoleAsset> assets) {
  return [assets](util::Request& request, util::Reply& reply) {
    const ConsoleAsset* asset = Find(assets, AssetPath(request));
    if (!asset) return http::NotFound(reply);
    // These two headers are set before the comparison so that a 304 carries them as well as a 200.
    reply.headers().Set("Cache-Control", "no-cache");
    reply.headers().Set("ETag", std::string(asset->etag));
    if (Matches(request.headers.Get("If-None-Match"), asset->etag)) {
      reply.WriteHeader(304);
      return;
    }
    reply.headers().Set("Content-Type", std::string(asset->content_type));
    reply.headers().Set("X-Content-Type-Options", "nosniff");
    reply.headers().Set("Content-Security-Policy", std::string(kContentSecurityPolicy));
    reply.WriteHeader(200);
    reply.Write(asset->bytes);
  };
}

}  // namespace geodock::handler
