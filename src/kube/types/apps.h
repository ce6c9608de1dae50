// apps/v1 workloads (Deployment, ReplicaSet, DaemonSet, StatefulSet), batch jobs (Job;
// CronJob of batch/v1 and batch/v1beta1, which share one shape) and
// apiextensions.k8s.io/v1 CustomResourceDefinition.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kube/types/core.h"

namespace kube {

// ---- apps/v1

struct RollingUpdateDeployment {
  // Holds either a pod count or a percentage of the desired replicas. Kubernetes rounds a
  // percentage down here and up for the surge, so 25% of 10 replicas allows 2 unavailable and 3
  // extra pods.
  std::optional<IntOrString> max_unavailable;
  std::optional<IntOrString> max_surge;
};

struct DeploymentStrategy {
  std::string type;  // RollingUpdate | Recreate
  // Goes only with type RollingUpdate. Being optional, it tells a missing block from one that is
  // present with neither limit set.
  std::optional<RollingUpdateDeployment> rolling_update;
};

struct Deployment {
  TypeMeta type_meta;
  ObjectMeta metadata;
  struct Spec {
    // Optional because 0 is a real setting (scaled to nothing), while Kubernetes defaults an unset
    // count to 1. Code that falls back to 0 would confuse the two.
    std::optional<int32_t> replicas;
    std::optional<LabelSelector> selector;
    // The trailing underscore is needed because template is a C++ keyword; the JSON key has none.
    PodTemplateSpec template_;
    DeploymentStrategy strategy;
    int32_t min_ready_seconds = 0;
    std::optional<int32_t> revision_history_limit;
    bool paused = false;
    std::optional<int32_t> progress_deadline_seconds;
  } spec;
  struct Status {
    // The metadata generation this status was computed from. While it is lower than the object's
    // current generation, the counts below describe an earlier spec.
    int64_t observed_generation = 0;
    int32_t replicas = 0;
    int32_t updated_replicas = 0;
    int32_t ready_replicas = 0;
    int32_t available_replicas = 0;
    int32_t unavailable_replicas = 0;
    std::vector<Condition> conditions;  // lastUpdateTime in last_probe_time
  } status;
};

struct ReplicaSet {
  TypeMeta type_meta;
  ObjectMeta metadata;
  struct Spec {
    std::optional<int32_t> replicas;
    int32_t min_ready_seconds = 0;
    std::optional<LabelSelector> selector;
    PodTemplateSpec template_;
  } spec;
  struct Status {
    int32_t replicas = 0;
    int32_t fully_labeled_replicas = 0;
    int32_t ready_replicas = 0;
    int32_t available_replicas = 0;
    int64_t observed_generation = 0;
    std::vector<Condition> conditions;
  } status;
};

struct DaemonSet {
  TypeMeta type_meta;
  ObjectMeta metadata;
  struct Spec {
    std::optional<LabelSelector> selector;
    PodTemplateSpec template_;
    // Flattened from the nested updateStrategy object, whose rolling-update parameters have no
    // place here. The struct therefore cannot reproduce the full strategy.
    std::string update_strategy_type;  // RollingUpdate | OnDelete
    int32_t min_ready_seconds = 0;
    std::optional<int32_t> revision_history_limit;
  } spec;
  struct Status {
    int32_t current_number_scheduled = 0;
    // Counts nodes that run the daemon pod although they should not, so it is not a part of
    // desired_number_scheduled.
    int32_t number_misscheduled = 0;
    // Stands in for a replica count, which a DaemonSet spec lacks: the target follows from the
    // number of eligible nodes.
    int32_t desired_number_scheduled = 0;
    int32_t number_ready = 0;
    int64_t observed_generation = 0;
    int32_t updated_number_scheduled = 0;
    int32_t number_available = 0;
    int32_t number_unavailable = 0;
    std::vector<Condition> conditions;
  } status;
};

struct StatefulSet {
  TypeMeta type_meta;
  ObjectMeta metadata;
  struct Spec {
    std::optional<int32_t> replicas;
    std::optional<LabelSelector> selector;
    PodTemplateSpec template_;
    std::string service_name;
    std::string pod_management_policy;  // OrderedReady | Parallel
    std::string update_strategy_type;
    std::optional<int32_t> revision_history_limit;
    int32_t min_ready_seconds = 0;
  } spec;
  struct Status {
    int64_t observed_generation = 0;
    int32_t replicas = 0;
    int32_t ready_replicas = 0;
    // Counts pods at current_revision, while updated_replicas counts those at update_revision.
    int32_t current_replicas = 0;
    int32_t updated_replicas = 0;
    int32_t available_replicas = 0;
    std::string current_revision;
    // Differs from current_revision while a rollout is under way.
    std::string update_revision;
    std::vector<Condition> conditions;
  } status;
};

// ---- batch

struct JobSpec {
  std::optional<int32_t> parallelism;
  // Unset is not the same as 1: for Kubernetes it means that the success of any pod completes the
  // job, as with a work queue.
  std::optional<int32_t> completions;
  std::optional<int64_t> active_deadline_seconds;
  std::optional<int32_t> backoff_limit;
  std::optional<LabelSelector> selector;
  std::optional<bool> manual_selector;
  PodTemplateSpec template_;
  // Unset means that a finished job is not removed automatically; 0 makes it eligible for deletion
  // as soon as it ends.
  std::optional<int32_t> ttl_seconds_after_finished;
  std::string completion_mode;
  std::optional<bool> suspend;
};

struct Job {
  TypeMeta type_meta;
  ObjectMeta metadata;
  JobSpec spec;
  struct Status {
    std::vector<Condition> conditions;
    std::optional<Time> start_time;
    std::optional<Time> completion_time;
    int32_t active = 0;
    int32_t succeeded = 0;
    int32_t failed = 0;
    // Optional, unlike the counts above, so that an unreported value can be told from zero ready
    // pods.
    std::optional<int32_t> ready;
  } status;
};

// A job embedded in a CronJob: it shares JobSpec with Job but has no type_meta or status, since it
// is not an API object itself.
struct JobTemplateSpec {
  ObjectMeta metadata;
  JobSpec spec;
};

// batch/v1 and batch/v1beta1 (type_meta.api_version tells which one answered).
struct CronJob {
  TypeMeta type_meta;
  ObjectMeta metadata;
  struct Spec {
    std::string schedule;
    std::optional<std::string> time_zone;
    std::optional<int64_t> starting_deadline_seconds;
    std::string concurrency_policy;  // Allow | Forbid | Replace
    std::optional<bool> suspend;
    JobTemplateSpec job_template;
    std::optional<int32_t> successful_jobs_history_limit;
    std::optional<int32_t> failed_jobs_history_limit;
  } spec;
  struct Status {
    // References to the running jobs, not the jobs themselves; their state has to be fetched
    // separately.
    std::vector<ObjectReference> active;
    std::optional<Time> last_schedule_time;
    std::optional<Time> last_successful_time;
  } status;
};

// ---- apiextensions.k8s.io/v1

struct CustomResourceDefinitionNames {
  std::string plural;
  std::string singular;
  std::vector<std::string> short_names;
  std::string kind;
  std::string list_kind;
  std::vector<std::string> categories;
};

struct CustomResourceColumnDefinition {
  std::string name;
  std::string type;
  std::string format;
  std::string description;
  // Kubernetes shows columns of priority 0 in the standard table and those above 0 only in the
  // wide one.
  int32_t priority = 0;
  std::string json_path;
};

struct CustomResourceDefinitionVersion {
  std::string name;
  bool served = false;
  // Independent of served: exactly one version of a definition is the storage version, and it need
  // not be served.
  bool storage = false;
  bool deprecated = false;
  std::optional<std::string> deprecation_warning;
  bool has_status_subresource = false;
  bool has_scale_subresource = false;
  std::vector<CustomResourceColumnDefinition> additional_printer_columns;
  std::vector<std::string> selectable_fields;  // selectableFields[].jsonPath
};

struct CustomResourceDefinition {
  TypeMeta type_meta;
  ObjectMeta metadata;
  struct Spec {
    std::string group;
    CustomResourceDefinitionNames names;
    std::string scope;  // Namespaced | Cluster
    std::vector<CustomResourceDefinitionVersion> versions;
  } spec;
  struct Status {
    std::vector<Condition> conditions;
    // The names actually in use, which can differ from spec.names when those conflict with another
    // resource.
    CustomResourceDefinitionNames accepted_names;
    std::vector<std::string> stored_versions;
  } status;
};

using DeploymentList = List<Deployment>;
using ReplicaSetList = List<ReplicaSet>;
using DaemonSetList = List<DaemonSet>;
using StatefulSetList = List<StatefulSet>;
using JobList = List<Job>;
using CronJobList = List<CronJob>;
using CustomResourceDefinitionList = List<CustomResourceDefinition>;

}  // namespace kube
