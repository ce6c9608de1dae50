/*
 * Matches pods to owners by controller UID and returns pointers into the caller's vectors, which
 * must stay alive and unmoved while the result is used. A deployment is resolved in two hops,
 * first to its replica sets and then to their pods. The same walk exists over plain lists and over
 * prebuilt indexes.
 */
#include "resource/common/controller_ref.h"

namespace resource {

namespace {

template <class T>
bool ControlledByUid(const T& object, std::string_view uid) {
  const kube::OwnerReference* ref = object.metadata.ControllerRef();
  // An object without a controlling reference never matches, even when uid is empty.
  return ref && ref->uid == uid;
}

}  // namespace

std::vector<const kube::Pod*> FilterPodsByControllerRef(const kube::ObjectMeta& owner,
                                                        const std::vector<kube::Pod>& pods) {
  std::vector<const kube::Pod*> out;
  for (const kube::Pod& pod : pods) {
    if (ControlledByUid(pod, owner.uid)) out.push_back(&pod);
  }
  return out;
}

std::vector<const kube::Pod*> FilterDeploymentPodsByOwnerReference(
    const kube::Deployment& deployment, const std::vector<kube::ReplicaSet>& replica_sets,
    const std::vector<kube::Pod>& pods) {
  std::vector<const kube::Pod*> out;
  for (const kube::ReplicaSet& rs : replica_sets) {
    if (!ControlledByUid(rs, deployment.metadata.uid)) continue;
    // Rescans all pods for each matching replica set: 3 sets and 1000 pods take 3000 checks, which
    // DeploymentPods avoids through its index.
    std::vector<const kube::Pod*> owned = FilterPodsByControllerRef(rs.metadata, pods);
    out.insert(out.end(), owned.begin(), owned.end());
  }
  return out;
}

std::vector<const kube::Pod*> DeploymentPods(const kube::Deployment& deployment,
                                             const ControlledBy<kube::ReplicaSet>& replica_sets,
                                             const ControlledBy<kube::Pod>& pods) {
  std::vector<const kube::Pod*> out;
  for (const kube::ReplicaSet* rs : replica_sets.Of(deployment.metadata.uid)) {
    const auto& owned = pods.Of(rs->metadata.uid);
    out.insert(out.end(), owned.begin(), owned.end());
  }
  return out;
}

}  // namespace resource
