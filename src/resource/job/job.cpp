/*
 * Builds the job list, the detail of one job, and its pods and events. For the list, jobs, pods
 * and events are fetched whole, and ToJobList indexes pods and warnings once, then looks up each
 * job in them. The detail and pod views first get the job and then let the API server select pods
 * by its matchLabels. The indexes point into the fetched vectors, which must stay unchanged until
 * the list is complete.
 */
#include "resource/job/job.h"

#include <algorithm>
#include <unordered_set>

#include "kube/kinds.h"
#include "kube/selector.h"
#include "resource/common/select_page.h"
#include "resource/common/workload.h"
#include "resource/dataselect/dataselect.h"
#include "resource/event/event.h"
#include "util/log.h"

namespace resource {

namespace {

// A job without a selector gets a shared empty map, so callers need no null check. With no entries
// to fail, JobPodIndex::Of then accepts every pod in the job's namespace.
const kube::StringMap& MatchLabels(const kube::Job& job) {
  static const kube::StringMap kNone;
  return job.spec.selector ? job.spec.selector->match_labels : kNone;
}

Job toJob(const kube::Job& j, PodInfo pod_info) {
  Job out = NewWorkloadSummary(j, kResourceKindJob, &Job::pod_info, std::move(pod_info));
  out.parallelism = j.spec.parallelism;
  out.job_status = getJobStatus(j);
  return out;
}

// current is status.active, desired spec.completions; phases and warnings of its pods.
PodInfo ListPodInfo(const kube::Job& j, const std::vector<const kube::Pod*>& pods,
                    const PodWarnings& warnings) {
  return NewPodInfo(j.status.active, j.spec.completions, pods, warnings.Of(pods));
}

// Over every job: failed, else complete (succeeded), else running when one of its pods
// runs, else pending. Warnings play no part.
ResourceStatus getStatus(const std::vector<kube::Job>& jobs, const JobPodIndex& job_pods) {
  ResourceStatus status;
  for (const kube::Job& j : jobs) {
    PodInfo info;
    CountPodPhases(job_pods.Of(j), info);
    // getJobStatus never reports pending: its "Running" means only that no condition has decided.
    // The pods split that case, so a job whose sole pod is still Pending counts as pending here.
    std::string state = getJobStatus(j).status;
    if (state == kJobStatusFailed) {
      ++status.failed;
    } else if (state == kJobStatusComplete) {
      ++status.succeeded;
    } else if (info.running > 0) {
      ++status.running;
    } else {
      ++status.pending;
    }
  }
  return status;
}

// The equality selector of the job's matchLabels, for the API.
kube::ListOptions BySelector(const kube::Job& j) {
  return {kube::labels::SelectorFromSet(MatchLabels(j)).String(), ""};
}

}  // namespace

// Keys and pointers refer to strings and elements of `pods`. The key set with views into the jobs
// is local, so the jobs may go away afterwards.
JobPodIndex::JobPodIndex(const std::vector<kube::Pod>& pods, const std::vector<kube::Job>& jobs) {
  // Only the label keys some job selects by are indexed.
  std::unordered_set<std::string_view> keys;
  for (const kube::Job& j : jobs) {
    for (const auto& [key, value] : MatchLabels(j)) keys.insert(key);
  }
  for (const kube::Pod& p : pods) {
    Namespace& ns = by_namespace_[p.metadata.namespace_];
    // Every pod goes into `all`, even one without an indexed label, because a job with no
    // non-empty matchLabels value falls back to that list.
    ns.all.push_back(&p);
    for (const auto& [key, value] : p.metadata.labels) {
      if (keys.contains(key)) ns.by_label[key][value].push_back(&p);
    }
  }
}

// The job's label keys must be among those of the jobs given to the constructor: others are not
// indexed, and a key not found yields no pods. The result refers to the index or to a static empty
// vector, so it must not outlive the index.
const std::vector<const kube::Pod*>& JobPodIndex::Candidates(const kube::Job& job) const {
  static const std::vector<const kube::Pod*> kNone;
  auto ns = by_namespace_.find(job.metadata.namespace_);
  if (ns == by_namespace_.end()) return kNone;
  // A pod lacking a label reads it as "", so only a non-empty value narrows the search.
  const std::vector<const kube::Pod*>* fewest = &ns->second.all;
  for (const auto& [key, value] : MatchLabels(job)) {
    if (value.empty()) continue;
    auto by_key = ns->second.by_label.find(key);
    // No pod in the namespace carries this key, and a missing label reads as "", which cannot
    // equal the non-empty value. So no pod can match, whatever the other labels say.
    if (by_key == ns->second.by_label.end()) return kNone;
    auto by_value = by_key->second.find(value);
    if (by_value == by_key->second.end()) return kNone;
    // With 500 pods in the namespace, 40 under one label and 3 under another, the list of 3 is
    // returned.
    if (by_value->second.size() < fewest->size()) fewest = &by_value->second;
  }
  return *fewest;
}

// Candidates narrows by one label at most, so every entry is checked again on each pod.
std::vector<const kube::Pod*> JobPodIndex::Of(const kube::Job& job) const {
  const kube::StringMap& match = MatchLabels(job);
  std::vector<const kube::Pod*> out;
  for (const kube::Pod* pod : Candidates(job)) {
    bool matches = std::all_of(match.begin(), match.end(), [&](const auto& entry) {
      const auto* label = pod->metadata.labels.Find(entry.first);
      return (label ? std::string_view(*label) : std::string_view()) == entry.second;
    });
    if (matches) out.push_back(pod);
  }
  return out;
}

metric::ResourceSelector JobCell::GetResourceSelector() const {
  return ObjectResourceSelector(object().metadata, kResourceKindJob);
}

// Order decides: the first "True" condition of type Complete or Failed ends the loop, and later
// ones are not looked at. Other types, or a Failed condition with status "False", leave the state
// at "Running".
JobStatus getJobStatus(const kube::Job& job) {
  JobStatus out;
  out.status = kJobStatusRunning;
  out.conditions = NewConditions(job.status.conditions);
  for (const kube::Condition& c : job.status.conditions) {
    if (c.status != "True") continue;
    if (c.type == kJobStatusComplete) {
      out.status = kJobStatusComplete;
      break;
    }
    if (c.type == kJobStatusFailed) {
      out.status = kJobStatusFailed;
      out.message = c.message;
      break;
    }
  }
  return out;
}

JobList ToJobList(const std::vector<kube::Job>& jobs, const std::vector<kube::Pod>& pods,
                  const std::vector<kube::Event>& events, NonCriticalErrors errors,
                  const dataselect::DataSelectQuery& query, metric::MetricClient* metric_client) {
  // Both are built once, before the page is selected, because the lambda below uses them for each
  // job it converts.
  const JobPodIndex job_pods(pods, jobs);
  const PodWarnings warnings(events);
  Page<Job> page = SelectPageWithMetrics<JobCell>(
      jobs, query, metric::CachedResources{pods}, metric_client,
      [&](const kube::Job& j) { return toJob(j, ListPodInfo(j, job_pods.Of(j), warnings)); });
  JobList list;
  list.list_meta = page.list_meta;
  list.jobs = std::move(page.items);
  list.cumulative_metrics = std::move(page.cumulative_metrics);
  // Takes `jobs`, not the page: with 30 jobs and a page of 10, the four counts still add up to 30.
  list.status = getStatus(jobs, job_pods);
  list.errors = std::move(errors);
  return list;
}

JobDetail BuildJobDetail(const kube::Job& j, const std::vector<kube::Pod>& pods,
                         NonCriticalErrors errors) {
  // The job's own counters stand for the phases it reports; pending is counted.
  PodInfo info = NewPodInfo(j.status.active, j.spec.completions, PodPointers(pods), {});
  // These must follow NewPodInfo, which counts from the listed pods. If the job reports 5
  // succeeded but only 1 such pod still exists, the detail shows 5.
  info.running = j.status.active;
  info.succeeded = j.status.succeeded;
  info.failed = j.status.failed;
  JobDetail detail;
  detail.job = toJob(j, std::move(info));
  detail.completions = j.spec.completions;
  detail.errors = std::move(errors);
  return detail;
}

JobList GetJobList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                   const dataselect::DataSelectQuery& query, metric::MetricClient* metric_client) {
  logs::Stderr("Getting list of all jobs in the cluster");
  ResourceChannelSet channels;
  channels.job_list = GetJobListChannel(client, ns_query, 1);
  channels.pod_list = GetPodListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  channels.event_list = GetEventListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  return GetJobListFromChannels(channels, query, metric_client);
}

