// The text exposition: escaping, number forms, and the lines a registry writes for each kind of
// series.
#include "metrics/exposition.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "metrics/registry.hpp"

namespace geodock::metrics {
namespace {

// Both escapers double a backslash and turn a newline into backslash and n, but quotes are escaped
// only in label values, which stand between quotes; help runs to the end of its line. UTF-8 bytes
// pass through unchanged. The ß literals are split before the e because a hex escape would
// otherwise take it as another digit.
TEST(ExpositionTest, EscapesLabelValuesAndHelp) {
  struct Case {
    std::string in, label, help;
  } cases[] = {
      {"/layers/{layer}", "/layers/{layer}", "/layers/{layer}"},
      {"say \"hi\"", "say \\\"hi\\\"", "say \"hi\""},
      {"a\\b", "a\\\\b", "a\\\\b"},
      {"two\nlines", "two\\nlines", "two\\nlines"},
      {"\\\"\n", "\\\\\\\"\\n", "\\\\\"\\n"},
      {"Stra\xc3\x9f"
       "e",
       "Stra\xc3\x9f"
       "e",
       "Stra\xc3\x9f"
       "e"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeLabelValue(c.in), c.label) << c.in;
    EXPECT_EQ(EscapeHelp(c.in), c.help) << c.in;
  }
}

// Whole numbers print without point or exponent, even 1e15, while 1e-7 takes the exponent form.
// Comparing texts rather than doubles lets NaN be checked, since NaN equals nothing.
TEST(ExpositionTest, FormatsNumbers) {
  struct Case {
    double in;
    std::string out;
  } cases[] = {{0, "0"},           {42, "42"},          {-3, "-3"},   {0.25, "0.25"},
               {0.005, "0.005"},   {1e-7, "1e-07"},     {2.5, "2.5"}, {1e15, "1000000000000000"},
               {INFINITY, "+Inf"}, {-INFINITY, "-Inf"}, {NAN, "NaN"}};
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.in), c.out) << c.in;
}

// A colon is allowed in a metric name but not in a label name, and label names starting with two
// underscores are reserved. A leading digit, a dash and an empty name fail.
TEST(ExpositionTest, NamesFollowTheFormat) {
  EXPECT_TRUE(ValidMetricName("geodock_http_requests_total"));
  EXPECT_TRUE(ValidMetricName("ns:sub_total"));
  EXPECT_FALSE(ValidMetricName("9lives"));
  EXPECT_FALSE(ValidMetricName("with-dash"));
  EXPECT_FALSE(ValidMetricName(""));
  EXPECT_TRUE(ValidLabelName("route"));
  EXPECT_FALSE(ValidLabelName("a:b"));
  EXPECT_FALSE(ValidLabelName("__reserved"));
}

TEST(RegistryTest, ExposesCountersGaugesAndCollectedSeries) {
  Registry registry;
  Counter& json = registry.AddCounter("up_total", "Uploads.\nSecond \\ line.", {{"mode", "json"}});
  // A second call with the same name and other labels adds a series to the existing family. HELP
  // and TYPE are written once, with the first call's help text, so "ignored" does not appear in
  // the output.
  Counter& odd = registry.AddCounter("up_total", "ignored", {{"mode", "a\"b\\c\nd"}});
  Gauge& level = registry.AddGauge("level", "A level.");
  registry.AddCollector("pool_waiting", "Waiting.", Type::kGauge, [](const Registry::Emit& emit) {
    emit({{"pool", "main"}}, 3);
  });
  // The references are used after later registrations, so adding a series must not invalidate
  // earlier ones. Add without an argument counts one: 5 + 1 gives 6.
  json.Add(5);
  json.Add();
  odd.Add(2);
  level.Add(4);
  level.Add(-6);
  EXPECT_EQ(registry.Expose(),
            "# HELP up_total Uploads.\\nSecond \\\\ line.\n"
            "# TYPE up_total counter\n"
            "up_total{mode=\"json\"} 6\n"
            "up_total{mode=\"a\\\"b\\\\c\\nd\"} 2\n"
            "# HELP level A level.\n"
            "# TYPE level gauge\n"
            "level -2\n"
            "# HELP pool_waiting Waiting.\n"
            "# TYPE pool_waiting gauge\n"
            "pool_waiting{pool=\"main\"} 3\n");
}

TEST(RegistryTest, HistogramBucketsAreCumulativeWithSumAndCount) {
  Registry registry;
  Histogram& h = registry.AddHistogram("d_seconds", "Durations.", {0.25, 1}, {{"route", "/x"}});
  // 0.125 and 0.25 make 2 for the first bound, 0.5 and 1.0 raise that to 4 for the second, and 7.0
  // is counted only under +Inf, giving 5. The values are exact binary fractions, so the sum prints
  // as 8.875 without rounding.
  for (double v : {0.125, 0.25, 0.5, 1.0, 7.0}) h.Observe(v);  // a bound counts in its own bucket
  EXPECT_EQ(registry.Expose(),
            "# HELP d_seconds Durations.\n"
            "# TYPE d_seconds histogram\n"
            "d_seconds_bucket{route=\"/x\",le=\"0.25\"} 2\n"
            "d_seconds_bucket{route=\"/x\",le=\"1\"} 4\n"
            "d_seconds_bucket{route=\"/x\",le=\"+Inf\"} 5\n"
            "d_seconds_sum{route=\"/x\"} 8.875\n"
            "d_seconds_count{route=\"/x\"} 5\n");
}

TEST(RegistryTest, RefusesWhatWouldBreakTheExposition) {
  Registry registry;
  registry.AddCounter("a_total", "A.", {{"k", "v"}});
  EXPECT_THROW(registry.AddCounter("a_total", "A.", {{"k", "v"}}), std::logic_error);
  // A name has one TYPE line, so a counter's name cannot also serve a gauge, even with other
  // labels.
  EXPECT_THROW(registry.AddGauge("a_total", "A."), std::logic_error);
  EXPECT_THROW(registry.AddCounter("bad name", "B."), std::logic_error);
  EXPECT_THROW(registry.AddCounter("b_total", "B.", {{"bad-label", "v"}}), std::logic_error);
  // The histogram writes le itself to hold the bucket bound, so a caller's le would give the
  // bucket lines that label twice.
  EXPECT_THROW(registry.AddHistogram("h", "H.", {1}, {{"le", "1"}}), std::logic_error);
}

}  // namespace
}  // namespace geodock::metrics
