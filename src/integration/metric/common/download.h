// The download side the provider clients share: tasks that the caller joins, raw samples
// turned into data points, and the mapping of downloaded metrics back to the selectors that
// asked for them (sums for objects made of pods).
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/common/selector.h"

namespace metric {

// Download tasks of one call, run in the order given by at most `max_parallel` threads at
// once, so that a list of a thousand nodes does not send a thousand requests to the API
// server at the same moment; joined by Join() or the destructor, so no task outlives the
// call that started it. Run and Join are called by the owning thread; a task must not wait
// for a later one.
class TaskGroup {
 public:
  static constexpr size_t kMaxParallel = 16;

  explicit TaskGroup(size_t max_parallel = kMaxParallel)
      : max_parallel_(max_parallel > 0 ? max_parallel : 1) {}
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Join(); }

  // Queues `fn`; a thread takes it when one is free. When no thread can be started and none
  // is running, runs the queue here.
  void Run(std::function<void()> fn);
  void Join();

 private:
  // Takes tasks until the queue is empty.
  void Work();

  const size_t max_parallel_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // under mu_
  size_t working_ = 0;                       // under mu_: workers not yet out of tasks
  std::vector<std::jthread> threads_;        // the owning thread's
};

// x: the sample's time in whole seconds since the epoch; y: its value, 0 where it does not
// fit a signed 64-bit integer (`DataPointsFromMetricJSONFormat`).
DataPoints DataPointsFromMetricJSONFormat(const std::vector<MetricPoint>& points);

// UID i of a compressed selector's label under its kind ("" when the label has none).
std::string UidAt(const ProviderSelector& compressed, size_t i);

// A metric as a provider reported it for one object: the points, the requested name, and a
// label holding only that object's UID under `kind` (empty for an empty UID).
Metric ReportedMetric(const kube::ResourceKind& kind, const std::string& uid,
                      std::vector<MetricPoint> points, const std::string& metric_name);

// Starts the downloads of one compressed selector on `tasks`; returns the promises they
// fill, one per name (nodes, pods) or none.
using DownloadFunction = std::function<MetricPromises(
    const ProviderSelector& compressed, const std::string& metric_name, TaskGroup& tasks)>;

// Compresses `selectors`, downloads each path with `download`, and gives each selector the
// sum, point by point, of the metrics of its UIDs (`downloadMetric`). Returns when every
// download has finished; the promises are filled, one per selector, in their order.
MetricPromises DownloadAndMapBack(const std::vector<ProviderSelector>& selectors,
                                  const std::string& metric_name, const DownloadFunction& download);

}  // namespace metric
