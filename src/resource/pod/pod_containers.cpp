/*
 * Fetches one pod and lists its regular containers' names in spec order; the get uses a local copy
 * of the client because the caller's is const.
 */
#include "resource/pod/pod_containers.h"

#include "kube/kinds.h"

namespace resource {

PodContainerList GetPodContainers(const kube::Client& client, std::string_view ns,
                                  std::string_view name) {
  kube::Client c = client;  // copies share the connection pool
  kube::Pod pod = kube::GetObject<kube::Pod>(c, ns, name);
  PodContainerList list;
  list.containers.reserve(pod.spec.containers.size());
  for (const kube::Container& container : pod.spec.containers) {
    list.containers.push_back(container.name);
  }
  return list;
}

}  // namespace resource
