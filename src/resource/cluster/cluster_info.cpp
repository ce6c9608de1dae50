#include "resource/cluster/cluster_info.h"

#include <utility>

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
    const kube::ObjectMeta& first = selected.cells.front()->node().metadata;
    created = first.creation_timestamp;
    info.os = first.labels.Get(kLabelOS);
    info.arch = first.labels.Get(kLabelArch);
  }
  info.create_time = GoTimeText(created);

  std::vector<PodCell> pod_cells(pods.begin(), pods.end());
  dataselect::DataSelector pod_selector(dataselect::detail::Pointers(pod_cells), query);
  info.pod_num = static_cast<int64_t>(pod_selector.Filter().Len());
  return info;
}

ClusterInfo GetClusterInfo(kube::Client& client, std::string api_host,
                           const dataselect::NamespaceQuery& ns_query,
                           const dataselect::DataSelectQuery& query) {
  std::string version = client.ServerVersion().git_version;
  auto node_list =
      GetListChannel<kube::Node>(client, {}, kube::ListEverything(), 1, Narrowing::kNone);
  auto pod_list = GetPodListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  NonCriticalErrors errors;
  auto nodes = ReadList(node_list, errors);
  auto pods = ReadList(pod_list, errors);
  return BuildClusterInfo(std::move(version), std::move(api_host), nodes->items, pods->items,
                          query);
}

}  // namespace resource
