#include "config.hpp"

#include <cstdlib>
#include <limits>

#include "geoserver/geoserver.hpp"
#include "util/ascii.hpp"

namespace geodock {

std::string getenv(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return value;
}

int64_t getenvInt(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  // No sign: any byte but a digit, or a value beyond 64 bits, means the default.
  auto n = util::ParseDecimalDigits(value, std::numeric_limits<int64_t>::max());
  return n && *n != 0 ? static_cast<int64_t>(*n) : fallback;
}

Config loadConfig() {
  return Config{
      .HTTPAddr = getenv("HTTP_ADDR", ":9000"),
      .DatabaseURL = getenv("DATABASE_URL", kDefaultDatabaseURL),
      .DefaultSRID = getenvInt("DEFAULT_SRID", 4326),
  };
}

geoserver::Client GeoServerConfig::Client() const {
  return geoserver::NewClient(geoserver::Config{URL, Username, Password, Workspace, Datastore});
}

GeoServerConfig loadGeoServerConfig() {
  return GeoServerConfig{
      .URL = getenv("GEOSERVER_URL", ""),
      .Username = getenv("GEOSERVER_USER", ""),
      .Password = getenv("GEOSERVER_PASSWORD", ""),
      .Workspace = getenv("GEOSERVER_WORKSPACE", ""),
      .Datastore = getenv("GEOSERVER_DATASTORE", ""),
  };
}

}  // namespace geodock
