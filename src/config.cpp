#include "config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "geoserver/geoserver.hpp"
#include "util/ascii.hpp"
#include "util/fd.hpp"

namespace geodock {

namespace {

// The variable's value verbatim, or nullopt when it is unset; an empty value is kept.
std::optional<std::string> getenvIfSet(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// Every byte of the file at `path`; fails with "<setting>: <path>: <reason>".
util::Result<std::string> ReadSecretFile(const char* setting, const std::string& path) {
  auto failure = [&] {
    return util::Error(fmt::format("{}: {}: {}", setting, path, std::strerror(errno)));
  };
  util::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return failure();
  std::string text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd.Get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure();
    if (n == 0) return text;
    text.append(chunk, static_cast<size_t>(n));
  }
}

// One token from its two settings, `name` and `name`_FILE; nullopt when neither is set.
util::Result<std::optional<handler::Token>> LoadToken(const std::string& name,
                                                      const std::optional<std::string>& direct,
                                                      const std::optional<std::string>& file) {
  const std::string file_name = name + "_FILE";
  if (direct && file) {
    return util::Error(fmt::format("{} and {} are both set: set one of them", name, file_name));
  }
  if (direct) {
    if (direct->empty()) return util::Error(name + " is set but empty");
    return std::optional<handler::Token>(handler::Token(*direct));
  }
  if (!file) return std::optional<handler::Token>();
  if (file->empty()) return util::Error(file_name + " is set but empty");
  auto text = ReadSecretFile(file_name.c_str(), *file);
  if (!text.ok()) return text.error();
  // Secrets files usually end in a line feed that is not part of the token.
  if (text->ends_with('\n')) text->pop_back();
  if (text->empty()) return util::Error(fmt::format("{}: {} holds no token", file_name, *file));
  return std::optional<handler::Token>(handler::Token(*text));
}

}  // namespace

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

namespace {

// A duration setting in whole seconds, as getenvInt reads it, held to a year so that adding it to
// a clock reading cannot overflow.
std::chrono::seconds getenvSeconds(const char* name, int64_t fallback) {
  constexpr int64_t kYear = 365 * 24 * 3600;
  return std::chrono::seconds(std::min(getenvInt(name, fallback), kYear));
}

// FAILOVER_WAIT: whole seconds as getenvSeconds reads them, but a value of only zeros turns the
// wait off rather than meaning the default.
std::chrono::seconds getenvFailoverWait() {
  const std::string value = getenv("FAILOVER_WAIT", "");
  if (!value.empty() && value.find_first_not_of('0') == std::string::npos) {
    return std::chrono::seconds(0);
  }
  return getenvSeconds("FAILOVER_WAIT", 30);
}

}  // namespace

Config loadConfig() {
  return Config{
      .HTTPAddr = getenv("HTTP_ADDR", ":9000"),
      .DatabaseURL = getenv("DATABASE_URL", kDefaultDatabaseURL),
      .DefaultSRID = getenvInt("DEFAULT_SRID", 4326),
      .WriteToken = getenvIfSet("WRITE_TOKEN"),
      .WriteTokenFile = getenvIfSet("WRITE_TOKEN_FILE"),
      .ReadToken = getenvIfSet("READ_TOKEN"),
      .ReadTokenFile = getenvIfSet("READ_TOKEN_FILE"),
      .ShutdownTimeout = getenvSeconds("SHUTDOWN_TIMEOUT", 60),
      .ReadHeaderTimeout = getenvSeconds("READ_HEADER_TIMEOUT", 60),
      .IdleTimeout = getenvSeconds("IDLE_TIMEOUT", 120),
      .MaxUnzippedBytes = static_cast<uint64_t>(
          getenvInt("MAX_UNZIPPED_BYTES", static_cast<int64_t>(kDefaultMaxUnzippedBytes))),
      .ReadDatabaseURL = getenv("READ_DATABASE_URL", ""),
      .FailoverWait = getenvFailoverWait(),
  };
}

util::Result<handler::Access> loadAccess(const Config& cfg) {
  auto write = LoadToken("WRITE_TOKEN", cfg.WriteToken, cfg.WriteTokenFile);
  if (!write.ok()) return write.error();
  auto read = LoadToken("READ_TOKEN", cfg.ReadToken, cfg.ReadTokenFile);
  if (!read.ok()) return read.error();
  return handler::Access{.write = *write, .read = *read};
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

handler::TileSettings loadTileSettings() {
  handler::TileSettings defaults;
  const int64_t mib = getenvInt("TILE_CACHE_MB", static_cast<int64_t>(defaults.cache_bytes >> 20));
  // Held to a terabyte, so that the bytes fit whatever is set.
  return handler::TileSettings{
      .cache_bytes = static_cast<size_t>(std::min<int64_t>(mib, int64_t{1} << 20)) << 20,
      .max_features = getenvInt("TILE_MAX_FEATURES", defaults.max_features)};
}

}  // namespace geodock
