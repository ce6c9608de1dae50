/*
 * Flattens the Kubernetes endpoints objects that bear a service's name into one list of addresses.
 * GetServiceEndpoints drives it: GetEndpoints lists the objects with a field selector on the name,
 * then toEndpointList walks objects, subsets and addresses, appending through AddEntries. A failed
 * list throws before any conversion starts, so a caller gets a full list or an exception.
 */
#include "resource/endpoint/endpoint.h"

#include "kube/selector.h"
#include "resource/common/resource_channels.h"
#include "util/log.h"

namespace resource {

namespace {

// Appends to `out`, so the order of the calls is the order of the entries. Each entry gets its own
// copy of the ports.
void AddEntries(const std::vector<kube::EndpointAddress>& addresses, bool ready,
                const std::vector<EndpointPort>& ports, std::vector<EndpointEntry>& out) {
  for (const kube::EndpointAddress& a : addresses) {
    EndpointEntry e;
    e.type_meta = NewTypeMeta(kResourceKindEndpoint);
    e.host = a.ip;
    e.node_name = a.node_name;
    e.ready = ready;
    e.ports = ports;
    out.push_back(std::move(e));
  }
}

}  // namespace

EndpointList toEndpointList(const std::vector<kube::Endpoints>& endpoints) {
  EndpointList list;
  // Counts objects: one object with six addresses gives a total of 1 beside six entries.
  list.list_meta.total_items = static_cast<int64_t>(endpoints.size());
  for (const kube::Endpoints& object : endpoints) {
    for (const kube::EndpointSubset& subset : object.subsets) {
      std::vector<EndpointPort> ports;
      ports.reserve(subset.ports.size());
      for (const kube::EndpointPort& p : subset.ports) {
        ports.push_back({p.name, p.port, p.protocol, p.app_protocol});
      }
      // Both calls read the same `ports`, so it must not be moved into the first.
      AddEntries(subset.addresses, true, ports, list.endpoints);
      AddEntries(subset.not_ready_addresses, false, ports, list.endpoints);
    }
  }
  return list;
}

std::vector<kube::Endpoints> GetEndpoints(kube::Client& client, std::string_view ns,
                                          std::string_view service_name) {
  // Built from a term rather than parsed from text, so that no character of the name can
  // add or change a term.
  kube::fields::Selector selector =
      kube::fields::OneTermEqualSelector("metadata.name", std::string(service_name));
  EndpointListChannel channel = GetEndpointListChannelWithOptions(
      client, dataselect::NewNamespaceQuery({std::string(ns)}), {"", selector.String()}, 1);
  std::shared_ptr<kube::EndpointsList> list = ReadListOrThrow(channel);
  return std::move(list->items);
}

EndpointList GetServiceEndpoints(kube::Client& client, std::string_view ns,
                                 std::string_view service_name) {
  EndpointList list = toEndpointList(GetEndpoints(client, ns, service_name));
  logs::Stderrf("Found {} endpoints related to {} service in {} namespace", list.endpoints.size(),
                service_name, ns);
  return list;
}

}  // namespace resource
