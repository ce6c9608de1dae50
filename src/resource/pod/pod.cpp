/*
 * Computes how pods are shown and counted, and builds the pod lists. A list call wraps the pods in
 * cells, lets the selection engine filter, sort and page them, then fetches metrics for the page
 * alone and converts each pod on it with its metrics and warnings. The display status and the
 * counted state are two separate computations and can differ for the same pod. Cells and page hold
 * pointers to the caller's pods, so those must stay in place until the list is built.
 */
#include "resource/pod/pod.h"

#include <fmt/format.h>

#include <algorithm>

#include "client/errors.h"
#include "resource/dataselect/dataselect.h"
#include "resource/event/event.h"
#include "util/log.h"

namespace resource {

namespace {

constexpr std::string_view kCpuUsage = "cpu/usage_rate";
constexpr std::string_view kMemoryUsage = "memory/usage";

// Type and status must match within the same condition; a pod without conditions gives false.
bool HasCondition(const kube::Pod& pod, std::string_view type, std::string_view status) {
  return std::any_of(
      pod.status.conditions.begin(), pod.status.conditions.end(),
      [&](const kube::Condition& c) { return c.type == type && c.status == status; });
}

// The status an init container gives the pod, or nullopt when it is done (exited 0).
std::optional<std::string> InitContainerStatus(const kube::ContainerStatus& c, size_t position,
                                               size_t init_containers) {
  const kube::ContainerState& s = c.state;
  if (s.terminated) {
    const kube::ContainerStateTerminated& t = *s.terminated;
    // Nothing to report for this container, so the caller goes on to the next one.
    if (t.exit_code == 0) return std::nullopt;
    // The reason wins over the signal, and the signal over the exit code: reason Error gives
    // "Init:Error", no reason with signal 9 gives "Init: Signal 9", and neither with exit code 1
    // gives "Init: ExitCode 1".
    if (!t.reason.empty()) return "Init:" + t.reason;
    if (t.signal != 0) return fmt::format("Init: Signal {}", t.signal);
    return fmt::format("Init: ExitCode {}", t.exit_code);
  }
  // PodInitializing is the ordinary wait and says nothing specific, so it falls through to the
  // progress text, as a running container does.
  if (s.waiting && !s.waiting->reason.empty() && s.waiting->reason != "PodInitializing") {
    return "Init: " + s.waiting->reason;
  }
  // The zero-based position equals the number of init containers already done: the second of three
  // gives "Init: 1/3".
  return fmt::format("Init: {}/{}", position, init_containers);
}

}  // namespace

std::optional<dataselect::ComparableValue> PodCell::GetProperty(std::string_view name) const {
  // Status is computed here rather than read from the object, so filtering and sorting use the
  // same text the user sees.
  if (name == dataselect::kStatusProperty) {
    return dataselect::StdComparableString(getPodStatus(object()));
  }
  return ObjectCell::GetProperty(name);
}

metric::ResourceSelector PodCell::GetResourceSelector() const {
  return ObjectResourceSelector(object().metadata, kResourceKindPod);
}

const PodList& EmptyPodList() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const PodList empty;
  return empty;
}

// Later steps override earlier ones: the phase or pod reason is the base, then init containers, or
// the regular containers if no init container is pending or failed, and finally deletion.
std::string getPodStatus(const kube::Pod& pod) {
  std::string status = pod.status.reason.empty() ? pod.status.phase : pod.status.reason;
  bool initializing = false;
  const auto& inits = pod.status.init_container_statuses;
  for (size_t i = 0; i < inits.size(); ++i) {
    // The first init container that is not done decides. The total comes from the spec, so it does
    // not depend on how many statuses have been reported.
    if (auto s = InitContainerStatus(inits[i], i, pod.spec.init_containers.size())) {
      status = std::move(*s);
      initializing = true;
      break;
    }
  }
  if (!initializing) {
    // The earliest container with a reason decides: walk from the last one.
    bool has_running = false;
    const auto& containers = pod.status.container_statuses;
    // Each container with something to say overwrites the status, so the first in the list has the
    // last word: CrashLoopBackOff followed by Completed ends as CrashLoopBackOff.
    for (auto it = containers.rbegin(); it != containers.rend(); ++it) {
      const kube::ContainerState& s = it->state;
      if (s.waiting && !s.waiting->reason.empty()) {
        status = s.waiting->reason;
      } else if (s.terminated && !s.terminated->reason.empty()) {
        status = s.terminated->reason;
      } else if (s.terminated) {
        // Without a reason, a non-zero signal is preferred: signal 9 gives "Signal: 9", while
        // signal 0 with exit code 137 gives "ExitCode: 137".
        status = s.terminated->signal != 0 ? fmt::format("Signal: {}", s.terminated->signal)
                                           : fmt::format("ExitCode: {}", s.terminated->exit_code);
      } else if (it->ready && s.running) {
        // A healthy container leaves the status alone; it is only remembered for the Completed
        // case below.
        has_running = true;
      }
    }
    // A finished sidecar-like container beside a running one: the pod runs.
    if (status == "Completed" && has_running) {
      status = HasCondition(pod, "Ready", "True") ? "Running" : "NotReady";
    }
  }
  // Checked after the containers so that a pod being deleted shows that, whatever its containers
  // report.
  if (pod.metadata.deletion_timestamp) {
    status = pod.status.reason == "NodeLost" ? "Unknown" : "Terminating";
  }
  if (status.empty()) status = "Unknown";
  return status;
}

