// Small pods for the metric clients' cache.
#pragma once

#include <string>

#include "kube/types/core.h"

namespace metric_testing {

// Without a controller_uid the pod has no owner.
inline kube::Pod MakePod(std::string ns, std::string name, std::string uid,
                         kube::StringMap labels = {}, std::string controller_uid = "") {
  kube::Pod p;
  p.metadata.namespace_ = std::move(ns);
  p.metadata.name = std::move(name);
  p.metadata.uid = std::move(uid);
  p.metadata.labels = std::move(labels);
  if (!controller_uid.empty()) {
    kube::OwnerReference ref;
    ref.kind = "ReplicaSet";
    ref.uid = std::move(controller_uid);
    // The flag marks this reference as the managing owner; Kubernetes allows one such reference
    // per object, and here it is the only one added.
    ref.controller = true;
    p.metadata.owner_references.push_back(ref);
  }
  return p;
}

}  // namespace metric_testing
