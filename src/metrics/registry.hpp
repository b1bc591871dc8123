// Registry: the metrics of one process, by family, and their exposition for /metrics. Built
// once in main and handed down through App; instruments are registered while the router is
// built, and code then counts on the instruments it holds, never through the registry.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "metrics/exposition.hpp"
#include "metrics/instruments.hpp"

namespace geodock::metrics {

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Each adds one series to the family `name` (created with `help` and the type on first use)
  // and returns its instrument, which lives as long as the registry. A name or label name that
  // is not valid, a name already used for another type, or a series registered twice is a
  // programming error: std::logic_error.
  Counter& AddCounter(const std::string& name, const std::string& help, Labels labels = {});
  Gauge& AddGauge(const std::string& name, const std::string& help, Labels labels = {});
  Histogram& AddHistogram(const std::string& name, const std::string& help,
                          std::vector<double> bounds, Labels labels = {});

  // Emits one sample of the family being collected.
  using Emit = std::function<void(const Labels& labels, double value)>;
  // Series of a counter or gauge family whose values are kept elsewhere (a pool's own counts)
  // or whose label values are only learnt as they come: `collect` runs at each scrape, with
  // the registry's lock held, and emits the family's current samples.
  void AddCollector(const std::string& name, const std::string& help, Type type,
                    std::function<void(const Emit&)> collect);

  // Every family in registration order, in the text exposition format.
  std::string Expose() const;

 private:
  struct Family;
  // The family `name`, created when new. Needs mu_ held.
  Family& FamilyLocked(const std::string& name, const std::string& help, Type type);
  // Fails unless the labels are valid and new within `family`. Needs mu_ held.
  static void CheckNewSeries(Family& family, const Labels& labels);

  mutable std::mutex mu_;
  std::vector<std::unique_ptr<Family>> families_;
  // Deques: instruments keep their addresses as more are added.
  std::deque<Counter> counters_;
  std::deque<Gauge> gauges_;
  std::deque<Histogram> histograms_;
};

}  // namespace geodock::metrics
