// JSON tables (json/record.h) of the core/v1 kinds of kube/types/core.h, under their
// Kubernetes names; read-only, as those of meta_fields.h. Members the structs flatten
// (daemonEndpoints, loadBalancer, the volume source of a persistent volume) or keep
// twice (typed and as sent) are read by hooks.
#pragma once

#include <string>
#include <string_view>

#include "json/record.h"
#include "kube/types/core.h"
#include "kube/types/meta_fields.h"

namespace kube {

// ---- Pod

constexpr auto JsonFields(json::Tag<ContainerPort>) {
  using T = ContainerPort;
  // Each entry pairs the exact JSON key with a member pointer, and the type of that member settles
  // how the value is read: name and protocol are Str, so a JSON null reads as empty text. The
  // deduced return type lets each table have a type of its own. A renamed struct member stops
  // compilation here, while a misspelled key still compiles.
  return json::Fields{
      json::Field("name", &T::name),
      json::Field("containerPort", &T::container_port),
      json::Field("protocol", &T::protocol),
  };
}

// Containers and persistent volume claims both hold this type, so a change to these keys affects
// pods and claims alike. The Tag argument makes kube an associated namespace, which lets code in
// namespace json find the overload by argument-dependent lookup; keep it in the namespace of its
// type.
constexpr auto JsonFields(json::Tag<ResourceRequirements>) {
  using T = ResourceRequirements;
  return json::Fields{
      json::Field("limits", &T::limits),
      json::Field("requests", &T::requests),
  };
}

// One table serves both lists of PodSpec, init containers and ordinary ones, so nothing in a
// decoded Container tells which list it came from.
constexpr auto JsonFields(json::Tag<Container>) {
  using T = Container;
  return json::Fields{
      json::Field("name", &T::name),
      json::Field("image", &T::image),
      json::Field("ports", &T::ports),
      json::Field("resources", &T::resources),
  };
}

// Init containers and containers stay in two vectors, as on the wire; code that wants every
// container of a pod has to walk both.
constexpr auto JsonFields(json::Tag<PodSpec>) {
  using T = PodSpec;
  return json::Fields{
      json::Field("initContainers", &T::init_containers),
      json::Field("containers", &T::containers),
      json::Field("nodeName", &T::node_name),
      json::Field("overhead", &T::overhead),
  };
}

// A template is embedded in another object and has no apiVersion or kind of its own, so unlike the
// top-level kinds it has no Inline entry. Its spec goes through the same PodSpec table as a live
// pod.
constexpr auto JsonFields(json::Tag<PodTemplateSpec>) {
  using T = PodTemplateSpec;
  return json::Fields{
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
  };
}

// The reason is a Str and the message a std::string, so the two values go through different
// decoders although both are JSON strings.
constexpr auto JsonFields(json::Tag<ContainerStateWaiting>) {
  using T = ContainerStateWaiting;
  return json::Fields{
      json::Field("reason", &T::reason),
      json::Field("message", &T::message),
  };
}

// A null startedAt becomes the zero Time, while text that is not a valid time makes the decoder
// throw.
constexpr auto JsonFields(json::Tag<ContainerStateRunning>) {
  return json::Fields{
      json::Field("startedAt", &ContainerStateRunning::started_at),
  };
}

// Both integers start at 0 in the struct, so an exit_code of 0 alone does not show that the server
// sent the key; the presence of the enclosing optional in ContainerState is what says the
// container terminated.
constexpr auto JsonFields(json::Tag<ContainerStateTerminated>) {
  using T = ContainerStateTerminated;
  return json::Fields{
      json::Field("exitCode", &T::exit_code),   json::Field("signal", &T::signal),
      json::Field("reason", &T::reason),        json::Field("message", &T::message),
      json::Field("startedAt", &T::started_at), json::Field("finishedAt", &T::finished_at),
  };
}

// The key that is present selects the state: {"running":{"startedAt":"..."}} fills running and
// leaves waiting and terminated unset. Readers must test each optional before using it.
constexpr auto JsonFields(json::Tag<ContainerState>) {
  using T = ContainerState;
  return json::Fields{
      json::Field("waiting", &T::waiting),
      json::Field("running", &T::running),
      json::Field("terminated", &T::terminated),
  };
}

constexpr auto JsonFields(json::Tag<ContainerStatus>) {
  using T = ContainerStatus;
  return json::Fields{
      json::Field("name", &T::name),   json::Field("state", &T::state),
      json::Field("ready", &T::ready), json::Field("restartCount", &T::restart_count),
      json::Field("image", &T::image),
  };
}

// Statuses are split into two lists the same way as the containers of the spec. They are tied to
// their containers by name, not by a reference, so a reader has to match ContainerStatus::name
// with Container::name.
constexpr auto JsonFields(json::Tag<PodStatus>) {
  using T = PodStatus;
  return json::Fields{
      json::Field("phase", &T::phase),
      json::Field("conditions", &T::conditions),
      json::Field("message", &T::message),
      json::Field("reason", &T::reason),
      json::Field("initContainerStatuses", &T::init_container_statuses),
      json::Field("containerStatuses", &T::container_statuses),
  };
}

// Inline takes no key because apiVersion and kind sit beside metadata in the object itself, not
// under a member of their own. The other top-level kinds below follow the same pattern.
constexpr auto JsonFields(json::Tag<Pod>) {
  using T = Pod;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// ---- Node

constexpr auto JsonFields(json::Tag<Taint>) {
  using T = Taint;
  // timeAdded maps to an optional, so a taint without the key stays distinct from one holding a
  // Time value.
  return json::Fields{
      json::Field("key", &T::key),
      json::Field("value", &T::value),
      json::Field("effect", &T::effect),
      json::Field("timeAdded", &T::time_added),
  };
}

// Keys such as podCIDR and providerID keep their capitals, so they cannot be derived mechanically
// from the snake_case members and must be spelled out. The taints hook fills the typed vector and
// the raw text from one value, which keeps the two in step; code that changes one member later
// must take care of the other.
constexpr auto JsonFields(json::Tag<NodeSpec>) {
  using T = NodeSpec;
  return json::Fields{
      json::Field("podCIDR", &T::pod_cidr),
      json::Field("podCIDRs", &T::pod_cidrs),
      json::Field("providerID", &T::provider_id),
      json::Field("unschedulable", &T::unschedulable),
      json::Custom("taints", [](auto in, T& s) { in.DecodeKeepingRaw(s.taints, s.taints_json); }),
  };
}

constexpr auto JsonFields(json::Tag<NodeAddress>) {
  using T = NodeAddress;
  return json::Fields{
      json::Field("type", &T::type),
      json::Field("address", &T::address),
  };
}

// Capitals vary between these keys (machineID and systemUUID, but osImage), and they have to match
// the API exactly.
constexpr auto JsonFields(json::Tag<NodeSystemInfo>) {
  using T = NodeSystemInfo;
  return json::Fields{
      json::Field("machineID", &T::machine_id),
      json::Field("systemUUID", &T::system_uuid),
      json::Field("bootID", &T::boot_id),
      json::Field("kernelVersion", &T::kernel_version),
      json::Field("osImage", &T::os_image),
      json::Field("containerRuntimeVersion", &T::container_runtime_version),
      json::Field("kubeletVersion", &T::kubelet_version),
      json::Field("kubeProxyVersion", &T::kube_proxy_version),
      json::Field("operatingSystem", &T::operating_system),
      json::Field("architecture", &T::architecture),
  };
}

// The size is 64-bit because an image can be larger than the 2 GiB an int32_t can count.
constexpr auto JsonFields(json::Tag<ContainerImage>) {
  using T = ContainerImage;
  return json::Fields{
      json::Field("names", &T::names),
      json::Field("sizeBytes", &T::size_bytes),
  };
}

// Addresses and nodeInfo are each stored typed and as raw text by a hook, while daemonEndpoints is
// reduced to a single port. The hooks take the input as auto, so calls on it are checked only when
// a decoder instantiates the lambda, not when this header is merely included.
constexpr auto JsonFields(json::Tag<NodeStatus>) {
  using T = NodeStatus;
  return json::Fields{
      json::Field("capacity", &T::capacity),
      json::Field("allocatable", &T::allocatable),
      json::Field("phase", &T::phase),
      json::Field("conditions", &T::conditions),
      json::Custom("addresses",
                   [](auto in, T& s) { in.DecodeKeepingRaw(s.addresses, s.addresses_json); }),
      json::Custom("daemonEndpoints",
                   [](auto in, T& s) {
                     // Two levels of nesting collapse here: {"kubeletEndpoint":{"Port":10250}}
                     // leaves 10250 in kubelet_endpoint_port. Other endpoint names are passed
                     // over, and if kubeletEndpoint does not appear the member keeps its initial
                     // 0.
                     in.ForEachField([&](std::string_view k, auto endpoint) {
                       if (k == "kubeletEndpoint") {
                         // This key really starts with a capital P in the Kubernetes API, unlike
                         // its neighbours; "port" would not match it.
                         ReadKey(endpoint, "Port", s.kubelet_endpoint_port);
                       }
                     });
                   }),
      json::Custom("nodeInfo",
                   [](auto in, T& s) { in.DecodeKeepingRaw(s.node_info, s.node_info_json); }),
      json::Field("images", &T::images),
  };
}

constexpr auto JsonFields(json::Tag<Node>) {
  using T = Node;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// ---- Namespace

constexpr auto JsonFields(json::Tag<Namespace::Spec>) {
  // Namespace::Spec is a nested type, so it needs its own Tag overload, separate from the one for
  // Namespace.
  return json::Fields{
      json::Field("finalizers", &Namespace::Spec::finalizers),
  };
}

constexpr auto JsonFields(json::Tag<Namespace::Status>) {
  using T = Namespace::Status;
  return json::Fields{
      json::Field("phase", &T::phase),
      json::Field("conditions", &T::conditions),
  };
}

// Spec and status are members of nested struct types; their values are described by the two
// overloads above.
constexpr auto JsonFields(json::Tag<Namespace>) {
  using T = Namespace;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// ---- Event

constexpr auto JsonFields(json::Tag<EventSource>) {
  using T = EventSource;
  return json::Fields{
      json::Field("component", &T::component),
      json::Field("host", &T::host),
  };
}

// An event can carry its time in any of three keys. Recorders that set eventTime may send null for
// firstTimestamp and lastTimestamp, and null reads as the zero Time, so a reader has to check for
// zero before choosing one.
constexpr auto JsonFields(json::Tag<Event>) {
  using T = Event;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("involvedObject", &T::involved_object),
      json::Field("reason", &T::reason),
      json::Field("message", &T::message),
      json::Field("source", &T::source),
      json::Field("firstTimestamp", &T::first_timestamp),
      json::Field("lastTimestamp", &T::last_timestamp),
      json::Field("count", &T::count),
      json::Field("type", &T::type),
      json::Field("eventTime", &T::event_time),
  };
}

// ---- Service and Endpoints

constexpr auto JsonFields(json::Tag<ServicePort>) {
  using T = ServicePort;
  return json::Fields{
      json::Field("name", &T::name),
      json::Field("protocol", &T::protocol),
      json::Field("appProtocol", &T::app_protocol),
      json::Field("port", &T::port),
      json::Field("targetPort", &T::target_port),
      json::Field("nodePort", &T::node_port),
  };
}

// A load balancer may report an IP, a hostname or both, so either member can be empty.
constexpr auto JsonFields(json::Tag<LoadBalancerIngress>) {
  using T = LoadBalancerIngress;
  return json::Fields{
      json::Field("ip", &T::ip),
      json::Field("hostname", &T::hostname),
  };
}

// clusterIP and clusterIPs are separate keys read independently; nothing here derives one from the
// other. A headless service has the text "None" as its clusterIP, so the member is not always an
// address.
constexpr auto JsonFields(json::Tag<ServiceSpec>) {
  using T = ServiceSpec;
  return json::Fields{
      json::Field("ports", &T::ports),
      json::Field("selector", &T::selector),
      json::Field("clusterIP", &T::cluster_ip),
      json::Field("clusterIPs", &T::cluster_ips),
      json::Field("type", &T::type),
      json::Field("externalIPs", &T::external_ips),
      json::Field("sessionAffinity", &T::session_affinity),
      json::Field("loadBalancerIP", &T::load_balancer_ip),
      json::Field("externalName", &T::external_name),
      json::Field("externalTrafficPolicy", &T::external_traffic_policy),
      json::Field("ipFamilies", &T::ip_families),
      json::Field("ipFamilyPolicy", &T::ip_family_policy),
  };
}

// The hook steps through the loadBalancer object straight to its list, so
// {"loadBalancer":{"ingress":[{"hostname":"lb"}]}} gives one entry in load_balancer_ingress with
// hostname "lb".
constexpr auto JsonFields(json::Tag<Service::Status>) {
  using T = Service::Status;
  return json::Fields{
      json::Custom("loadBalancer",
                   [](auto in, T& s) { ReadKey(in, "ingress", s.load_balancer_ingress); }),
  };
}

constexpr auto JsonFields(json::Tag<Service>) {
  using T = Service;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// nodeName and targetRef are optionals, because an address need not belong to a node or a pod;
// check them before use.
constexpr auto JsonFields(json::Tag<EndpointAddress>) {
  using T = EndpointAddress;
  return json::Fields{
      json::Field("ip", &T::ip),
      json::Field("hostname", &T::hostname),
      json::Field("nodeName", &T::node_name),
      json::Field("targetRef", &T::target_ref),
  };
}

constexpr auto JsonFields(json::Tag<EndpointPort>) {
  using T = EndpointPort;
  return json::Fields{
      json::Field("name", &T::name),
      json::Field("port", &T::port),
      json::Field("protocol", &T::protocol),
      json::Field("appProtocol", &T::app_protocol),
  };
}

// Ready and not-ready addresses share one element type, so readiness is known only from the list
// an address is in. The ports apply to the addresses of this subset, not to those of its siblings.
constexpr auto JsonFields(json::Tag<EndpointSubset>) {
  using T = EndpointSubset;
  return json::Fields{
      json::Field("addresses", &T::addresses),
      json::Field("notReadyAddresses", &T::not_ready_addresses),
      json::Field("ports", &T::ports),
  };
}

// This kind has no spec or status: subsets sits directly beside metadata.
constexpr auto JsonFields(json::Tag<Endpoints>) {
  using T = Endpoints;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("subsets", &T::subsets),
  };
}

// ---- ConfigMap and Secret

constexpr auto JsonFields(json::Tag<ConfigMap>) {
  using T = ConfigMap;
  // An optional bool keeps an immutable key that was not sent apart from an explicit false.
  // Nothing is decoded from base64 here, so data and binaryData hold different forms of text and
  // must not be mixed.
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("data", &T::data),
      json::Field("binaryData", &T::binary_data),
      json::Field("immutable", &T::immutable),
  };
}

// The values under data are copied as text with no base64 step, so whoever shows one has to decode
// it first. The API takes stringData on writes only and does not return it, hence no entry.
constexpr auto JsonFields(json::Tag<Secret>) {
  using T = Secret;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("type", &T::type),
      json::Field("data", &T::data),
      json::Field("immutable", &T::immutable),
  };
}

// ---- Storage

// The spec members of a persistent volume that name its source.
inline bool IsVolumeSourceKey(std::string_view k) {
  // Matching is exact and case-sensitive, and this list alone decides what reaches source_json: a
  // new source type has to be added here to be kept. The names must stay free of characters that
  // JSON escapes, because the hook below writes them between quotes unchanged.
  static constexpr std::string_view kSources[] = {"gcePersistentDisk",
                                                  "awsElasticBlockStore",
                                                  "hostPath",
                                                  "glusterfs",
                                                  "nfs",
                                                  "rbd",
                                                  "iscsi",
                                                  "cinder",
                                                  "cephfs",
                                                  "fc",
                                                  "flocker",
                                                  "flexVolume",
                                                  "azureFile",
                                                  "vsphereVolume",
                                                  "quobyte",
                                                  "azureDisk",
                                                  "photonPersistentDisk",
                                                  "portworxVolume",
                                                  "scaleIO",
                                                  "local",
                                                  "storageos",
                                                  "csi"};
  for (auto s : kSources) {
    if (s == k) return true;
  }
  return false;
}

// Named members go to their own fields, and the volume source, whose key varies with its type, is
// caught by the final hook. None of the keys named here is in kSources, so no value is meant for
// both. The kRaw entry keeps nodeAffinity as text instead of a typed struct.
constexpr auto JsonFields(json::Tag<PersistentVolumeSpec>) {
  using T = PersistentVolumeSpec;
  return json::Fields{
      json::Field("capacity", &T::capacity),
      json::Field("accessModes", &T::access_modes),
      json::Field("persistentVolumeReclaimPolicy", &T::persistent_volume_reclaim_policy),
      json::Field("storageClassName", &T::storage_class_name),
      json::Field("mountOptions", &T::mount_options),
      json::Field("volumeMode", &T::volume_mode),
      json::Field("claimRef", &T::claim_ref),
      json::Field("nodeAffinity", &T::node_affinity_json, json::kRaw),
      // Every source member, as sent, gathered into one object.
      json::OtherKeys([](std::string_view key, auto in, T& s) {
        // A null source counts as none: {"nfs":null} leaves source_json empty, so an empty string
        // remains a reliable test for no source.
        if (!IsVolumeSourceKey(key) || in.IsNull()) return;
        std::string_view raw = in.RawText();
        // Between calls source_json is either empty or a complete object ending in a brace. The
        // empty case must be split off, since back() on an empty string is undefined. Text already
        // in the member is extended, not replaced, so decoding has to start from a fresh struct.
        if (s.source_json.empty()) {
          s.source_json = "{";
        } else {
          // The closing brace of the previous call becomes the comma before the next member. With
          // {"nfs":{}} stored and csi arriving as {}, the text turns into {"nfs":{}, and then
          // {"nfs":{},"csi":{}}.
          s.source_json.back() = ',';
        }
        // The raw text is copied into the string at once, so nothing depends on how long the view
        // lasts. The final brace makes the object complete again, as the next call expects.
        s.source_json.append("\"").append(key).append("\":").append(raw).append("}");
      }),
  };
}

constexpr auto JsonFields(json::Tag<PersistentVolume::Status>) {
  using T = PersistentVolume::Status;
  return json::Fields{
      json::Field("phase", &T::phase),
      json::Field("reason", &T::reason),
      json::Field("message", &T::message),
  };
}

constexpr auto JsonFields(json::Tag<PersistentVolume>) {
  using T = PersistentVolume;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// storageClassName is optional here, though a plain string on the volume, because Kubernetes gives
// the two cases different meanings: an absent key lets the default class apply, while "" asks for
// a volume without a class.
constexpr auto JsonFields(json::Tag<PersistentVolumeClaim::Spec>) {
  using T = PersistentVolumeClaim::Spec;
  return json::Fields{
      json::Field("accessModes", &T::access_modes),
      json::Field("resources", &T::resources),
      json::Field("storageClassName", &T::storage_class_name),
      json::Field("volumeName", &T::volume_name),
      json::Field("volumeMode", &T::volume_mode),
      json::Field("selector", &T::selector),
  };
}

// accessModes appears in the spec as what was asked for and here as what the bound volume offers;
// likewise capacity is the actual size, which can exceed the request.
constexpr auto JsonFields(json::Tag<PersistentVolumeClaim::Status>) {
  using T = PersistentVolumeClaim::Status;
  return json::Fields{
      json::Field("phase", &T::phase),
      json::Field("accessModes", &T::access_modes),
      json::Field("capacity", &T::capacity),
  };
}

constexpr auto JsonFields(json::Tag<PersistentVolumeClaim>) {
  using T = PersistentVolumeClaim;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// ---- Policy

constexpr auto JsonFields(json::Tag<ResourceQuota::Spec>) {
  using T = ResourceQuota::Spec;
  // scopeSelector is kept as JSON text, so a reader that needs its expressions must parse
  // scope_selector_json itself.
  return json::Fields{
      json::Field("hard", &T::hard),
      json::Field("scopes", &T::scopes),
      json::Field("scopeSelector", &T::scope_selector_json, json::kRaw),
  };
}

// hard repeats the limits of the spec as the quota controller last enforced them, so it can lag
// behind a fresh edit; used belongs with this copy when the two are compared.
constexpr auto JsonFields(json::Tag<ResourceQuota::Status>) {
  using T = ResourceQuota::Status;
  return json::Fields{
      json::Field("hard", &T::hard),
      json::Field("used", &T::used),
  };
}

constexpr auto JsonFields(json::Tag<ResourceQuota>) {
  using T = ResourceQuota;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
      json::Field("status", &T::status),
  };
}

// The member for "default" ends in an underscore because default is a C++ keyword; the key itself
// must stay without it.
constexpr auto JsonFields(json::Tag<LimitRangeItem>) {
  using T = LimitRangeItem;
  return json::Fields{
      json::Field("type", &T::type),
      json::Field("max", &T::max),
      json::Field("min", &T::min),
      json::Field("default", &T::default_),
      json::Field("defaultRequest", &T::default_request),
      json::Field("maxLimitRequestRatio", &T::max_limit_request_ratio),
  };
}

constexpr auto JsonFields(json::Tag<LimitRange::Spec>) {
  return json::Fields{
      json::Field("limits", &LimitRange::Spec::limits),
  };
}

// LimitRange has no status in the API, so the table ends with spec.
constexpr auto JsonFields(json::Tag<LimitRange>) {
  using T = LimitRange;
  return json::Fields{
      json::Inline(&T::type_meta),
      json::Field("metadata", &T::metadata),
      json::Field("spec", &T::spec),
  };
}

}  // namespace kube