// The order of the checks is the rule. Finished phases come first; a ready, running pod counts as
// Running even with warnings or a deletion timestamp; for the rest, warnings outrank deletion, so
// a terminating pod with warnings counts as Failed.
std::string_view getPodStatusPhase(const kube::Pod& pod, bool has_warnings) {
  const std::string& phase = pod.status.phase;
  if (phase == "Failed") return "Failed";
  if (phase == "Succeeded") return "Succeeded";
  bool ready = false;
  bool initialized = false;
  for (const kube::Condition& c : pod.status.conditions) {
    if (c.type == "Ready") ready = c.status == "True";
    if (c.type == "Initialized") initialized = c.status == "True";
  }
  if (ready && initialized && phase == "Running") return "Running";
  if (has_warnings) return "Failed";
  if (pod.metadata.deletion_timestamp) {
    return pod.status.reason == "NodeLost" ? "Unknown" : "Terminating";
  }
  return "Pending";
}

ResourceStatus getStatus(const kube::PodList* pods, const std::vector<kube::Event>& events) {
  ResourceStatus status;
  if (!pods) return status;
  // Built once from the whole event list and then asked about one pod at a time.
  PodWarnings warnings(events);
  for (const kube::Pod& pod : pods->items) {
    std::string_view phase = getPodStatusPhase(pod, warnings.Any({&pod}));
    // The branches cover the six names getPodStatusPhase returns; a new name there needs a branch
    // here, or its pods go uncounted.
    if (phase == "Running") {
      ++status.running;
    } else if (phase == "Pending") {
      ++status.pending;
    } else if (phase == "Failed") {
      ++status.failed;
    } else if (phase == "Succeeded") {
      ++status.succeeded;
    } else if (phase == "Unknown") {
      ++status.unknown;
    } else if (phase == "Terminating") {
      ++status.terminating;
    }
  }
  return status;
}

MetricsByPod getMetricsPerPod(const std::vector<const kube::Pod*>& pods,
                              metric::MetricClient* metric_client,
                              const dataselect::DataSelectQuery& query) {
  logs::Stderr("Getting pod metrics");
  std::vector<PodCell> cells;
  cells.reserve(pods.size());
  for (const kube::Pod* pod : pods) cells.emplace_back(*pod);
  dataselect::DataSelector selector(dataselect::detail::Pointers(cells), query);
  selector.GetMetrics(metric_client);

  MetricsByPod out;
  for (const metric::MetricPromise& promise : selector.metrics_promises) {
    std::optional<metric::Metric> m;
    try {
      m = promise.GetMetric();
    } catch (...) {
      // A failed metric is dropped alone; the other promises are still read.
      continue;
    }
    if (!m) continue;
    // The pod label carries the UIDs the metric covers. Exactly one is needed, since the values of
    // a metric over several pods cannot be assigned to one of them.
    auto uids = m->label.find(std::string(kResourceKindPod));
    if (uids == m->label.end() || uids->second.empty()) {
      logs::Stderr("Skipping metric because of error: Metric label not set.");
      continue;
    }
    if (uids->second.size() > 1) {
      logs::Stderr(
          "Skipping metric because of error: Found multiple UIDs. Metric should contain data "
          "for single resource only.");
      continue;
    }
    // The code below takes the last point, which an empty series does not have.
    if (m->metric_points.empty()) continue;
    if (m->metric_name == kCpuUsage) {
      // CPU and memory arrive as separate metrics and meet in one entry by UID. The entry is
      // created only here and in the memory branch, so a pod without usable data has none.
      PodMetrics& p = out[uids->second.front()];
      p.cpu_usage = m->metric_points.back().value;
      p.cpu_usage_history = m->metric_points;
    } else if (m->metric_name == kMemoryUsage) {
      PodMetrics& p = out[uids->second.front()];
      p.memory_usage = m->metric_points.back().value;
      p.memory_usage_history = m->metric_points;
    }
  }
  return out;
}

