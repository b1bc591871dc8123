// Service settings, read once from the environment at start-up, and the App record that
// start-up fills and hands to the router.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "handler/access.hpp"
#include "handler/ogc_tiles.hpp"
#include "util/result.hpp"

namespace geodock {

namespace pg {
class Pool;
}
namespace geoserver {
class Client;
}
namespace metrics {
class Registry;
}

// The database URL used when DATABASE_URL is unset. It names no password: libpq's environment
// (PGPASSWORD) and password file supply one.
inline constexpr const char* kDefaultDatabaseURL =
    "postgres://postgres@localhost:5432/gis?sslmode=disable";

// What an uploaded zip may unpack to when MAX_UNZIPPED_BYTES is unset: 4 GiB.
inline constexpr uint64_t kDefaultMaxUnzippedBytes = uint64_t{4} << 30;

struct Config {
  std::string HTTPAddr;
  std::string DatabaseURL;
  int64_t DefaultSRID = 0;
  // The bearer-token settings verbatim; nullopt when unset (a value set empty is kept, and
  // refused by loadAccess).
  std::optional<std::string> WriteToken;
  std::optional<std::string> WriteTokenFile;
  std::optional<std::string> ReadToken;
  std::optional<std::string> ReadTokenFile;
  // How long a stop lets requests in flight finish before cancelling them.
  std::chrono::seconds ShutdownTimeout{60};
  // A request header not whole this long after it began is dropped with its connection.
  std::chrono::seconds ReadHeaderTimeout{60};
  // A keep-alive connection waiting this long for its next request is closed.
  std::chrono::seconds IdleTimeout{120};
  // MAX_UNZIPPED_BYTES: what an uploaded zip may unpack to, all its entries together.
  uint64_t MaxUnzippedBytes = kDefaultMaxUnzippedBytes;
  // Where the /ogc reads go (READ_DATABASE_URL); empty: DATABASE_URL's pool serves them.
  std::string ReadDatabaseURL;
  // How long a write that lost its database waits for a primary before failing (FAILOVER_WAIT,
  // seconds; 0: not at all).
  std::chrono::seconds FailoverWait{30};
};

struct GeoServerConfig {
  std::string URL;
  std::string Username;
  std::string Password;
  std::string Workspace;
  std::string Datastore;

  // The GeoServer client for these five settings, passed in this order as its configuration;
  // it logs to the standard logger. Built even when settings are empty: it then does nothing.
  geoserver::Client Client() const;
};

// What the request handlers share; filled once before the router is built, read-only after.
struct App {
  pg::Pool* DB = nullptr;      // handlers reach it through store::Database, which the router makes
  pg::Pool* ReadDB = nullptr;  // the pool of the /ogc reads; null: DB serves them
  // How long a write that lost the database waits for a primary (store::FailoverSettings).
  std::chrono::seconds FailoverWait{30};
  int64_t SRID = 0;
  geoserver::Client* GS = nullptr;
  handler::Access Access;                // the default leaves every route open
  metrics::Registry* Metrics = nullptr;  // when set: /metrics, and requests and uploads counted
  uint64_t MaxUnzippedBytes = kDefaultMaxUnzippedBytes;  // for uploads of zipped files
  // Turns true once a graceful stop has begun (main sets it); null: the service never stops so.
  const std::atomic<bool>* Stopping = nullptr;
  handler::TileSettings Tiles;  // the tile cache's budget and the thinning of tiles
};

// The variable's value, or `fallback` when it is unset or empty. Taken verbatim. Inside
// namespace geodock this name hides the C library's one-argument getenv, so an accidental call
// of that does not compile; the C function is always called as std::getenv.
std::string getenv(const char* name, const std::string& fallback);
// The variable as a positive decimal number of ASCII digits (leading zeros allowed); `fallback`
// when it is unset, empty, zero, holds any other byte, or does not fit in 64 bits.
int64_t getenvInt(const char* name, int64_t fallback);

Config loadConfig();
// The tokens of the four token settings: each token from its variable or from the file its
// *_FILE variable names (one trailing line feed is not part of it). Fails with one line naming
// the setting when both forms of a token are set, a token or a file name is empty, or the file
// cannot be read.
util::Result<handler::Access> loadAccess(const Config& cfg);
GeoServerConfig loadGeoServerConfig();
// TILE_CACHE_MB (MiB the tile cache holds, default 32) and TILE_MAX_FEATURES (features a tile
// holds before it is thinned, default 20000), each read as getenvInt reads.
handler::TileSettings loadTileSettings();

}  // namespace geodock
