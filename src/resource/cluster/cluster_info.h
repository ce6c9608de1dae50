// The summary of the connected cluster for the console's home view: the API server's
// version and address, how many nodes and pods the request's filter leaves, and the
// creation time, operating system and architecture of the first node of the selection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/record.h"
#include "kube/client.h"
#include "kube/types/core.h"
#include "resource/common/errors.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"

namespace resource {

// The well-known node labels the summary reads.
inline constexpr std::string_view kLabelOS = "kubernetes.io/os";
inline constexpr std::string_view kLabelArch = "kubernetes.io/arch";

struct ClusterInfo {
  std::string version;  // the API server's Git version
  std::string api_host;
  int64_t node_num = 0;     // nodes left by the filter
  int64_t pod_num = 0;      // pods left by the filter
  std::string create_time;  // RFC 3339; Go's zero time without nodes
  std::string os;           // "" when the first node has no such label (or there is none)
  std::string arch;
};

constexpr auto JsonFields(json::Tag<ClusterInfo>) {
  using T = ClusterInfo;
  return json::Fields{
      json::Field("version", &T::version),
      json::Field("api_host", &T::api_host),
      json::Field("node_num", &T::node_num),
      json::Field("pod_num", &T::pod_num),
      json::Field("create_time", &T::create_time),
      json::Field("os", &T::os),
      json::Field("arch", &T::arch),
  };
}

// The summary from fetched nodes and pods, both selected by `query` (filtered, sorted and
// paged; the counts are taken after the filter, the node fields from the first node of
// the page). No node on the page leaves the node fields empty.
ClusterInfo BuildClusterInfo(std::string version, std::string api_host,
                             const std::vector<kube::Node>& nodes,
                             const std::vector<kube::Pod>& pods,
                             const dataselect::DataSelectQuery& query);

// The pods `query`'s filter leaves.
int64_t CountPods(const std::vector<kube::Pod>& pods, const dataselect::DataSelectQuery& query);

// Fetches the version, then the nodes and, side by side, the pods of `ns_query`'s
// namespaces (without a filter only their number, from a list of one). A failed call
// throws, except that nodes or pods that may not be listed (403, 401) count as none.
ClusterInfo GetClusterInfo(kube::Client& client, std::string api_host,
                           const dataselect::NamespaceQuery& ns_query,
                           const dataselect::DataSelectQuery& query);

}  // namespace resource
