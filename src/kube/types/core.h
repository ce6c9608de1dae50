// core/v1 kinds the views use: Pod, Node, Namespace, Event, Service, Endpoints, ConfigMap,
// Secret, PersistentVolume, PersistentVolumeClaim, ResourceQuota, LimitRange. Fields carry
// their Kubernetes JSON names in snake_case. Pods come by the ten thousand, so they keep only
// what the views read (no image or container IDs, no lastState, no volumes). Sub-objects that views
// show as Kubernetes defines them are kept as their raw JSON text (members ending in _json; "" when
// absent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kube/types/meta.h"

namespace kube {

// ---- Pod

struct ContainerPort {
  Str name;
  int32_t container_port = 0;
  Str protocol;
};

struct ResourceRequirements {
  ResourceList limits;
  ResourceList requests;
};

struct Container {
  Str name;
  Str image;
  std::vector<ContainerPort> ports;
  ResourceRequirements resources;
};

struct PodSpec {
  std::vector<Container> init_containers;
  std::vector<Container> containers;
  Str node_name;
  ResourceList overhead;
};

struct PodTemplateSpec {
  ObjectMeta metadata;
  PodSpec spec;
};

struct ContainerStateWaiting {
  Str reason;
  std::string message;
};

struct ContainerStateRunning {
  Time started_at;
};

struct ContainerStateTerminated {
  int32_t exit_code = 0;
  int32_t signal = 0;
  Str reason;
  std::string message;
  Time started_at;
  Time finished_at;
};

// At most one member is set; all unset for `{}`.
struct ContainerState {
  std::optional<ContainerStateWaiting> waiting;
  std::optional<ContainerStateRunning> running;
  std::optional<ContainerStateTerminated> terminated;
};

struct ContainerStatus {
  Str name;
  ContainerState state;  // lastState is not kept
  bool ready = false;
  int32_t restart_count = 0;
  Str image;
};

struct PodStatus {
  Str phase;  // Pending | Running | Succeeded | Failed | Unknown
  std::vector<Condition> conditions;
  std::string message;
  Str reason;
  std::vector<ContainerStatus> init_container_statuses;
  std::vector<ContainerStatus> container_statuses;
};

struct Pod {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PodSpec spec;
  PodStatus status;
};

// ---- Node

struct Taint {
  std::string key;
  std::string value;
  std::string effect;
  std::optional<Time> time_added;
};

struct NodeSpec {
  std::string pod_cidr;
  std::vector<std::string> pod_cidrs;
  std::string provider_id;
  bool unschedulable = false;
  std::vector<Taint> taints;
  std::string taints_json;  // spec.taints as sent
};

struct NodeAddress {
  std::string type;  // InternalIP | ExternalIP | Hostname | InternalDNS | ExternalDNS
  std::string address;
};

struct NodeSystemInfo {
  std::string machine_id;
  std::string system_uuid;
  std::string boot_id;
  std::string kernel_version;
  std::string os_image;
  std::string container_runtime_version;
  std::string kubelet_version;
  std::string kube_proxy_version;
  std::string operating_system;
  std::string architecture;
};

struct ContainerImage {
  std::vector<std::string> names;
  int64_t size_bytes = 0;
};

struct NodeStatus {
  ResourceList capacity;
  ResourceList allocatable;
  std::string phase;
  std::vector<Condition> conditions;
  std::vector<NodeAddress> addresses;
  std::string addresses_json;  // status.addresses as sent
  int32_t kubelet_endpoint_port = 0;
  NodeSystemInfo node_info;
  std::string node_info_json;  // status.nodeInfo as sent
  std::vector<ContainerImage> images;
};

struct Node {
  TypeMeta type_meta;
  ObjectMeta metadata;
  NodeSpec spec;
  NodeStatus status;
};

// ---- Namespace

struct Namespace {
  TypeMeta type_meta;
  ObjectMeta metadata;
  struct Spec {
    std::vector<std::string> finalizers;
  } spec;
  struct Status {
    std::string phase;  // Active | Terminating
    std::vector<Condition> conditions;
  } status;
};

// ---- Event (core/v1)

struct EventSource {
  Str component;
  Str host;
};

struct Event {
  TypeMeta type_meta;
  ObjectMeta metadata;
  ObjectReference involved_object;
  Str reason;
  std::string message;
  EventSource source;
  Time first_timestamp;
  Time last_timestamp;
  int32_t count = 0;
  Str type;         // Normal | Warning; may be empty
  Time event_time;  // MicroTime; set by new-style recorders
  // series, action, related and reporting*: no view reads them, and events come by the
  // ten thousand.
};

// ---- Service and Endpoints

struct ServicePort {
  std::string name;
  std::string protocol;
  std::optional<std::string> app_protocol;
  int32_t port = 0;
  IntOrString target_port;
  int32_t node_port = 0;
};

struct LoadBalancerIngress {
  std::string ip;
  std::string hostname;
};

struct ServiceSpec {
  std::vector<ServicePort> ports;
  StringMap selector;
  std::string cluster_ip;
  std::vector<std::string> cluster_ips;
  std::string type;
  std::vector<std::string> external_ips;
  std::string session_affinity;
  std::string load_balancer_ip;
  std::string external_name;
  std::string external_traffic_policy;
  std::vector<std::string> ip_families;
  std::string ip_family_policy;
};

struct Service {
  TypeMeta type_meta;
  ObjectMeta metadata;
  ServiceSpec spec;
  struct Status {
    std::vector<LoadBalancerIngress> load_balancer_ingress;  // status.loadBalancer.ingress
  } status;
};

struct EndpointAddress {
  std::string ip;
  std::string hostname;
  std::optional<std::string> node_name;
  std::optional<ObjectReference> target_ref;
};

struct EndpointPort {
  std::string name;
  int32_t port = 0;
  std::string protocol;
  std::optional<std::string> app_protocol;
};

struct EndpointSubset {
  std::vector<EndpointAddress> addresses;
  std::vector<EndpointAddress> not_ready_addresses;
  std::vector<EndpointPort> ports;
};

struct Endpoints {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::vector<EndpointSubset> subsets;
};

// ---- ConfigMap and Secret

struct ConfigMap {
  TypeMeta type_meta;
  ObjectMeta metadata;
  StringMap data;
  StringMap binary_data;  // base64 texts as sent
  std::optional<bool> immutable;
};

// Secret values stay in the base64 text the API sends (standard alphabet, padded); they
// must never reach a log line.
struct Secret {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::string type;
  StringMap data;
  std::optional<bool> immutable;
};

// ---- Storage

struct PersistentVolumeSpec {
  ResourceList capacity;
  std::vector<std::string> access_modes;
  std::string persistent_volume_reclaim_policy;
  std::string storage_class_name;
  std::vector<std::string> mount_options;
  std::string volume_mode;
  std::optional<ObjectReference> claim_ref;
  // The volume source ({"nfs":{...}}, {"csi":{...}}, ...): the spec members that name a
  // source, as sent, in one JSON object ("" when there is none).
  std::string source_json;
  std::string node_affinity_json;
};

struct PersistentVolume {
  TypeMeta type_meta;
  ObjectMeta metadata;
  PersistentVolumeSpec spec;
  struct Status {
    std::string phase;  // Pending | Available | Bound | Released | Failed
    std::string reason;
    std::string message;
  } status;
};

struct PersistentVolumeClaim {
  TypeMeta type_meta;
  ObjectMeta metadata;
  struct Spec {
    std::vector<std::string> access_modes;
    ResourceRequirements resources;
    std::optional<std::string> storage_class_name;
    std::string volume_name;
    std::string volume_mode;
    std::optional<LabelSelector> selector;
  } spec;
  struct Status {
    std::string phase;  // Pending | Bound | Lost
    std::vector<std::string> access_modes;
    ResourceList capacity;
  } status;
};

// ---- Policy

struct ResourceQuota {
  TypeMeta type_meta;
  ObjectMeta metadata;
  struct Spec {
    ResourceList hard;
    std::vector<std::string> scopes;
    std::string scope_selector_json;
  } spec;
  struct Status {
    ResourceList hard;
    ResourceList used;
  } status;
};

struct LimitRangeItem {
  std::string type;  // Container | Pod | PersistentVolumeClaim
  ResourceList max;
  ResourceList min;
  ResourceList default_;  // JSON "default"
  ResourceList default_request;
  ResourceList max_limit_request_ratio;
};

struct LimitRange {
  TypeMeta type_meta;
  ObjectMeta metadata;
  struct Spec {
    std::vector<LimitRangeItem> limits;
  } spec;
};

using PodList = List<Pod>;
using NodeList = List<Node>;
using NamespaceList = List<Namespace>;
using EventList = List<Event>;
using ServiceList = List<Service>;
using EndpointsList = List<Endpoints>;
using ConfigMapList = List<ConfigMap>;
using SecretList = List<Secret>;
using PersistentVolumeList = List<PersistentVolume>;
using PersistentVolumeClaimList = List<PersistentVolumeClaim>;
using ResourceQuotaList = List<ResourceQuota>;
using LimitRangeList = List<LimitRange>;

}  // namespace kube
