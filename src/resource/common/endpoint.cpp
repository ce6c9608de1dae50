/*
 * Derives a service's reachable addresses from its name, status and spec, giving each endpoint its
 * own reduced copy of the ports.
 */
#include "resource/common/endpoint.h"

namespace resource {

std::vector<ServicePort> GetServicePorts(const std::vector<kube::ServicePort>& ports) {
  std::vector<ServicePort> out;
  out.reserve(ports.size());
  for (const kube::ServicePort& p : ports) out.push_back({p.port, p.protocol, p.node_port});
  return out;
}

Endpoint GetInternalEndpoint(std::string_view service_name, std::string_view ns,
                             const std::vector<kube::ServicePort>& ports) {
  std::string host(service_name);
  // Without the name check, an empty name in namespace shop would become ".shop".
  if (ns != "default" && !ns.empty() && !service_name.empty()) {
    host += '.';
    host += ns;
  }
  return {std::move(host), GetServicePorts(ports)};
}

std::vector<Endpoint> GetExternalEndpoints(const kube::Service& service) {
  std::vector<Endpoint> out;
  if (service.spec.type == "LoadBalancer") {
    for (const kube::LoadBalancerIngress& ingress : service.status.load_balancer_ingress) {
      // An entry with neither hostname nor IP still yields an endpoint, with an empty host.
      out.push_back({ingress.hostname.empty() ? ingress.ip : ingress.hostname,
                     GetServicePorts(service.spec.ports)});
    }
  }
  // External IPs are added whatever the service type, so 2 ingress entries and 1 external IP give
  // 3 endpoints.
  for (const std::string& ip : service.spec.external_ips) {
    out.push_back({ip, GetServicePorts(service.spec.ports)});
  }
  return out;
}

}  // namespace resource
