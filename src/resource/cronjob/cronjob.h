// Cron jobs: the list (one summary per cron job with its schedule, and a status count over
// all fetched cron jobs), the detail of one cron job, its jobs (active or finished, as a
// job list) and its events. Cron jobs are read from batch/v1beta1, or from batch/v1 where
// the server no longer serves v1beta1 (kube/kinds.h).
//
// Get* throw kube::StatusError with the API's text; non-critical errors are carried in
// the record's "errors".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integration/metric/api.h"
#include "integration/metric/metric_fields.h"
#include "json/record.h"
#include "kube/client.h"
#include "kube/time.h"
#include "kube/types/apps.h"
#include "kube/types/codec.h"
#include "resource/common/errors.h"
#include "resource/common/event.h"
#include "resource/common/object_cell.h"
#include "resource/common/resource_channels.h"
#include "resource/common/status.h"
#include "resource/common/view_meta.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"
#include "resource/job/job.h"

namespace resource {

inline constexpr std::string_view kResourceKindCronJob = "cronjob";

// A cron job as the selection engine sees it: "name", "namespace", "creationTimestamp".
// Metrics by kind "cronjob", namespace, name and UID, without a label selector. The cron
// job must outlive the cell.
class CronJobCell : public MetricObjectCell<kube::CronJob> {
 public:
  using ObjectCell::ObjectCell;
  metric::ResourceSelector GetResourceSelector() const override;
};

// The summary of one cron job.
struct CronJob {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  std::string schedule;
  std::optional<bool> suspend;                // null when unset
  int64_t active = 0;                         // entries of status.active
  kube::Time last_schedule;                   // null when unset
  std::vector<std::string> container_images;  // of the job template's pods; [] when none
};

constexpr auto JsonFields(json::Tag<CronJob>) {
  using T = CronJob;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("schedule", &T::schedule),
      json::Field("suspend", &T::suspend),
      json::Field("active", &T::active),
      json::Field("lastSchedule", &T::last_schedule),
      json::Field("containerImages", &T::container_images),
  };
}

struct CronJobList {
  ListMeta list_meta;  // cron jobs left after the filter, before paging
  std::vector<metric::Metric> cumulative_metrics;
  std::vector<CronJob> items;  // the page
  ResourceStatus status;       // over every cron job given: running, failed
  NonCriticalErrors errors;
};

constexpr auto JsonFields(json::Tag<CronJobList>) {
  using T = CronJobList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("cumulativeMetrics", &T::cumulative_metrics),
      json::Field("items", &T::items),
      json::Field("status", &T::status),
      json::Field("errors", &T::errors),
  };
}

struct CronJobDetail {
  CronJob cron_job;  // its keys come first, at the top level
  std::string concurrency_policy;
  std::optional<int64_t> starting_deadline_seconds;  // null when unset
  std::optional<NonCriticalErrors> errors;           // never filled: null
};

constexpr auto JsonFields(json::Tag<CronJobDetail>) {
  using T = CronJobDetail;
  return json::Fields{
      json::Inline(&T::cron_job),
      json::Field("concurrencyPolicy", &T::concurrency_policy),
      json::Field("startingDeadlineSeconds", &T::starting_deadline_seconds),
      json::Field("errors", &T::errors),
  };
}

// The list from fetched cron jobs: filtered, counted, sorted and paged by `query`; the
// status counts every cron job given: running when spec.suspend is set and false, failed
// otherwise.
CronJobList BuildCronJobList(const std::vector<kube::CronJob>& cron_jobs, NonCriticalErrors errors,
                             const dataselect::DataSelectQuery& query,
                             metric::MetricClient* metric_client);

CronJobDetail BuildCronJobDetail(const kube::CronJob& cron_job);

// Which jobs of a cron job a job list shows.
enum class CronJobJobs { kActive, kFinished };

// The jobs that name the cron job's UID in any owner reference (controller or not), in
// order, of them those with status.active > 0 (kActive) or == 0 (kFinished).
std::vector<kube::Job> FilterCronJobJobs(const kube::CronJob& cron_job,
                                         const std::vector<kube::Job>& jobs, CronJobJobs which);

// Fetches the cron jobs of the queried namespaces.
CronJobList GetCronJobList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                           const dataselect::DataSelectQuery& query,
                           metric::MetricClient* metric_client);
// The same over a started cron job pair.
CronJobList GetCronJobListFromChannels(ResourceChannelSet& channels,
                                       const dataselect::DataSelectQuery& query,
                                       metric::MetricClient* metric_client);

// One cron job (the API's not-found error when there is none); nothing else is fetched.
CronJobDetail GetCronJobDetail(kube::Client& client, std::string_view ns, std::string_view name);

// The cron job's active (or finished) jobs as a job list over the pods and events of its
// namespace. A critical error of any of the three fetches fails it.
JobList GetCronJobJobs(kube::Client& client, metric::MetricClient* metric_client,
                       const dataselect::DataSelectQuery& query, std::string_view ns,
                       std::string_view name, CronJobJobs which);

// The events about objects named `name` in `ns`, sorted and paged; "errors" null.
EventList GetCronJobEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                           std::string_view ns, std::string_view name);

}  // namespace resource
