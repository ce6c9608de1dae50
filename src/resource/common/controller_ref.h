// Which pods belong to which controller, by the controlling owner reference (the first
// entry of metadata.ownerReferences marked as controller). The filters keep input order.
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

#include "kube/types/apps.h"
#include "kube/types/core.h"

namespace resource {

// The pods whose controlling owner reference carries the owner's UID.
std::vector<const kube::Pod*> FilterPodsByControllerRef(const kube::ObjectMeta& owner,
                                                        const std::vector<kube::Pod>& pods);

// For each replica set the deployment controls, in input order, the pods that replica set
// controls; concatenated.
std::vector<const kube::Pod*> FilterDeploymentPodsByOwnerReference(
    const kube::Deployment& deployment, const std::vector<kube::ReplicaSet>& replica_sets,
    const std::vector<kube::Pod>& pods);

// The same answers for many owners over one fetch, in one pass over each list: objects by
// the UID of their controller, in input order. Holds pointers into `objects`, which must
// outlive it.
template <class T>
class ControlledBy {
 public:
  explicit ControlledBy(const std::vector<T>& objects) {
    for (const T& o : objects) {
      if (const kube::OwnerReference* ref = o.metadata.ControllerRef()) {
        by_owner_[ref->uid].push_back(&o);
      }
    }
  }
  // The objects the owner of this UID controls; empty when none.
  const std::vector<const T*>& Of(std::string_view owner_uid) const {
    static const std::vector<const T*> kNone;
    auto it = by_owner_.find(owner_uid);
    return it == by_owner_.end() ? kNone : it->second;
  }

 private:
  std::unordered_map<std::string_view, std::vector<const T*>> by_owner_;
};

// FilterDeploymentPodsByOwnerReference over indexes of the same lists.
std::vector<const kube::Pod*> DeploymentPods(const kube::Deployment& deployment,
                                             const ControlledBy<kube::ReplicaSet>& replica_sets,
                                             const ControlledBy<kube::Pod>& pods);

}  // namespace resource
