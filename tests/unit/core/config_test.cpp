/*
 * Checks how environment variables and token files become settings. A case puts its variables in
 * place with ScopedEnv, calls loadConfig or loadGeoServerConfig afresh and compares fields of the
 * result, so the guard has to be built before the call. The environment belongs to the whole
 * process, which is why a guard puts the old state back when its scope ends. The token test takes
 * another path: it writes a scratch file, puts its path into a Config by hand and passes that to
 * loadAccess.
 */
#include "config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scratch_file.hpp"

namespace geodock {
namespace {

// Sets (or, for nullptr, unsets) a variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  // The old value is copied into a string before setenv or unsetenv runs, since either call may
  // invalidate the pointer getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Kept as a pointer, not copied, so the name must outlive the guard; the string literals used
  // here do.
  const char* name_;
  // Empty means the variable was not set at all, which differs from set to "": the destructor
  // unsets it in the first case and writes the empty text back in the second.
  std::optional<std::string> old_;
};

// Plain digits above zero are taken, and anything else falls back to 4326. Leading zeros do no
// harm ("0003857" is 3857), while a sign, a space or a trailing letter spoils the value. The last
// two rows sit on either side of the int64_t limit: one past it falls back instead of wrapping or
// being clamped.
TEST(ConfigTest, DefaultSRID) {
  struct Case {
    const char* value;
    int64_t want;
  } cases[] = {
      {"3857", 3857},
      {"0003857", 3857},
      {nullptr, 4326},
      {"", 4326},
      {"0", 4326},
      {"000", 4326},
      {"+3857", 4326},
      {"-1", 4326},
      {" 3857", 4326},
      {"3857 ", 4326},
      {"38.57", 4326},
      {"3857x", 4326},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 4326},
  };
  for (const auto& c : cases) {
    ScopedEnv env("DEFAULT_SRID", c.value);
    EXPECT_EQ(loadConfig().DefaultSRID, c.want) << (c.value ? c.value : "(unset)");
  }
}

TEST(ConfigTest, TextSettingsAreVerbatimWithDefaults) {
  {
    ScopedEnv addr("HTTP_ADDR", nullptr);
    // An empty DATABASE_URL counts as unset and gives the built-in URL.
    ScopedEnv url("DATABASE_URL", "");
    Config cfg = loadConfig();
    EXPECT_EQ(cfg.HTTPAddr, ":9000");
    EXPECT_EQ(cfg.DatabaseURL, kDefaultDatabaseURL);
    std::string builtin = kDefaultDatabaseURL;
    // Cuts out what stands between "//" and "@". A password would follow a colon there, so a bare
    // "postgres" shows that there is none.
    size_t start = builtin.find("//") + 2;
    std::string userinfo = builtin.substr(start, builtin.find('@') - start);
    EXPECT_EQ(userinfo, "postgres") << "the built-in URL names no password";
  }
  ScopedEnv addr("HTTP_ADDR", " 127.0.0.1:80 ");
  ScopedEnv user("GEOSERVER_USER", " Admin ");
  ScopedEnv ws("GEOSERVER_WORKSPACE", "");
  EXPECT_EQ(loadConfig().HTTPAddr, " 127.0.0.1:80 ");
  GeoServerConfig gs = loadGeoServerConfig();
  EXPECT_EQ(gs.Username, " Admin ");
  EXPECT_EQ(gs.Workspace, "");
}

TEST(ConfigTest, TokenFileLosesOneTrailingLineFeed) {
  struct Case {
    // The refused value pins the count: "s3cret\n\n" must match with one line feed left and not
    // with both gone. Spaces stay part of the token.
    std::string contents, accepted, refused;
  } cases[] = {
      {"s3cret\n", "s3cret", "s3cret\n"},
      {"s3cret", "s3cret", "s3cre"},
      {"s3cret\n\n", "s3cret\n", "s3cret"},
      {" s3cret \n", " s3cret ", "s3cret"},
  };
  for (const auto& c : cases) {
    test::ScratchFile file(c.contents);
    Config cfg;
    cfg.WriteTokenFile = file.path();
    cfg.ReadTokenFile = file.path();
    auto access = loadAccess(cfg);
    ASSERT_TRUE(access.ok()) << access.error().message();
    ASSERT_TRUE(access->write && access->read);
    EXPECT_TRUE(access->write->Matches(c.accepted)) << c.contents;
    EXPECT_TRUE(access->read->Matches(c.accepted)) << c.contents;
    EXPECT_FALSE(access->write->Matches(c.refused)) << c.contents;
  }
}

// The three durations, in seconds: the getenvInt rules, and held to a year so that a deadline
// computed from one cannot overflow the clock.
TEST(ConfigTest, DurationSettings) {
  using std::chrono::seconds;
  // One text goes into all three variables at once. The fallback rows still tell the idle timeout
  // from the others by its default of 120, and a value over 31536000 (365 days of 86400 seconds)
  // is cut to that instead of falling back.
  struct Case {
    const char* value;
    seconds want_shutdown, want_header, want_idle;
  } cases[] = {
      {nullptr, seconds(60), seconds(60), seconds(120)},
      {"", seconds(60), seconds(60), seconds(120)},
      {"0", seconds(60), seconds(60), seconds(120)},
      {"1.5", seconds(60), seconds(60), seconds(120)},
      {"5", seconds(5), seconds(5), seconds(5)},
      {"31536000", seconds(31536000), seconds(31536000), seconds(31536000)},
      {"9223372036854775807", seconds(31536000), seconds(31536000), seconds(31536000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv shutdown("SHUTDOWN_TIMEOUT", c.value);
    ScopedEnv header("READ_HEADER_TIMEOUT", c.value);
    ScopedEnv idle("IDLE_TIMEOUT", c.value);
    Config cfg = loadConfig();
    EXPECT_EQ(cfg.ShutdownTimeout, c.want_shutdown);
    EXPECT_EQ(cfg.ReadHeaderTimeout, c.want_header);
    EXPECT_EQ(cfg.IdleTimeout, c.want_idle);
  }
}

// FAILOVER_WAIT reads as the durations do, except that zero turns the wait off; and the read
// pool's URL is taken verbatim, unset meaning none of its own.
TEST(ConfigTest, FailoverSettings) {
  using std::chrono::seconds;
  // Zero in any spelling is a real value here, so "000" gives 0, whereas "-1" and "1.5" are
  // malformed and give the default of 30.
  struct Case {
    const char* value;
    seconds want;
  } cases[] = {
      {nullptr, seconds(30)}, {"", seconds(30)},
      {"0", seconds(0)},      {"000", seconds(0)},
      {"-1", seconds(30)},    {"5", seconds(5)},
      {"1.5", seconds(30)},   {"99999999999", seconds(31536000)},
  };
  for (const auto& c : cases) {
    ScopedEnv wait("FAILOVER_WAIT", c.value);
    EXPECT_EQ(loadConfig().FailoverWait, c.want) << (c.value ? c.value : "(unset)");
  }
  {
    ScopedEnv read("READ_DATABASE_URL", nullptr);
    EXPECT_EQ(loadConfig().ReadDatabaseURL, "");
  }
  ScopedEnv read("READ_DATABASE_URL", "postgres://h1,h2/gis?target_session_attrs=prefer-standby");
  EXPECT_EQ(loadConfig().ReadDatabaseURL,
            "postgres://h1,h2/gis?target_session_attrs=prefer-standby");
}

}  // namespace
}  // namespace geodock