Pod toPod(const kube::Pod& pod, const MetricsByPod& metrics, std::vector<Event> warnings) {
  Pod out;
  out.object_meta = NewObjectMeta(pod.metadata);
  out.type_meta = NewTypeMeta(kResourceKindPod);
  out.status = getPodStatus(pod);
  // Restarts are summed over the regular containers; those of init containers are not included.
  for (const kube::ContainerStatus& c : pod.status.container_statuses) {
    out.restart_count += c.restart_count;
  }
  // Without an entry the metrics stay null, which tells missing data from zero usage.
  if (auto it = metrics.find(pod.metadata.uid); it != metrics.end()) out.metrics = it->second;
  out.warnings = std::move(warnings);
  out.node_name = pod.spec.node_name;
  out.container_images.reserve(pod.spec.containers.size());
  for (const kube::Container& c : pod.spec.containers) out.container_images.push_back(c.image);
  return out;
}

PodList ToPodList(const std::vector<const kube::Pod*>& pods, const std::vector<kube::Event>& events,
                  NonCriticalErrors errors, const dataselect::DataSelectQuery& query,
                  metric::MetricClient* metric_client) {
  std::vector<PodCell> cells;
  cells.reserve(pods.size());
  for (const kube::Pod* pod : pods) cells.emplace_back(*pod);
  // This selection yields the cumulative metrics over the filtered pods; the per-pod metrics are
  // requested separately below, for the page only.
  dataselect::Selection<PodCell> selected = dataselect::GenericDataSelectWithFilterAndMetrics(
      cells, query, metric::NoResourceCache, metric_client);

  std::vector<const kube::Pod*> page;
  page.reserve(selected.cells.size());
  for (const PodCell* cell : selected.cells) page.push_back(&cell->object());
  MetricsByPod metrics = getMetricsPerPod(page, metric_client, query);

  PodList list;
  // The total counts pods after filtering but before paging: 25 matches with a page of 10 give 25.
  list.list_meta.total_items = selected.filtered_count;
  PodWarnings warnings(events);
  list.pods.reserve(page.size());
  for (const kube::Pod* pod : page) list.pods.push_back(toPod(*pod, metrics, warnings.Of({pod})));
  list.cumulative_metrics = metric::GetMetrics(selected.cumulative_metrics);
  list.errors = std::move(errors);
  return list;
}

PodList ToPodListWithEvents(kube::Client& client, std::string_view ns,
                            const std::vector<const kube::Pod*>& pods, NonCriticalErrors errors,
                            const dataselect::DataSelectQuery& query,
                            metric::MetricClient* metric_client) {
  std::vector<kube::Event> events;
  // If the failure is collected as non-critical, events stays empty and the pods are still listed,
  // without warnings. This must run before errors is moved on.
  CollectNonCritical(errors, [&] { events = GetPodsEvents(client, ns, pods); });
  return ToPodList(pods, events, std::move(errors), query, metric_client);
}

PodList GetPodList(kube::Client& client, metric::MetricClient* metric_client,
                   const dataselect::NamespaceQuery& ns_query,
                   const dataselect::DataSelectQuery& query) {
  logs::Stderr("Getting list of all pods in the cluster");
  ResourceChannelSet channels;
  channels.pod_list = GetPodListChannelWithOptions(client, ns_query, {}, 1);
  channels.event_list = GetEventListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  return GetPodListFromChannels(channels, query, metric_client);
}

PodList GetPodListFromChannels(ResourceChannelSet& channels,
                               const dataselect::DataSelectQuery& query,
                               metric::MetricClient* metric_client) {
  NonCriticalErrors errors;
  // Both reads add to the same errors, so they come before the move into ToPodList. The pods must
  // also stay alive through the calls below, which use pointers into their items.
  std::shared_ptr<kube::PodList> pods = ReadList(*channels.pod_list, errors);
  std::shared_ptr<kube::EventList> events = ReadList(*channels.event_list, errors);
  PodList list =
      ToPodList(PodPointers(pods->items), events->items, std::move(errors), query, metric_client);
  // Counts cover all fetched pods, not just the filtered page, so they can add up to more than the
  // list's total.
  list.status = getStatus(pods.get(), events->items);
  return list;
}

// The pointers refer into the given vector, which must outlive them and not be resized meanwhile.
std::vector<const kube::Pod*> PodPointers(const std::vector<kube::Pod>& pods) {
  std::vector<const kube::Pod*> out;
  out.reserve(pods.size());
  for (const kube::Pod& pod : pods) out.push_back(&pod);
  return out;
}

}  // namespace resource
