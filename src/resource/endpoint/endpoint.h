// The endpoints of a service: one entry per address of the Kubernetes endpoints object
// named like the service, ready ones of a subset before its not-ready ones, each with all
// of its subset's ports.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record.h"
#include "kube/client.h"
#include "kube/types/codec.h"
#include "kube/types/core.h"
#include "resource/common/view_meta.h"

namespace resource {

inline constexpr std::string_view kResourceKindEndpoint = "endpoint";

// A port as Kubernetes writes an endpoint port: empty optional keys left out.
struct EndpointPort {
  std::string name;
  int32_t port = 0;
  std::string protocol;
  std::optional<std::string> app_protocol;
};

constexpr auto JsonFields(json::Tag<EndpointPort>) {
  using T = EndpointPort;
  return json::Fields{
      json::Field("name", &T::name, json::kOmitEmpty),
      json::Field("port", &T::port),
      json::Field("protocol", &T::protocol, json::kOmitEmpty),
      json::Field("appProtocol", &T::app_protocol, json::kOmitEmpty),
  };
}

// One address of an endpoints object.
struct EndpointEntry {
  ViewObjectMeta object_meta;  // left empty
  TypeMeta type_meta;
  std::string host;
  std::optional<std::string> node_name;  // null when unset
  bool ready = false;                    // from addresses (true) or notReadyAddresses
  std::vector<EndpointPort> ports;       // null when the subset has none
};

constexpr auto JsonFields(json::Tag<EndpointEntry>) {
  using T = EndpointEntry;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("host", &T::host),
      json::Field("nodeName", &T::node_name),
      json::Field("ready", &T::ready),
      json::Field("ports", &T::ports, json::kNullIfEmpty),
  };
}

struct EndpointList {
  ListMeta list_meta;  // endpoints objects found (0 or 1), not entries
  std::vector<EndpointEntry> endpoints;
};

constexpr auto JsonFields(json::Tag<EndpointList>) {
  using T = EndpointList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("endpoints", &T::endpoints),
  };
}

// The entries of the objects, in order.
EndpointList toEndpointList(const std::vector<kube::Endpoints>& endpoints);

// The endpoints objects of `ns` named `service_name` (any text: the field selector holds
// it as one escaped value). Throws the list's error.
std::vector<kube::Endpoints> GetEndpoints(kube::Client& client, std::string_view ns,
                                          std::string_view service_name);

// toEndpointList of GetEndpoints; throws as it does.
EndpointList GetServiceEndpoints(kube::Client& client, std::string_view ns,
                                 std::string_view service_name);

}  // namespace resource
