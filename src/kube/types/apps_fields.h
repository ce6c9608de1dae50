// JSON tables (json/record.h) of the workloads, batch kinds and custom resource definitions
// of kube/types/apps.h, under their Kubernetes names; read-only, as those of meta_fields.h.
#pragma once

#include <string>
#include <string_view>

#include "json/record.h"
#include "kube/types/apps.h"
#include "kube/types/core_fields.h"

namespace kube {

// updateStrategy of daemon sets and stateful sets: only its type is kept.
inline constexpr auto kReadUpdateStrategyType = [](auto in, auto& spec) {
  // Starts empty for each call and is assigned to the spec afterwards in any case, so a value the
  // spec held before never survives.
  std::string type;
  ReadKey(in, "type", type);
  // The spec parameter is generic, so one reader serves both DaemonSet::Spec and
  // StatefulSet::Spec. Both must keep a string member of exactly this name, or the tables that use
  // the reader stop compiling.
  spec.update_strategy_type = std::move(type);
};

// ---- apps/v1

constexpr auto JsonFields(json::Tag<RollingUpdateDeployment>) {
  using T = RollingUpdateDeployment;
  // Each entry pairs a JSON key with the member it fills. The key is spelled out because it cannot
  // be derived from the member name: maxUnavailable goes to max_unavailable. A member of a struct
  // that has no entry here is not filled by the table.
  return json::Fields{
      json::Field("maxUnavailable", &T::max_unavailable),
      json::Field("maxSurge", &T::max_surge),
  };
}

// The Tag parameter carries no data; its type alone selects the overload. These functions belong
// in namespace kube, the namespace of the tagged types, where argument-dependent lookup can find
// them.
constexpr auto JsonFields(json::Tag<DeploymentStrategy>) {
  using T = DeploymentStrategy;
  return json::Fields{
      json::Field("type", &T::type),
      json::Field("rollingUpdate", &T::rolling_update),
  };
}

// Covers only the keys inside "spec"; nested values such as the strategy are described by tables
// of their own. The key "template" maps to template_, the one name here that differs by more than
// its case style.
constexpr auto JsonFields(json::Tag<Deployment::Spec>) {
  using T = Deployment::Spec;
  return json::Fields{
      json::Field("replicas", &T::replicas),
      json::Field("selector", &T::selector),
      json::Field("template", &T::template_),
      json::Field("strategy", &T::strategy),
      json::Field("minReadySeconds", &T::min_ready_seconds),
      json::Field("revisionHistoryLimit", &T::revision_history_limit),
      json::Field("paused", &T::paused),
      json::Field("progressDeadlineSeconds", &T::progress_deadline_seconds),
  };
}

constexpr auto JsonFields(json::Tag<Deployment::Status>) {
  using T = Deployment::Status;
  return json::Fields{
      json::Field("observedGeneration", &T::observed_generation),
      json::Field("replicas", &T::replicas),
      json::Field("updatedReplicas", &T::updated_replicas),
      json::Field("readyReplicas", &T::ready_replicas),
      json::Field("availableReplicas", &T::available_replicas),
      json::Field("unavailableReplicas", &T::unavailable_replicas),
      json::Field("conditions", &T::conditions),
  };
}

// Inline takes no key because apiVersion and kind sit at the top level of the object, beside
// metadata, and not in a nested "typeMeta". Using Field for type_meta would look for a key that
// Kubernetes does not send.
constexpr auto JsonFields(json::Tag<Deployment>) {
  using T = Deployment;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// Resembles the Deployment spec but has no strategy, pause or history keys: a ReplicaSet keeps up
// a set of pods and does not roll them out.
constexpr auto JsonFields(json::Tag<ReplicaSet::Spec>) {
  using T = ReplicaSet::Spec;
  return json::Fields{
      json::Field("replicas", &T::replicas),
      json::Field("minReadySeconds", &T::min_ready_seconds),
      json::Field("selector", &T::selector),
      json::Field("template", &T::template_),
  };
}

constexpr auto JsonFields(json::Tag<ReplicaSet::Status>) {
  using T = ReplicaSet::Status;
  return json::Fields{
      json::Field("replicas", &T::replicas),
      json::Field("fullyLabeledReplicas", &T::fully_labeled_replicas),
      json::Field("readyReplicas", &T::ready_replicas),
      json::Field("availableReplicas", &T::available_replicas),
      json::Field("observedGeneration", &T::observed_generation),
      json::Field("conditions", &T::conditions),
  };
}

constexpr auto JsonFields(json::Tag<ReplicaSet>) {
  using T = ReplicaSet;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// The strategy needs Custom because a nested object ends up in a plain string. For
// {"type":"OnDelete"} the reader sets update_strategy_type to "OnDelete"; a "rollingUpdate" object
// beside the type is not read.
constexpr auto JsonFields(json::Tag<DaemonSet::Spec>) {
  using T = DaemonSet::Spec;
  return json::Fields{
      json::Field("selector", &T::selector),
      json::Field("template", &T::template_),
      json::Custom("updateStrategy", kReadUpdateStrategyType),
      json::Field("minReadySeconds", &T::min_ready_seconds),
      json::Field("revisionHistoryLimit", &T::revision_history_limit),
  };
}

// The keys count nodes rather than replicas, so code that handles the other workloads' status by
// their replica counts needs a separate case for this one.
constexpr auto JsonFields(json::Tag<DaemonSet::Status>) {
  using T = DaemonSet::Status;
  return json::Fields{
      json::Field("currentNumberScheduled", &T::current_number_scheduled),
      json::Field("numberMisscheduled", &T::number_misscheduled),
      json::Field("desiredNumberScheduled", &T::desired_number_scheduled),
      json::Field("numberReady", &T::number_ready),
      json::Field("observedGeneration", &T::observed_generation),
      json::Field("updatedNumberScheduled", &T::updated_number_scheduled),
      json::Field("numberAvailable", &T::number_available),
      json::Field("numberUnavailable", &T::number_unavailable),
      json::Field("conditions", &T::conditions),
  };
}

constexpr auto JsonFields(json::Tag<DaemonSet>) {
  using T = DaemonSet;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// Uses the same strategy reader as the DaemonSet spec, so the partition of a rolling update is
// lost. Keeping it would take a new member as well as a change to that reader, which must still
// compile for both specs.
constexpr auto JsonFields(json::Tag<StatefulSet::Spec>) {
  using T = StatefulSet::Spec;
  return json::Fields{
      json::Field("replicas", &T::replicas),
      json::Field("selector", &T::selector),
      json::Field("template", &T::template_),
      json::Field("serviceName", &T::service_name),
      json::Field("podManagementPolicy", &T::pod_management_policy),
      json::Custom("updateStrategy", kReadUpdateStrategyType),
      json::Field("revisionHistoryLimit", &T::revision_history_limit),
      json::Field("minReadySeconds", &T::min_ready_seconds),
  };
}

// The two revision keys are strings naming revisions, while currentReplicas and updatedReplicas
// count the pods at each of them. The similar names make it easy to swap entries, and the compiler
// would not notice a swap within the same type.
constexpr auto JsonFields(json::Tag<StatefulSet::Status>) {
  using T = StatefulSet::Status;
  return json::Fields{
      json::Field("observedGeneration", &T::observed_generation),
      json::Field("replicas", &T::replicas),
      json::Field("readyReplicas", &T::ready_replicas),
      json::Field("currentReplicas", &T::current_replicas),
      json::Field("updatedReplicas", &T::updated_replicas),
      json::Field("availableReplicas", &T::available_replicas),
      json::Field("currentRevision", &T::current_revision),
      json::Field("updateRevision", &T::update_revision),
      json::Field("conditions", &T::conditions),
  };
}

constexpr auto JsonFields(json::Tag<StatefulSet>) {
  using T = StatefulSet;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// ---- batch

constexpr auto JsonFields(json::Tag<JobSpec>) {
  using T = JobSpec;
  // Serves two places, the spec of a Job and jobTemplate.spec inside a CronJob, so an entry added
  // or removed here changes both.
  return json::Fields{
      json::Field("parallelism", &T::parallelism),
      json::Field("completions", &T::completions),
      json::Field("activeDeadlineSeconds", &T::active_deadline_seconds),
      json::Field("backoffLimit", &T::backoff_limit),
      json::Field("selector", &T::selector),
      json::Field("manualSelector", &T::manual_selector),
      json::Field("template", &T::template_),
      json::Field("ttlSecondsAfterFinished", &T::ttl_seconds_after_finished),
      json::Field("completionMode", &T::completion_mode),
      json::Field("suspend", &T::suspend),
  };
}

// "ready" fills an optional while the other three counts fill plain integers, so callers must
// check it before use.
constexpr auto JsonFields(json::Tag<Job::Status>) {
  using T = Job::Status;
  return json::Fields{
      json::Field("conditions", &T::conditions),
      json::Field("startTime", &T::start_time),
      json::Field("completionTime", &T::completion_time),
      json::Field("active", &T::active),
      json::Field("succeeded", &T::succeeded),
      json::Field("failed", &T::failed),
      json::Field("ready", &T::ready),
  };
}

constexpr auto JsonFields(json::Tag<Job>) {
  using T = Job;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// Has no Inline entry, since a job template carries no apiVersion or kind of its own. Its two keys
// lead on to the shared ObjectMeta and JobSpec tables.
constexpr auto JsonFields(json::Tag<JobTemplateSpec>) {
  using T = JobTemplateSpec;
  return json::Fields{
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
  };
}

// One table reads both batch versions, as their specs use the same keys. The job itself lies two
// levels further down: the path jobTemplate.spec.template ends in job_template.spec.template_.
constexpr auto JsonFields(json::Tag<CronJob::Spec>) {
  using T = CronJob::Spec;
  return json::Fields{
      json::Field("schedule", &T::schedule),
      json::Field("timeZone", &T::time_zone),
      json::Field("startingDeadlineSeconds", &T::starting_deadline_seconds),
      json::Field("concurrencyPolicy", &T::concurrency_policy),
      json::Field("suspend", &T::suspend),
      json::Field("jobTemplate", &T::job_template),
      json::Field("successfulJobsHistoryLimit", &T::successful_jobs_history_limit),
      json::Field("failedJobsHistoryLimit", &T::failed_jobs_history_limit),
  };
}

// "active" is an array of object references, unlike the key of the same name in a Job's status,
// which is a number of pods.
constexpr auto JsonFields(json::Tag<CronJob::Status>) {
  using T = CronJob::Status;
  return json::Fields{
      json::Field("active", &T::active),
      json::Field("lastScheduleTime", &T::last_schedule_time),
      json::Field("lastSuccessfulTime", &T::last_successful_time),
  };
}

// The inlined type_meta matters more here than elsewhere: its api_version is the only thing in the
// result that tells a batch/v1 answer from a batch/v1beta1 one.
constexpr auto JsonFields(json::Tag<CronJob>) {
  using T = CronJob;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// ---- apiextensions.k8s.io/v1

constexpr auto JsonFields(json::Tag<CustomResourceDefinitionNames>) {
  using T = CustomResourceDefinitionNames;
  // Read for both "names" in the spec and "acceptedNames" in the status, so the requested and the
  // accepted names stay comparable member by member.
  return json::Fields{
      json::Field("plural", &T::plural),          json::Field("singular", &T::singular),
      json::Field("shortNames", &T::short_names), json::Field("kind", &T::kind),
      json::Field("listKind", &T::list_kind),     json::Field("categories", &T::categories),
  };
}

constexpr auto JsonFields(json::Tag<CustomResourceColumnDefinition>) {
  using T = CustomResourceColumnDefinition;
  // "jsonPath" is the v1 spelling. The older v1beta1 API wrote this key as "JSONPath", so that
  // form would not match this entry.
  return json::Fields{
      json::Field("name", &T::name),         json::Field("type", &T::type),
      json::Field("format", &T::format),     json::Field("description", &T::description),
      json::Field("priority", &T::priority), json::Field("jsonPath", &T::json_path),
  };
}

// Two entries reduce nested JSON to simpler members: "subresources" becomes two flags, and
// "selectableFields" a list of strings. For example, [{"jsonPath":".spec.color"}] gives a
// selectable_fields of one element, ".spec.color".
constexpr auto JsonFields(json::Tag<CustomResourceDefinitionVersion>) {
  using T = CustomResourceDefinitionVersion;
  return json::Fields{
      json::Field("name", &T::name),
      json::Field("served", &T::served),
      json::Field("storage", &T::storage),
      json::Field("deprecated", &T::deprecated),
      json::Field("deprecationWarning", &T::deprecation_warning),
      // Only whether the status and scale subresources are enabled.
      json::Custom("subresources",
                   [](auto in, T& v) {
                     // Clears both flags first, so that the result depends only on the object
                     // being read and not on what the struct held before.
                     v.has_status_subresource = v.has_scale_subresource = false;
                     in.ForEachField([&](std::string_view k, auto sub) {
                       // A null value counts as not enabled, while an empty object counts as
                       // enabled, because "status": {} is the usual way to switch that subresource
                       // on. So {"status":{},"scale":null} sets the status flag and leaves the
                       // scale flag false.
                       if (sub.IsNull()) return;
                       if (k == "status") v.has_status_subresource = true;
                       // Only the key's presence is recorded; the replica paths inside "scale" are
                       // dropped. Any other key passes both tests without effect.
                       if (k == "scale") v.has_scale_subresource = true;
                     });
                   }),
      json::Field("additionalPrinterColumns", &T::additional_printer_columns),
      json::Custom("selectableFields",
                   [](auto in, T& v) { ReadEachKey(in, "jsonPath", v.selectable_fields); }),
  };
}

// Each element of "versions" goes through the version table above, so the flags for subresources
// are held per version and not for the whole definition.
constexpr auto JsonFields(json::Tag<CustomResourceDefinition::Spec>) {
  using T = CustomResourceDefinition::Spec;
  return json::Fields{
      json::Field("group", &T::group),
      json::Field("names", &T::names),
      json::Field("scope", &T::scope),
      json::Field("versions", &T::versions),
  };
}

// "storedVersions" holds plain version names, in contrast to the objects under the spec's
// "versions"; match them by the name member.
constexpr auto JsonFields(json::Tag<CustomResourceDefinition::Status>) {
  using T = CustomResourceDefinition::Status;
  return json::Fields{
      json::Field("conditions", &T::conditions),
      json::Field("acceptedNames", &T::accepted_names),
      json::Field("storedVersions", &T::stored_versions),
  };
}

// Shares the top-level shape of the workload tables: the type inlined, then metadata, spec and
// status, each read by the table of its own type.
constexpr auto JsonFields(json::Tag<CustomResourceDefinition>) {
  using T = CustomResourceDefinition;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

}  // namespace kube
