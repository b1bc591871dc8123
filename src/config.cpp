#include "config.hpp"

#include <cstdlib>
#include <limits>

namespace geodock {

std::string getenv(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return value;
}

int64_t getenvInt(const char* name, int64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  int64_t n = 0;
  for (const char* p = value; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return fallback;
    int digit = *p - '0';
    if (n > (std::numeric_limits<int64_t>::max() - digit) / 10) return fallback;
    n = n * 10 + digit;
  }
  return n == 0 ? fallback : n;
}

Config loadConfig() {
  return Config{
      .HTTPAddr = getenv("HTTP_ADDR", ":9000"),
      .DatabaseURL = getenv("DATABASE_URL", kDefaultDatabaseURL),
      .DefaultSRID = getenvInt("DEFAULT_SRID", 4326),
  };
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
