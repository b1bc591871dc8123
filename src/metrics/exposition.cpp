/*
 * Writes metric families as exposition text. A family's header lines come first, then FamilyWriter
 * appends its samples to the same string, with Line as the one place that lays out a sample. Label
 * values and help are escaped on the way, but names go out as given, so they have to satisfy
 * ValidMetricName and ValidLabelName beforehand.
 */
#include "metrics/exposition.hpp"

#include <fmt/format.h>

#include <cmath>

namespace geodock::metrics {
namespace {

// A digit is refused only in first place: "a2" passes, "2a" does not. The plain ranges keep the
// locale out and refuse bytes outside ASCII.
bool NameChar(char c, bool first, bool colon) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  if (c == ':') return colon;
  return !first && c >= '0' && c <= '9';
}

bool ValidName(std::string_view name, bool colon) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (!NameChar(name[i], i == 0, colon)) return false;
  }
  return true;
}

// One pass over the input, so a backslash added here is not escaped again. With quote false, a
// double quote stays as it is.
std::string Escape(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

std::string_view TypeName(Type type) {
  switch (type) {
    case Type::kCounter:
      return "counter";
    case Type::kGauge:
      return "gauge";
    case Type::kHistogram:
      return "histogram";
  }
  return "untyped";
}

}  // namespace

bool ValidMetricName(std::string_view name) { return ValidName(name, true); }

bool ValidLabelName(std::string_view name) {
  return ValidName(name, false) && !name.starts_with("__");
}

std::string EscapeLabelValue(std::string_view value) { return Escape(value, true); }
std::string EscapeHelp(std::string_view help) { return Escape(help, false); }

std::string FormatNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Whole numbers up to 2^53 are exact in a double: write them as integers, as counts read.
  if (value == std::trunc(value) && std::fabs(value) < 9007199254740992.0) {
    return fmt::format("{:.0f}", value);
  }
  // Whole numbers from 2^53 up come here too: 1e16 is written as "1e+16".
  return fmt::format("{}", value);
}

void AppendFamilyHeader(std::string& out, std::string_view name, std::string_view help, Type type) {
  fmt::format_to(std::back_inserter(out), "# HELP {} {}\n# TYPE {} {}\n", name, EscapeHelp(help),
                 name, TypeName(type));
}

void FamilyWriter::Line(std::string_view suffix, const Labels& labels, const Label* extra,
                        const std::string& value) {
  out_.append(name_).append(suffix);
  // Without labels the braces are left out altogether.
  if (!labels.empty() || extra) {
    out_ += '{';
    bool first = true;
    auto add = [&](const Label& l) {
      if (!first) out_ += ',';
      first = false;
      out_.append(l.name).append("=\"").append(EscapeLabelValue(l.value)).append("\"");
    };
    for (const Label& l : labels) add(l);
    if (extra) add(*extra);
    out_ += '}';
  }
  out_.append(" ").append(value).append("\n");
}

void FamilyWriter::Sample(const Labels& labels, double value) {
  Line("", labels, nullptr, FormatNumber(value));
}

void FamilyWriter::HistogramSamples(const Labels& labels, const std::vector<double>& bounds,
                                    const Histogram::Snapshot& snapshot) {
  // The counts already include the lower buckets, and the one past the last bound is +Inf. With
  // bounds {1, 5} and observations 0.5, 3 and 9, the buckets read 1, 2 and 3, the sum 12.5 and the
  // count 3.
  for (size_t i = 0; i < snapshot.cumulative.size(); ++i) {
    double bound = i < bounds.size() ? bounds[i] : INFINITY;
    Label le{"le", FormatNumber(bound)};
    Line("_bucket", labels, &le, std::to_string(snapshot.cumulative[i]));
  }
  Line("_sum", labels, nullptr, FormatNumber(snapshot.sum));
  // Counts skip FormatNumber, since a double would round them above 2^53.
  Line("_count", labels, nullptr, std::to_string(snapshot.count));
}

}  // namespace geodock::metrics
