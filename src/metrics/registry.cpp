/*
 * Turns each registered instrument into a closure that writes its current value, and runs those
 * closures to build the scrape text. Registration validates names and labels, creates the
 * instrument and stores its closure in the family; Expose then walks the families in order. One
 * mutex covers both, while updates to instruments bypass it.
 */
#include "metrics/registry.hpp"

#include <stdexcept>

namespace geodock::metrics {

struct Registry::Family {
  std::string name;
  std::string help;
  Type type;
  std::vector<Labels> series;  // of the instruments, to refuse a second registration
  std::vector<std::function<void(FamilyWriter&)>> sources;
};

Registry::Registry() = default;
// Defined where Family is complete, since unique_ptr needs the full type to delete it.
Registry::~Registry() = default;

Registry::Family& Registry::FamilyLocked(const std::string& name, const std::string& help,
                                         Type type) {
  if (!ValidMetricName(name)) throw std::logic_error("invalid metric name: " + name);
  for (auto& f : families_) {
    if (f->name != name) continue;
    if (f->type != type) throw std::logic_error("metric registered with another type: " + name);
    // A later `help` for the same name is ignored: the first text stays.
    return *f;
  }
  // Held by pointer, so the returned reference survives growth of the vector.
  families_.push_back(std::make_unique<Family>(Family{name, help, type, {}, {}}));
  return *families_.back();
}

void Registry::CheckNewSeries(Family& family, const Labels& labels) {
  for (const Label& l : labels) {
    // Histogram buckets carry their bound in `le`, so a caller's label may not take that name.
    if (!ValidLabelName(l.name) || (family.type == Type::kHistogram && l.name == "le")) {
      throw std::logic_error("invalid label name: " + l.name);
    }
  }
  for (const Labels& taken : family.series) {
    if (taken == labels) throw std::logic_error("series registered twice: " + family.name);
  }
  family.series.push_back(labels);
}

Counter& Registry::AddCounter(const std::string& name, const std::string& help, Labels labels) {
  std::lock_guard lock(mu_);
  Family& family = FamilyLocked(name, help, Type::kCounter);
  CheckNewSeries(family, labels);
  Counter& c = counters_.emplace_back();
  // The labels can be moved because CheckNewSeries has already stored its own copy.
  family.sources.push_back([&c, labels = std::move(labels)](FamilyWriter& w) {
    // A double is exact for whole numbers up to 2^53 (9007199254740992); larger counts are
    // rounded.
    w.Sample(labels, static_cast<double>(c.Value()));
  });
  return c;
}

Gauge& Registry::AddGauge(const std::string& name, const std::string& help, Labels labels) {
  std::lock_guard lock(mu_);
  Family& family = FamilyLocked(name, help, Type::kGauge);
  CheckNewSeries(family, labels);
  Gauge& g = gauges_.emplace_back();
  family.sources.push_back([&g, labels = std::move(labels)](FamilyWriter& w) {
    w.Sample(labels, static_cast<double>(g.Value()));
  });
  return g;
}

Histogram& Registry::AddHistogram(const std::string& name, const std::string& help,
                                  std::vector<double> bounds, Labels labels) {
  std::lock_guard lock(mu_);
  Family& family = FamilyLocked(name, help, Type::kHistogram);
  CheckNewSeries(family, labels);
  Histogram& h = histograms_.emplace_back(std::move(bounds));
  family.sources.push_back([&h, labels = std::move(labels)](FamilyWriter& w) {
    w.HistogramSamples(labels, h.bounds(), h.Read());
  });
  return h;
}

void Registry::AddCollector(const std::string& name, const std::string& help, Type type,
                            std::function<void(const Emit&)> collect) {
  // Emit passes one double per series, which cannot carry buckets, sum and count.
  if (type == Type::kHistogram) throw std::logic_error("collected histogram: " + name);
  std::lock_guard lock(mu_);
  Family& family = FamilyLocked(name, help, type);
  // Labels emitted at scrape time do not pass through CheckNewSeries.
  family.sources.push_back([collect = std::move(collect)](FamilyWriter& w) {
    collect([&w](const Labels& labels, double value) { w.Sample(labels, value); });
  });
}

std::string Registry::Expose() const {
  std::string out;
  // The mutex is not recursive: a collector must not call back into this registry.
  std::lock_guard lock(mu_);
  for (const auto& f : families_) {
    AppendFamilyHeader(out, f->name, f->help, f->type);
    FamilyWriter writer(out, f->name);
    for (const auto& source : f->sources) source(writer);
  }
  return out;
}

}  // namespace geodock::metrics
