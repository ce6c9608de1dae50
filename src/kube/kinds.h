// The kinds the resource views list and get, one row each: where the API serves the kind
// and which typed decoder reads its answers; and one generic list and get over the rows,
// giving typed objects:
//
//   PodList pods = kube::ListObjects<Pod>(client, "shop", {"app=web", ""});
//   Deployment d = kube::GetObject<Deployment>(client, "shop", "web");
//
// Adding a kind: its struct and JSON table (kube/types/), its decoders (decode.h) and a row
// kKindOf<T> below.
//
// Errors: every failure throws kube::StatusError: the API's own (a 404 NotFound, a 403
// Forbidden, a 400 for a bad selector), a transport failure, or an answer that does not
// decode (code 0, message "decode <Kind>List: ..."). Thread-safe as kube::Client is.
#pragma once

#include <string>
#include <string_view>

#include "kube/client.h"
#include "kube/selector.h"
#include "kube/types/decode.h"

namespace kube {

// Where a kind is served. Where `fallback_version` is set, that version is asked instead
// of `version` when discovery lists the group without `version` (cron jobs: batch/v1beta1,
// which Kubernetes 1.25 and later no longer serve, else batch/v1).
struct KindInfo {
  std::string_view kind;      // "Pod"
  std::string_view group;     // "" for the core group
  std::string_view version;   // "v1"
  std::string_view resource;  // "pods"
  bool namespaced = true;
  std::string_view fallback_version = {};
};

template <class T>
struct KindRow {
  KindInfo info;
  T (*decode)(std::string& json) = nullptr;
};

// No row: the kind cannot be listed generically.
template <class T>
inline constexpr KindRow<T> kKindOf{};

// clang-format off
template <> inline constexpr KindRow<Pod> kKindOf<Pod>{{"Pod", "", "v1", "pods"}, DecodePod};
template <> inline constexpr KindRow<Node> kKindOf<Node>{{"Node", "", "v1", "nodes", false}, DecodeNode};
template <> inline constexpr KindRow<Namespace> kKindOf<Namespace>{{"Namespace", "", "v1", "namespaces", false}, DecodeNamespace};
template <> inline constexpr KindRow<Event> kKindOf<Event>{{"Event", "", "v1", "events"}, DecodeEvent};
template <> inline constexpr KindRow<Service> kKindOf<Service>{{"Service", "", "v1", "services"}, DecodeService};
template <> inline constexpr KindRow<Endpoints> kKindOf<Endpoints>{{"Endpoints", "", "v1", "endpoints"}, DecodeEndpoints};
template <> inline constexpr KindRow<ConfigMap> kKindOf<ConfigMap>{{"ConfigMap", "", "v1", "configmaps"}, DecodeConfigMap};
template <> inline constexpr KindRow<Secret> kKindOf<Secret>{{"Secret", "", "v1", "secrets"}, DecodeSecret};
template <> inline constexpr KindRow<PersistentVolume> kKindOf<PersistentVolume>{{"PersistentVolume", "", "v1", "persistentvolumes", false}, DecodePersistentVolume};
template <> inline constexpr KindRow<PersistentVolumeClaim> kKindOf<PersistentVolumeClaim>{{"PersistentVolumeClaim", "", "v1", "persistentvolumeclaims"}, DecodePersistentVolumeClaim};
template <> inline constexpr KindRow<ResourceQuota> kKindOf<ResourceQuota>{{"ResourceQuota", "", "v1", "resourcequotas"}, DecodeResourceQuota};
template <> inline constexpr KindRow<LimitRange> kKindOf<LimitRange>{{"LimitRange", "", "v1", "limitranges"}, DecodeLimitRange};
template <> inline constexpr KindRow<Deployment> kKindOf<Deployment>{{"Deployment", "apps", "v1", "deployments"}, DecodeDeployment};
template <> inline constexpr KindRow<ReplicaSet> kKindOf<ReplicaSet>{{"ReplicaSet", "apps", "v1", "replicasets"}, DecodeReplicaSet};
template <> inline constexpr KindRow<DaemonSet> kKindOf<DaemonSet>{{"DaemonSet", "apps", "v1", "daemonsets"}, DecodeDaemonSet};
template <> inline constexpr KindRow<StatefulSet> kKindOf<StatefulSet>{{"StatefulSet", "apps", "v1", "statefulsets"}, DecodeStatefulSet};
template <> inline constexpr KindRow<Job> kKindOf<Job>{{"Job", "batch", "v1", "jobs"}, DecodeJob};
template <> inline constexpr KindRow<CronJob> kKindOf<CronJob>{{"CronJob", "batch", "v1beta1", "cronjobs", true, "v1"}, DecodeCronJob};
// clang-format on

// The version to ask for the kind: `info.version`, or `info.fallback_version` where the
// group's discovery lists the group without `info.version`. When discovery fails, or does
// not list the group, `info.version` is kept and the request itself reports.
std::string ServedVersion(Client& client, const KindInfo& info);

namespace kinds_detail {
// The answer of the list (all namespaces when `ns` is empty or the kind is cluster-scoped),
// handed to `sink` as it arrives, and of the get (the namespace is ignored for
// cluster-scoped kinds).
void StreamList(Client& client, const KindInfo& info, std::string_view ns,
                const ListOptions& options, BodySink& sink);
std::string GetBody(Client& client, const KindInfo& info, std::string_view ns,
                    std::string_view name);
// Runs a decoder, turning its failure into a StatusError.
template <class F>
auto Decoded(F&& decode) {
  try {
    return decode();
  } catch (const std::runtime_error& e) {
    throw StatusError::Transport(e.what());
  }
}

template <class T>
class ListSink final : public BodySink {
 public:
  explicit ListSink(ListDecoder<T>& decoder) : decoder_(decoder) {}
  void Write(std::string_view piece) override {
    Decoded([&] { decoder_.Write(piece); });
  }

 private:
  ListDecoder<T>& decoder_;
};
}  // namespace kinds_detail

// Every object of the kind in `ns` ("" = all namespaces; ignored for cluster-scoped kinds)
// that the selectors of `options` select, in the API's order.
template <class T>
List<T> ListObjects(Client& client, std::string_view ns, const ListOptions& options = {}) {
  static_assert(!kKindOf<T>.info.resource.empty(), "the kind has no row in kube/kinds.h");
  ListDecoder<T> decoder(std::string(kKindOf<T>.info.kind) + "List");
  kinds_detail::ListSink<T> sink(decoder);
  kinds_detail::StreamList(client, kKindOf<T>.info, ns, options, sink);
  return kinds_detail::Decoded([&] { return decoder.Finish(); });
}

// One object by namespace and name (the namespace is ignored for cluster-scoped kinds).
template <class T>
T GetObject(Client& client, std::string_view ns, std::string_view name) {
  static_assert(!kKindOf<T>.info.resource.empty(), "the kind has no row in kube/kinds.h");
  std::string body = kinds_detail::GetBody(client, kKindOf<T>.info, ns, name);
  return kinds_detail::Decoded([&] { return kKindOf<T>.decode(body); });
}

}  // namespace kube
