// Server errors counted by SQLSTATE class.
#include "pg/error_counts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace geodock::pg {
namespace {

// The class is the first two characters, so 23505 and 23P01 share "23". Codes that are empty, too
// short, or hold a lower-case letter or a dash are skipped without an entry. Classes come out in
// byte order.
TEST(ErrorCountsTest, CountsByClassAndSkipsWhatIsNoSqlstate) {
  ErrorCounts counts;
  for (const char* code :
       {"23505", "40P01", "23P01", "40001", "XX000", "57014", "", "2", "a3505", "2-000"}) {
    counts.Count(code);
  }
  std::vector<std::pair<std::string, uint64_t>> seen;
  counts.ForEach([&](std::string_view c, uint64_t n) { seen.emplace_back(std::string(c), n); });
  std::vector<std::pair<std::string, uint64_t>> want = {{"23", 2}, {"40", 2}, {"57", 1}, {"XX", 1}};
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace geodock::pg
