// The text exposition format that /metrics answers in: label and help escaping, the forms of
// numbers, and the lines of one metric family. Pure text; the registry calls it at each scrape.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "metrics/instruments.hpp"

namespace geodock::metrics {

struct Label {
  std::string name;
  std::string value;
  bool operator==(const Label&) const = default;
};
using Labels = std::vector<Label>;

enum class Type { kCounter, kGauge, kHistogram };

// The Content-Type of the exposition.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

// [a-zA-Z_:][a-zA-Z0-9_:]* for metric names; label names the same without ':' and not starting
// with "__" (reserved).
bool ValidMetricName(std::string_view name);
bool ValidLabelName(std::string_view name);

// A label value inside its double quotes: backslash, double quote and line feed escaped.
std::string EscapeLabelValue(std::string_view value);
// Help text: backslash and line feed escaped.
std::string EscapeHelp(std::string_view help);
// A sample value: whole numbers without a fraction ("42"), others in their shortest exact form
// ("0.25", "1e-07"), and "+Inf", "-Inf", "NaN".
std::string FormatNumber(double value);

// "# HELP" and "# TYPE" lines of a family.
void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view help, Type type);

// Appends the sample lines of one family named `name` to `out`.
class FamilyWriter {
 public:
  FamilyWriter(std::string& out, std::string_view name) : out_(out), name_(name) {}

  // name{labels} value
  void Sample(const Labels& labels, double value);
  // name_bucket{labels,le="bound"} per bound and +Inf, then name_sum and name_count.
  void HistogramSamples(const Labels& labels, const std::vector<double>& bounds,
                        const Histogram::Snapshot& snapshot);

 private:
  void Line(std::string_view suffix, const Labels& labels, const Label* extra,
            const std::string& value);

  std::string& out_;
  std::string_view name_;
};

}  // namespace geodock::metrics
