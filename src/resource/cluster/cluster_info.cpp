#include "resource/cluster/cluster_info.h"

#include <exception>
#include <memory>
#include <optional>
#include <utility>

#include "client/errors.h"
#include "kube/types/decode.h"
#include "resource/common/resource_channels.h"
#include "resource/dataselect/dataselect.h"
#include "resource/node/node.h"
#include "resource/pod/pod.h"

namespace resource {

namespace {

// RFC 3339 with the fraction only when there is one, as Go writes a time.
std::string GoTimeText(const kube::Time& t) {
  if (t.Micros() == 0) return t.Rfc3339();
  std::string text = t.Rfc3339Micro();  // "...T10:00:00.120000Z"
  size_t end = text.size() - 1;         // the "Z"
  size_t keep = end;
  while (text[keep - 1] == '0') --keep;
  return text.erase(keep, end - keep);
}

// How many pods there are in all namespaces, from a list of one item: the API server says
// how many remain. nullopt when it does not say (the whole list must then be counted).
std::optional<int64_t> CountAllPods(kube::Client& client) {
  std::string body =
      client.ForGroupVersion("", "v1").Get().Resource("pods").Param("limit", "1").Do();
  kube::PodList one = kube::DecodePodList(body);
  const auto listed = static_cast<int64_t>(one.items.size());
  if (one.metadata.remaining_item_count) return listed + *one.metadata.remaining_item_count;
  if (one.metadata.continue_.empty()) return listed;
  return std::nullopt;
}

}  // namespace

ClusterInfo BuildClusterInfo(std::string version, std::string api_host,
                             const std::vector<kube::Node>& nodes,
                             const std::vector<kube::Pod>& pods,
                             const dataselect::DataSelectQuery& query) {
  ClusterInfo info;
  info.version = std::move(version);
  info.api_host = std::move(api_host);

  // Only the count and the first node matter here: the allocated resources the node list
  // would add cost a pod list call per node and are not shown.
  std::vector<NodeCell> node_cells(nodes.begin(), nodes.end());
  dataselect::Selection<NodeCell> selected =
      dataselect::GenericDataSelectWithFilter(node_cells, query);
  info.node_num = selected.filtered_count;
  kube::Time created;
  if (!selected.cells.empty()) {
    const kube::ObjectMeta& first = selected.cells.front()->object().metadata;
    created = first.creation_timestamp;
    info.os = first.labels.Get(kLabelOS);
    info.arch = first.labels.Get(kLabelArch);
  }
  info.create_time = GoTimeText(created);

  info.pod_num = CountPods(pods, query);
  return info;
}

int64_t CountPods(const std::vector<kube::Pod>& pods, const dataselect::DataSelectQuery& query) {
  std::vector<PodCell> cells(pods.begin(), pods.end());
  dataselect::DataSelector selector(dataselect::detail::Pointers(cells), query);
  return static_cast<int64_t>(selector.Filter().Len());
}

ClusterInfo GetClusterInfo(kube::Client& client, std::string api_host,
                           const dataselect::NamespaceQuery& ns_query,
                           const dataselect::DataSelectQuery& query) {
  std::string version = client.ServerVersion().git_version;
  auto node_list =
      GetListChannel<kube::Node>(client, {}, kube::ListEverything(), 1, Narrowing::kNone);
  NonCriticalErrors errors;

  // Without a filter the count is the number of pods: the API server gives it without
  // sending every pod (tens of megabytes on a large cluster).
  std::optional<int64_t> pod_count;
  if (query.filter_query.filter_by_list.empty() && ns_query.namespaces.empty()) {
    if (!CollectNonCritical(errors, [&] { pod_count = CountAllPods(client); })) {
      pod_count = 0;  // pods that may not be listed count as none
    }
  }
  std::shared_ptr<kube::PodList> pods;
  if (!pod_count) {
    auto pod_list = GetPodListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
    pods = ReadList(pod_list, errors);
  }
  auto nodes = ReadList(node_list, errors);
  ClusterInfo info =
      BuildClusterInfo(std::move(version), std::move(api_host), nodes->items, {}, query);
  info.pod_num = pod_count ? *pod_count : CountPods(pods->items, query);
  return info;
}

}  // namespace resource
