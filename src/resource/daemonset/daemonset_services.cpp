/*
 * Reads one daemon set, then lists its namespace's services and keeps those its matchLabels
 * satisfy before the query is applied to them.
 */
#include "resource/daemonset/daemonset_services.h"

#include "kube/kinds.h"
#include "resource/common/resource_channels.h"
#include "resource/daemonset/daemonset.h"

namespace resource {

ServiceList GetDaemonSetServices(kube::Client& client, const dataselect::DataSelectQuery& query,
                                 std::string_view ns, std::string_view name) {
  // Read first, so that a missing daemon set throws before the service fetch is started.
  kube::DaemonSet d = kube::GetObject<kube::DaemonSet>(client, ns, name);
  ResourceChannelSet channels;
  channels.service_list =
      GetServiceListChannel(client, dataselect::NewNamespaceQuery({std::string(ns)}), 1);
  NonCriticalErrors errors;
  auto services = ReadList(*channels.service_list, errors);
  return CreateServiceList(FilterDaemonSetServices(d, services->items, ns), std::move(errors),
                           query);
}

}  // namespace resource
