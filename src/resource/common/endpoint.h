// Where a service can be reached: its in-cluster host and ports, and the load balancer
// and external addresses it has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "kube/types/core.h"

namespace resource {

struct ServicePort {
  int32_t port = 0;
  std::string protocol;   // "TCP", "UDP", "SCTP"
  int32_t node_port = 0;  // 0 when none
};

constexpr auto JsonFields(json::Tag<ServicePort>) {
  using T = ServicePort;
  return json::Fields{
      json::Field("port", &T::port),
      json::Field("protocol", &T::protocol),
      json::Field("nodePort", &T::node_port),
  };
}

struct Endpoint {
  std::string host;
  std::vector<ServicePort> ports;  // null when the service has none
};

constexpr auto JsonFields(json::Tag<Endpoint>) {
  using T = Endpoint;
  return json::Fields{
      json::Field("host", &T::host),
      json::Field("ports", &T::ports, json::kNullIfEmpty),
  };
}

// The ports in order, each reduced to port, protocol and node port.
std::vector<ServicePort> GetServicePorts(const std::vector<kube::ServicePort>& ports);

// Host "web" for service web in namespace default (or with an empty namespace or name),
// "web.shop" in namespace shop; all the service's ports.
Endpoint GetInternalEndpoint(std::string_view service_name, std::string_view ns,
                             const std::vector<kube::ServicePort>& ports);

// One endpoint per load balancer ingress entry (type LoadBalancer only; its hostname, else
// its IP), then one per external IP, each with all the service's ports. Never null.
std::vector<Endpoint> GetExternalEndpoints(const kube::Service& service);

}  // namespace resource
