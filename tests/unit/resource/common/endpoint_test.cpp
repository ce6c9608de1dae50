/*
 * Checks the addresses derived from a service: the name used inside the cluster and the hosts
 * reachable from outside. Ports are reduced to the same three fields in both, and results are
 * compared as JSON because empty lists are written differently depending on where they occur.
 */
#include "resource/common/endpoint.h"

#include <gtest/gtest.h>

#include "json/record_encode.h"
#include "kube/types/decode.h"

namespace {

// The namespace is appended only when it is neither empty nor "default". An empty name gives an
// empty host, not ".shop".
TEST(InternalEndpoint, HostIsQualifiedByNamespaceOutsideDefault) {
  struct Case {
    const char* name;
    const char* ns;
    const char* host;
  };
  for (const Case& c : {Case{"web", "default", "web"}, Case{"web", "shop", "web.shop"},
                        Case{"web", "", "web"}, Case{"", "shop", ""}}) {
    EXPECT_EQ(resource::GetInternalEndpoint(c.name, c.ns, {}).host, c.host) << c.name << c.ns;
  }
}

// Port name and target port are dropped, and a missing node port is written as 0. With no ports
// the value is null, not an empty array.
TEST(InternalEndpoint, PortsReducedInOrderAndNullWhenNone) {
  kube::Service s = kube::DecodeService(R"({"spec":{"ports":[
      {"name":"http","port":80,"targetPort":8080,"protocol":"TCP","nodePort":30080},
      {"name":"dns","port":53,"protocol":"UDP"}]}})");
  EXPECT_EQ(json::Marshal(resource::GetInternalEndpoint("web", "shop", s.spec.ports)),
            R"({"host":"web.shop","ports":[{"port":80,"protocol":"TCP","nodePort":30080},)"
            R"({"port":53,"protocol":"UDP","nodePort":0}]})");
  EXPECT_EQ(json::Marshal(resource::GetInternalEndpoint("web", "shop", {})),
            R"({"host":"web.shop","ports":null})");
}

// An ingress entry with both hostname and IP yields one endpoint, under the hostname, and each
// endpoint repeats the service's ports. For a NodePort service the ingress is ignored but the
// external IPs remain. A service without endpoints gives "[]", unlike the null written for missing
// ports.
TEST(ExternalEndpoints, LoadBalancerIngressOnlyForThatTypeThenExternalIps) {
  struct Case {
    const char* name;
    const char* service;
    const char* endpoints;
  };
  const Case cases[] = {
      {"HostnameBeforeIp",
       R"({"spec":{"type":"LoadBalancer","ports":[{"port":80,"protocol":"TCP"}]},
           "status":{"loadBalancer":{"ingress":[{"ip":"1.2.3.4","hostname":"lb.example.com"},
                                                 {"ip":"5.6.7.8"}]}}})",
       R"([{"host":"lb.example.com","ports":[{"port":80,"protocol":"TCP","nodePort":0}]},)"
       R"({"host":"5.6.7.8","ports":[{"port":80,"protocol":"TCP","nodePort":0}]}])"},
      {"NodePortIgnoresIngressKeepsExternalIps",
       R"({"spec":{"type":"NodePort","externalIPs":["9.9.9.9"]},
           "status":{"loadBalancer":{"ingress":[{"ip":"1.2.3.4"}]}}})",
       R"([{"host":"9.9.9.9","ports":null}])"},
      {"NothingIsAnEmptyList", R"({"spec":{"type":"ClusterIP"}})", "[]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json::Marshal(resource::GetExternalEndpoints(kube::DecodeService(c.service))),
              c.endpoints)
        << c.name;
  }
}

}  // namespace
