/*
 * Builds the cron job views: the list with its metrics and status, the detail, the jobs a cron job
 * owns and its events. List requests go from a started channel through reading to the build step,
 * which works on typed objects alone. The jobs view first fetches the cron job, since its UID
 * decides which jobs belong to it, then passes the filtered jobs with the namespace's pods and
 * events to the shared job list code.
 */
#include "resource/cronjob/cronjob.h"

#include "kube/kinds.h"
#include "resource/common/select_page.h"
#include "resource/common/workload.h"
#include "resource/dataselect/dataselect.h"
#include "resource/event/event.h"
#include "util/log.h"

namespace resource {

namespace {

CronJob toCronJob(const kube::CronJob& c) {
  CronJob out;
  out.object_meta = NewObjectMeta(c.metadata);
  out.type_meta = NewTypeMeta(kResourceKindCronJob);
  out.schedule = c.spec.schedule;
  out.suspend = c.spec.suspend;
  out.active = static_cast<int64_t>(c.status.active.size());
  // An unset time becomes the zero time, which the record shows as null.
  out.last_schedule = c.status.last_schedule_time.value_or(kube::Time{});
  out.container_images = ContainerImages(c.spec.job_template.spec.template_.spec.containers);
  return out;
}

// Works on the typed objects because it has to tell an unset suspend from a false one. Three cron
// jobs with suspend false, true and unset give running 1 and failed 2; the other counters stay 0.
ResourceStatus getStatus(const std::vector<kube::CronJob>& cron_jobs) {
  ResourceStatus status;
  for (const kube::CronJob& c : cron_jobs) {
    if (c.spec.suspend.has_value() && !*c.spec.suspend) {
      ++status.running;
    } else {
      ++status.failed;
    }
  }
  return status;
}

}  // namespace

metric::ResourceSelector CronJobCell::GetResourceSelector() const {
  return ObjectResourceSelector(object().metadata, kResourceKindCronJob);
}

CronJobList BuildCronJobList(const std::vector<kube::CronJob>& cron_jobs, NonCriticalErrors errors,
                             const dataselect::DataSelectQuery& query,
                             metric::MetricClient* metric_client) {
  // No cached resources are passed for the metrics, as this list fetches cron jobs only and has no
  // pods to offer.
  Page<CronJob> page = SelectPageWithMetrics<CronJobCell>(cron_jobs, query, metric::NoResourceCache,
                                                          metric_client, toCronJob);
  CronJobList list;
  list.list_meta = page.list_meta;
  list.items = std::move(page.items);
  list.cumulative_metrics = std::move(page.cumulative_metrics);
  // Counted over the full input and not over the page, so the status stays the same when the user
  // filters or turns pages.
  list.status = getStatus(cron_jobs);
  list.errors = std::move(errors);
  return list;
}

CronJobDetail BuildCronJobDetail(const kube::CronJob& c) {
  CronJobDetail detail;
  detail.cron_job = toCronJob(c);
  detail.concurrency_policy = c.spec.concurrency_policy;
  detail.starting_deadline_seconds = c.spec.starting_deadline_seconds;
  return detail;
}

// Ownership goes by UID, not by name, so jobs left from a deleted cron job of the same name are
// not taken for this one's. The owned flag also keeps a job that lists the UID twice from being
// added twice.
std::vector<kube::Job> FilterCronJobJobs(const kube::CronJob& cron_job,
                                         const std::vector<kube::Job>& jobs, CronJobJobs which) {
  std::vector<kube::Job> out;
  for (const kube::Job& j : jobs) {
    bool owned = false;
    for (const kube::OwnerReference& ref : j.metadata.owner_references) {
      if (ref.uid == cron_job.metadata.uid) {
        owned = true;
        break;
      }
    }
    if (!owned) continue;
    // Comparing the two booleans serves both modes. With status.active 2, kActive compares true
    // with true and keeps the job, while kFinished compares false with true and drops it. With
    // status.active 0 the results swap, so a job that has not started any pod yet also falls under
    // kFinished.
    if ((which == CronJobJobs::kActive) == (j.status.active > 0)) out.push_back(j);
  }
  return out;
}

CronJobList GetCronJobList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                           const dataselect::DataSelectQuery& query,
                           metric::MetricClient* metric_client) {
  logs::Stderr("Getting list of all cron jobs in the cluster");
  ResourceChannelSet channels;
  // Only this channel is filled, and it is the only one the reading function uses. A new read
  // there needs its channel started here as well.
  channels.cron_job_list = GetCronJobListChannel(client, ns_query, 1);
  return GetCronJobListFromChannels(channels, query, metric_client);
}

CronJobList GetCronJobListFromChannels(ResourceChannelSet& channels,
                                       const dataselect::DataSelectQuery& query,
                                       metric::MetricClient* metric_client) {
  NonCriticalErrors errors;
  auto cron_jobs = ReadList(*channels.cron_job_list, errors);
  return BuildCronJobList(cron_jobs->items, std::move(errors), query, metric_client);
}

CronJobDetail GetCronJobDetail(kube::Client& client, std::string_view ns, std::string_view name) {
  return BuildCronJobDetail(kube::GetObject<kube::CronJob>(client, ns, name));
}

JobList GetCronJobJobs(kube::Client& client, metric::MetricClient* metric_client,
                       const dataselect::DataSelectQuery& query, std::string_view ns,
                       std::string_view name, CronJobJobs which) {
  // Fetched before the lists because the filter needs its UID; if the cron job can't be fetched,
  // no list is started.
  kube::CronJob cron_job = kube::GetObject<kube::CronJob>(client, ns, name);
  dataselect::NamespaceQuery in_ns = dataselect::NewNamespaceQuery({cron_job.metadata.namespace_});
  ResourceChannelSet channels;
  // All three channels are set up before the first one is read, so no fetch has to wait for
  // another's result to be started.
  channels.job_list = GetJobListChannel(client, in_ns, 1);
  channels.pod_list = GetPodListChannelWithOptions(client, in_ns, kube::ListEverything(), 1);
  channels.event_list = GetEventListChannelWithOptions(client, in_ns, kube::ListEverything(), 1);

  // A job fetch that fails critically fails the view like the other two: answering "no
  // jobs" would report the failure as success.
  NonCriticalErrors errors;
  auto jobs = ReadList(*channels.job_list, errors);
  auto pods = ReadList(*channels.pod_list, errors);
  auto events = ReadList(*channels.event_list, errors);
  // Filtering happens before the job list is built, so its totals and paging cover this cron job's
  // jobs only. The pods and events are still those of the whole namespace.
  return ToJobList(FilterCronJobJobs(cron_job, jobs->items, which), pods->items, events->items,
                   std::move(errors), query, metric_client);
}

EventList GetCronJobEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                           std::string_view ns, std::string_view name) {
  return CreateEventList(GetEvents(client, ns, name), query);
}

}  // namespace resource
