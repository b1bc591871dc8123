// The web console's routes: its built-in assets under /console/ and the redirect from /console.
// buildRouter registers both for GET and HEAD.
#pragma once

#include <span>

#include "handler/console_assets.hpp"
#include "util/http_types.hpp"

namespace geodock::handler {

// /console: 301 to "console/", relative so that a path prefix added by a proxy stays.
util::Handler ConsoleRedirect();

// /console/ (index.html), /console/{asset} and /console/{folder}/{asset}: the asset of that path
// with its Content-Type, an ETag (If-None-Match answers 304), "Cache-Control: no-cache" (the
// names carry no version, so a browser asks again and usually gets the 304) and a
// Content-Security-Policy that lets the page load and connect to this origin only. An unknown
// path answers the service's plain 404. `assets` must outlive the handler.
util::Handler ConsoleAssets(std::span<const ConsoleAsset> assets);

}  // namespace geodock::handler
