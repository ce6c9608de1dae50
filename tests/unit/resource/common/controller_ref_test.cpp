/*
 * Checks how pods are found for their owner, either directly by the uid in their controller
 * reference or, for a deployment, through the replica sets it controls. The filters return
 * pointers to pods, which are reduced to names so that both membership and order can be compared.
 */
#include "resource/common/controller_ref.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/resource/objects.h"

namespace {

using testing_resource::MakePod;
using testing_resource::PodFrom;
using testing_resource::ReplicaSetFrom;

std::vector<std::string> Names(const std::vector<const kube::Pod*>& pods) {
  std::vector<std::string> out;
  for (const kube::Pod* p : pods) out.push_back(p->metadata.name);
  return out;
}

// The uid doubles as the name, and owner_refs is a complete JSON array.
kube::ReplicaSet Rs(const std::string& uid, const std::string& owner_refs) {
  return ReplicaSetFrom(R"({"metadata":{"name":")" + uid + R"(","uid":")" + uid +
                        R"(","ownerReferences":)" + owner_refs + "}}");
}

// "second-controller" does name rs-1 as a controller, but after rs-2, so it does not belong to
// rs-1. A reference with controller set to false does not count either. The pod's phase plays no
// part: "b" is Pending and is kept.
TEST(ControllerRef, OnlyTheFirstControllerReferenceCounts) {
  std::vector<kube::Pod> pods = {
      MakePod("a", "Running", "rs-1"),
      PodFrom(R"({"metadata":{"name":"not-controller","ownerReferences":[
          {"uid":"rs-1","controller":false}]}})"),
      PodFrom(R"({"metadata":{"name":"second-controller","ownerReferences":[
          {"uid":"rs-2","controller":true},{"uid":"rs-1","controller":true}]}})"),
      MakePod("b", "Pending", "rs-1"), MakePod("free", "Running")};
  kube::ObjectMeta owner;
  // The uid is all that is set, so the match cannot depend on the owner's name or kind.
  owner.uid = "rs-1";
  EXPECT_EQ(Names(resource::FilterPodsByControllerRef(owner, pods)),
            (std::vector<std::string>{"a", "b"}));
}

// rs-adopted refers to the deployment without being controlled by it, so its pod is left out
// although the pod's own reference is in order.
TEST(ControllerRef, DeploymentPodsThroughTheReplicaSetsItControlsInReplicaSetOrder) {
  kube::Deployment d;
  d.metadata.uid = "d-1";
  std::vector<kube::ReplicaSet> replica_sets = {
      Rs("rs-new", R"([{"uid":"d-1","controller":true}])"),
      Rs("rs-other", R"([{"uid":"d-2","controller":true}])"),
      Rs("rs-old", R"([{"uid":"d-1","controller":true}])"),
      Rs("rs-adopted", R"([{"uid":"d-1","controller":false}])")};
  std::vector<kube::Pod> pods = {
      MakePod("old-1", "Running", "rs-old"), MakePod("new-1", "Running", "rs-new"),
      MakePod("other-1", "Running", "rs-other"), MakePod("adopted-1", "Running", "rs-adopted"),
      MakePod("new-2", "Pending", "rs-new")};
  // Although old-1 is the first pod in the input, rs-new precedes rs-old among the replica sets,
  // so its pods come first. Within one replica set the pods keep their input order: new-1, then
  // new-2.
  const std::vector<std::string> expected = {"new-1", "new-2", "old-1"};
  EXPECT_EQ(Names(resource::FilterDeploymentPodsByOwnerReference(d, replica_sets, pods)), expected);
  // The indexed form used for many deployments gives the same pods in the same order.
  EXPECT_EQ(
      Names(resource::DeploymentPods(d, resource::ControlledBy<kube::ReplicaSet>(replica_sets),
                                     resource::ControlledBy<kube::Pod>(pods))),
      expected);
}

}  // namespace
