// Jobs: the list (one summary per job with the counts of its pods, and a status count over
// all fetched jobs), the detail of one job, its pods and its events. Shaped like the
// deployment views; a job's pods are found by its selector's matchLabels (no owner check),
// and its state comes from its conditions.
//
// Get* throw kube::StatusError (or the selector's error) with the API's text; non-critical
// errors are carried in the record's "errors".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/metric_fields.h"
#include "json/record.h"
#include "kube/client.h"
#include "kube/types/apps.h"
#include "kube/types/codec.h"
#include "kube/types/core.h"
#include "resource/common/errors.h"
#include "resource/common/event.h"
#include "resource/common/object_cell.h"
#include "resource/common/resource_channels.h"
#include "resource/common/status.h"
#include "resource/common/view_meta.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"
#include "resource/pod/pod.h"

namespace resource {

inline constexpr std::string_view kResourceKindJob = "job";

// A job as the selection engine sees it: "name", "namespace", "creationTimestamp".
// Metrics by kind "job", namespace, name and UID, without a label selector. The job must
// outlive the cell.
class JobCell : public MetricObjectCell<kube::Job> {
 public:
  using ObjectCell::ObjectCell;
  metric::ResourceSelector GetResourceSelector() const override;
};

inline constexpr std::string_view kJobStatusRunning = "Running";
inline constexpr std::string_view kJobStatusComplete = "Complete";
inline constexpr std::string_view kJobStatusFailed = "Failed";

struct JobStatus {
  std::string status;                 // "Running" | "Complete" | "Failed"
  std::string message;                // the failing condition's message; "" otherwise
  std::vector<Condition> conditions;  // null when the job has none
};

constexpr auto JsonFields(json::Tag<JobStatus>) {
  using T = JobStatus;
  return json::Fields{
      json::Field("status", &T::status),
      json::Field("message", &T::message),
      json::Field("conditions", &T::conditions, json::kNullIfEmpty),
  };
}

// The summary of one job.
struct Job {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  PodInfo pod_info;
  std::vector<std::string> container_images;       // of the pod template; null when none
  std::vector<std::string> init_container_images;  // null when none
  std::optional<int32_t> parallelism;              // null when unset
  JobStatus job_status;
};

constexpr auto JsonFields(json::Tag<Job>) {
  using T = Job;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("podInfo", &T::pod_info),
      json::Field("containerImages", &T::container_images, json::kNullIfEmpty),
      json::Field("initContainerImages", &T::init_container_images, json::kNullIfEmpty),
      json::Field("parallelism", &T::parallelism),
      json::Field("jobStatus", &T::job_status),
  };
}

struct JobList {
  ListMeta list_meta;                              // jobs left after the filter, before paging
  std::vector<metric::Metric> cumulative_metrics;  // [] without a metric client
  ResourceStatus status;  // over every job given: running, pending, failed, succeeded
  std::vector<Job> jobs;  // the page
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<JobList>) {
  using T = JobList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("cumulativeMetrics", &T::cumulative_metrics),
      json::Field("status", &T::status),
      json::Field("jobs", &T::jobs),
      json::Field("errors", &T::errors),
  };
}

struct JobDetail {
  Job job;                             // its keys come first, at the top level
  std::optional<int32_t> completions;  // null when unset
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<JobDetail>) {
  using T = JobDetail;
  return json::Fields{
      json::Inline(&T::job),
      json::Field("completions", &T::completions),
      json::Field("errors", &T::errors),
  };
}

// The pods of each job among one fetch: those of the job's namespace carrying every
// matchLabels entry (a missing label reads as ""), in the fetch's order. Built once per
// list, indexed by namespace and by the labels the jobs select by, so that a job is checked
// only against the pods carrying the rarest of its labels (for a job of the controller, its
// own controller-uid): a list costs time in proportion to its pods, not jobs times pods.
// Refers to the pods, which must outlive it, and to no job.
class JobPodIndex {
 public:
  JobPodIndex(const std::vector<kube::Pod>& pods, const std::vector<kube::Job>& jobs);

  std::vector<const kube::Pod*> Of(const kube::Job& job) const;
  // The pods Of checks one by one for `job`: a superset of its answer.
  const std::vector<const kube::Pod*>& Candidates(const kube::Job& job) const;

 private:
  struct Namespace {
    std::vector<const kube::Pod*> all;
    // label key -> value -> the pods carrying it
    std::unordered_map<std::string_view,
                       std::unordered_map<std::string_view, std::vector<const kube::Pod*>>>
        by_label;
  };
  std::unordered_map<std::string_view, Namespace> by_namespace_;
};

// The job's state: the first condition "Complete"/"True" or "Failed"/"True" decides it
// ("Failed" carries that condition's message); "Running" when none does.
JobStatus getJobStatus(const kube::Job& job);

// The list from fetched objects: the jobs are filtered, counted, sorted and paged by
// `query`, with cumulative metrics over the filtered ones (none without a metric client);
// each of the page is summed up over the pods its matchLabels select in its namespace and
// their warnings; the status counts every job given.
JobList ToJobList(const std::vector<kube::Job>& jobs, const std::vector<kube::Pod>& pods,
                  const std::vector<kube::Event>& events, NonCriticalErrors errors,
                  const dataselect::DataSelectQuery& query, metric::MetricClient* metric_client);

// The detail from the job and the pods its selector listed: pending counts those pods,
// running, succeeded and failed are the job's own counters; no warnings.
JobDetail BuildJobDetail(const kube::Job& job, const std::vector<kube::Pod>& pods,
                         NonCriticalErrors errors);

// Fetches jobs, pods and events of the queried namespaces side by side.
JobList GetJobList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                   const dataselect::DataSelectQuery& query, metric::MetricClient* metric_client);
// The same over started fetches: job, pod and event pairs.
JobList GetJobListFromChannels(ResourceChannelSet& channels,
                               const dataselect::DataSelectQuery& query,
                               metric::MetricClient* metric_client);

// One job (the API's not-found error when there is none) with the pods its selector
// selects. A non-critical pod fetch error leaves zero pod counts besides the job's own,
// with the error in "errors".
JobDetail GetJobDetail(kube::Client& client, std::string_view ns, std::string_view name);

// The pods the job's matchLabels select in its namespace, as a pod list. A failed pod
// fetch fails the view, whatever its code.
PodList GetJobPods(kube::Client& client, metric::MetricClient* metric_client,
                   const dataselect::DataSelectQuery& query, std::string_view ns,
                   std::string_view name);

// The events about objects named `name` in `ns`, sorted and paged; "errors" null.
EventList GetJobEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                       std::string_view ns, std::string_view name);

}  // namespace resource
