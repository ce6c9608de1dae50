// The resource-kind table of the generic resource actions: a lower-case kind text ->
// plural resource, the API group client that serves it, and whether it is namespaced.
// Kinds compare exactly ("Deployment" is not "deployment"). Immutable.
#pragma once

#include <map>
#include <string>

namespace kube {

using ResourceKind = std::string;

struct APIMapping {
  std::string Resource;
  std::string ClientType;  // "restclient", "appsclient", "batchclient", ...
  bool Namespaced = false;
};

const std::map<ResourceKind, APIMapping>& KindToAPIMapping();

// "deployment", "replicaset", "replicationcontroller", "statefulset".
bool Scalable(const ResourceKind& kind);
// "deployment" only.
bool Restartable(const ResourceKind& kind);

}  // namespace kube