JobList GetJobListFromChannels(ResourceChannelSet& channels,
                               const dataselect::DataSelectQuery& query,
                               metric::MetricClient* metric_client) {
  NonCriticalErrors errors;
  // The reads share one `errors`, so non-critical failures gather in the order jobs, pods, events.
  // A failed pod or event read of that kind still leaves the jobs listed.
  auto jobs = ReadList(*channels.job_list, errors);
  auto pods = ReadList(*channels.pod_list, errors);
  auto events = ReadList(*channels.event_list, errors);
  return ToJobList(jobs->items, pods->items, events->items, std::move(errors), query,
                   metric_client);
}

JobDetail GetJobDetail(kube::Client& client, std::string_view ns, std::string_view name) {
  kube::Job j = kube::GetObject<kube::Job>(client, ns, name);
  // The job has to be fetched before this, since the pod selector is made from its matchLabels.
  PodListChannel channel = GetPodListChannelWithOptions(
      client, dataselect::NewNamespaceQuery({j.metadata.namespace_}), BySelector(j), 1);
  NonCriticalErrors errors;
  auto pods = ReadList(channel, errors);
  return BuildJobDetail(j, pods->items, std::move(errors));
}

PodList GetJobPods(kube::Client& client, metric::MetricClient* metric_client,
                   const dataselect::DataSelectQuery& query, std::string_view ns,
                   std::string_view name) {
  logs::Stderrf("Getting replication controller {} pods in namespace {}", name, ns);
  kube::Job j = kube::GetObject<kube::Job>(client, ns, name);
  PodListChannel channel = GetPodListChannelWithOptions(
      client, dataselect::NewNamespaceQuery({std::string(ns)}), BySelector(j), 1);
  std::shared_ptr<kube::PodList> pods = ReadListOrThrow(channel);

  // The pointers refer into `pods`, which stays alive until the list has been built.
  std::vector<const kube::Pod*> listed = PodPointers(pods->items);
  return ToPodListWithEvents(client, ns, listed, {}, query, metric_client);
}

EventList GetJobEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                       std::string_view ns, std::string_view name) {
  // GetEvents throws on any list error, so a non-critical one fails this view, whereas
  // GetResourceEvents would carry it in the list.
  return CreateEventList(GetEvents(client, ns, name), query);
}

}  // namespace resource
