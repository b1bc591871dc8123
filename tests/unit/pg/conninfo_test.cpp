// The connection text: pool settings removed in both of its forms before libpq parses the rest.
#include "pg/conninfo.hpp"

#include <gtest/gtest.h>

namespace geodock::pg {
namespace {

// In a URL the separators must still fit after a removal: dropping the only parameter drops the
// question mark, and dropping the first moves the next one up behind it. In the keyword form,
// spaces around the equals sign and quoted values with escaped quotes decide where a setting ends.
// The settings that stay keep their own spelling.
TEST(ConnInfoTest, PoolParamsAreRemovedInBothForms) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"postgres://u@h/db?pool_max_conns=50", "postgres://u@h/db"},
      {"postgres://u@h/db?sslmode=disable&pool_min_conns=3&pool_max_conn_lifetime=1h",
       "postgres://u@h/db?sslmode=disable"},
      {"postgresql://h/db?pool_health_check_period=1m&application_name=x&"
       "pool_max_conn_idle_time=5m",
       "postgresql://h/db?application_name=x"},
      {"postgres://h/db", "postgres://h/db"},
      {"host=h pool_max_conns=50 dbname=gis", "host=h dbname=gis"},
      {"host = h  pool_max_conns = 50 password='a b\\' c' pool_min_conns='2'",
       "host = h password='a b\\' c'"},
      {"pool_max_conns=5", ""},
      {"host=h dbname", "host=h dbname"},  // malformed: left for libpq to reject
      // libpq's several hosts, for a failover: unchanged but for the pool settings
      {"postgres://u@h1:5432,h2:5433/gis?target_session_attrs=read-write&pool_max_conns=4",
       "postgres://u@h1:5432,h2:5433/gis?target_session_attrs=read-write"},
      {"host=h1,h2 port=5432,5433 target_session_attrs=read-write",
       "host=h1,h2 port=5432,5433 target_session_attrs=read-write"},
  };
  for (const Case& c : cases) EXPECT_EQ(StripPoolParams(c.in), c.want) << c.in;

  // ParseConnInfo takes the pool settings out itself; libpq would refuse pool_max_conns as an
  // unknown option.
  auto parsed = ParseConnInfo("host=h pool_max_conns=99 dbname=gis");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(*parsed, (ConnOptions{{"dbname", "gis"}, {"host", "h"}}));  // libpq's order
  auto several = ParseConnInfo("postgres://u@h1:5432,h2:5433/gis?target_session_attrs=read-write");
  ASSERT_TRUE(several.ok()) << several.error().message();
  // Hosts and ports stay comma-separated lists in one value each, and libpq pairs them by
  // position: h1 with 5432, h2 with 5433.
  EXPECT_EQ(*several, (ConnOptions{{"user", "u"},
                                   {"dbname", "gis"},
                                   {"host", "h1,h2"},
                                   {"port", "5432,5433"},
                                   {"target_session_attrs", "read-write"}}));
  // Checking for the bad keyword alone keeps the test independent of libpq's wording.
  auto bad = ParseConnInfo("host=h nonsense=1");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().message().find("nonsense"), std::string::npos);
}

}  // namespace
}  // namespace geodock::pg
