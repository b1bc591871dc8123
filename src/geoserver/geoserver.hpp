// The GeoServer REST client: publishes layer tables as feature types of one PostGIS data store,
// has their bounding boxes recalculated and deletes them again. Start-up builds one Client with
// NewClient; the layer and feature handlers call it after their database work has succeeded.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "geoserver/http_client.hpp"
#include "util/log.hpp"
#include "util/result.hpp"

namespace geodock::geoserver {

// The limit on each whole GeoServer request.
inline constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(20);

struct Config {
  std::string URL;  // base address: scheme, host, optional port and path prefix
  std::string Username;
  std::string Password;
  std::string Workspace;
  std::string Datastore;

  // True when all five settings are non-empty; white space counts as set.
  bool Enabled() const;
};

// Every operation returns success at once and sends nothing while the configuration is
// incomplete. Otherwise it sends its requests one after another on the calling thread, logs one
// line per answered request and returns the first failure. Requests never take a caller's
// context; only the request time limit bounds them. A failure to build the URL, to connect or to
// get an answer in time is returned without a log line. Safe for concurrent use.
class Client {
 public:
  // Logs to `log`, which must outlive the client.
  Client(Config cfg, util::Logger& log, std::chrono::milliseconds request_timeout);
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // POSTs a feature type for the table `layer_name` with spatial reference `srs` (e.g.
  // "EPSG:4326"). 200, 201, 409, and 500 whose body contains "already exists", count as
  // published: then the bounds are recalculated (its result ignored) and success returned.
  // Any other status: "geoserver publish failed: <status line>: <trimmed body>".
  util::Status PublishPostGISLayer(std::string_view layer_name, std::string_view srs) const;

  // Asks GeoServer to recompute the native and lat/lon bounding boxes of `layer_name`.
  // 200 and 201 succeed; any other status gives
  // "geoserver bbox recalculation failed: <status line>: <trimmed body>".
  util::Status RecalculateBounds(std::string_view layer_name) const;

  // Deletes the layer, then the feature type, of `layer_name`, both recursively. 200, 202 and
  // 404 count as deleted; any other status gives
  // "geoserver delete failed: <status line>: <trimmed body>" and the second request is not sent.
  util::Status DeleteLayer(std::string_view layer_name) const;

 private:
  // Sends one DELETE to `url` with recurse=true; `layer` names it in the log.
  util::Status doDelete(std::string_view url, std::string_view layer) const;
  // Sends one request with basic authentication; a non-empty `xml` goes as a text/xml body.
  util::Result<HttpReply> Send(std::string method, const Url& url, std::string xml) const;
  // `URL` without trailing slashes.
  std::string_view Base() const;

  Config cfg_;
  std::unique_ptr<HttpClient> hc_;
  util::Logger* log_;
};

// A client for `cfg` whose requests are each limited to `request_timeout`.
Client NewClient(Config cfg, util::Logger& log = util::StdLog(),
                 std::chrono::milliseconds request_timeout = kRequestTimeout);

}  // namespace geodock::geoserver
