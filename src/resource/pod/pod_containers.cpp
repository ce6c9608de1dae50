#include "resource/pod/pod_containers.h"

#include "kube/types/decode.h"

namespace resource::pod {

PodContainerList GetPodContainers(const kube::Client& client, std::string_view ns,
                                  std::string_view name) {
  std::string body =
      client.CoreV1().Get().Namespace(ns).Resource("pods").Name(name).Do();
  kube::Pod pod = kube::DecodePod(body);
  PodContainerList list;
  for (const kube::Container& c : pod.spec.containers) list.containers.push_back(c.name);
  return list;
}

}  // namespace resource::pod
