// The web console's files as built into the binary: a table generated at build time from console/
// (library geodock_console_assets). buildRouter hands it to the console handler.
#pragma once

#include <span>
#include <string_view>

namespace geodock::handler {

struct ConsoleAsset {
  std::string_view path;          // below /console/, e.g. "index.html", "images/layers.png"
  std::string_view content_type;  // e.g. "text/javascript; charset=utf-8"
  std::string_view etag;          // quoted, e.g. "\"3f2a…\"": changes with the bytes
  std::string_view bytes;
};

// Every asset of the console, index.html among them. The table lives for the whole process.
std::span<const ConsoleAsset> BuiltInConsoleAssets();

}  // namespace geodock::handler
