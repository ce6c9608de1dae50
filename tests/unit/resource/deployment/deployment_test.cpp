/*
 * Builds deployment lists and details from Kubernetes objects held in vectors and checks both the
 * counters and the JSON they are written as. Pods are tied to a deployment by UIDs: a pod names
 * its replica set, and the replica set names the deployment. Cluster supplies one connected set of
 * such objects for the first list tests, while the others write small objects of their own.
 * Expected JSON is compared as text, so the order of keys and the choice between null, an empty
 * list and a left-out key all matter.
 */
#include "resource/deployment/deployment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record_encode.h"
#include "unit/resource/objects.h"

namespace {

using testing_resource::DeploymentFrom;
using testing_resource::MakeEvent;
using testing_resource::MakePod;
using testing_resource::QueryOf;
using testing_resource::ReplicaSetFrom;

// Both the wanted and the reported replicas are 2, whatever pods a test adds. The extra text lands
// after the status object at the top level, so unless it is empty it must begin with a comma. The
// UID "d-<name>" is what MakeReplicaSet expects as its second argument.
kube::Deployment MakeDeployment(const std::string& name, const std::string& extra = "") {
  return DeploymentFrom(R"({"metadata":{"name":")" + name + R"(","namespace":"ns","uid":"d-)" +
                        name +
                        R"("},"spec":{"replicas":2,"template":{"spec":{"containers":[)"
                        R"({"name":"c","image":"img-)" +
                        name + R"("}]}}},"status":{"replicas":2})" + extra + "}");
}

// A replica set `name` (UID "rs-<name>") controlled by the deployment of `deployment_uid`.
kube::ReplicaSet MakeReplicaSet(const std::string& name, const std::string& deployment_uid) {
  return ReplicaSetFrom(R"({"metadata":{"name":")" + name + R"(","namespace":"ns","uid":"rs-)" +
                        name + R"(","ownerReferences":[{"kind":"Deployment","uid":")" +
                        deployment_uid + R"(","controller":true}]}})");
}

// Four deployments: "calm" (two running pods), "slow" (one pending pod), "sick" (running
// pods, one not ready with a warning) and "empty" (no replica set).
struct Cluster {
  // The order matters: with an empty query it is the order of the list, and a test picks "sick" by
  // index 2 and "empty" by index 3.
  std::vector<kube::Deployment> deployments = {MakeDeployment("calm"), MakeDeployment("slow"),
                                               MakeDeployment("sick"), MakeDeployment("empty")};
  // The last replica set belongs to a deployment that is not in the list, so its pod must not show
  // up in any count.
  std::vector<kube::ReplicaSet> replica_sets = {
      MakeReplicaSet("calm", "d-calm"), MakeReplicaSet("slow", "d-slow"),
      MakeReplicaSet("sick", "d-sick"), MakeReplicaSet("orphan", "d-gone")};
  // The third argument is the UID of the owning replica set. "sick" gets three pods, one more than
  // its replica number, so that a count of pods cannot pass for the number of replicas.
  std::vector<kube::Pod> pods = {
      MakePod("calm-1", "Running", "rs-calm", "True"),  MakePod("calm-2", "Running", "rs-calm"),
      MakePod("slow-1", "Pending", "rs-slow"),          MakePod("sick-1", "Running", "rs-sick"),
      MakePod("sick-2", "Running", "rs-sick", "False"), MakePod("lost", "Unknown", "rs-sick"),
      MakePod("orphan-1", "Pending", "rs-orphan")};
  // Events point to pods by UID. One warning is for a pod that is not ready and the other for a
  // ready pod, which tells apart the warnings to show from those to leave out.
  std::vector<kube::Event> events = {MakeEvent("uid-sick-2", "BackOff", "Warning"),
                                     MakeEvent("uid-calm-1", "Unhealthy", "Warning")};
};

// The letter "s" keeps "slow" and "sick"; sorted downwards, "slow" comes first, so page 2 with one
// entry is "sick". Total, page and status thus have three different sizes: 2, 1 and 4.
TEST(DeploymentList, StatusCountsEveryDeploymentWhileTheTotalIsFilteredAndThePagePaged) {
  Cluster c;
  resource::DeploymentList list = resource::BuildDeploymentList(
      c.deployments, c.replica_sets, c.pods, c.events, {},
      QueryOf("filterBy=name,s&sortBy=d,name&itemsPerPage=1&page=2"), nullptr);
  EXPECT_EQ(list.list_meta.total_items, 2);  // "slow" and "sick"
  ASSERT_EQ(list.deployments.size(), 1u);
  EXPECT_EQ(list.deployments[0].object_meta.name, "sick");
  // calm and empty run, slow is pending, sick has a warning.
  EXPECT_EQ(list.status.running, 2);
  // Only "slow" counts. The pod orphan-1 is pending too, but the status counts deployments, and
  // none in the list owns it.
  EXPECT_EQ(list.status.pending, 1);
  EXPECT_EQ(list.status.failed, 1);
  EXPECT_EQ(list.status.succeeded + list.status.unknown + list.status.terminating, 0);
  EXPECT_TRUE(list.cumulative_metrics.empty());
  EXPECT_TRUE(list.errors.empty());
}

// Current and desired come from the replica numbers of the deployment and not from its pods, which
// is why "sick" shows 2 although three pods belong to it.
TEST(DeploymentList, PodCountersByExactPhaseAndWarningsOfTheDeploymentsPods) {
  Cluster c;
  resource::DeploymentList list = resource::BuildDeploymentList(
      c.deployments, c.replica_sets, c.pods, c.events, {}, QueryOf(""), nullptr);
  // The entries are picked by index below, so a list of another length has to end the test first.
  ASSERT_EQ(list.deployments.size(), 4u);
  const resource::PodInfo& sick = list.deployments[2].pods;
  EXPECT_EQ(sick.current, 2);
  EXPECT_EQ(sick.desired, 2);
  EXPECT_EQ(sick.running, 2);  // the "Unknown" pod counts in no phase
  EXPECT_EQ(sick.pending + sick.failed + sick.succeeded, 0);
  ASSERT_EQ(sick.warnings.size(), 1u);
  EXPECT_EQ(sick.warnings[0].reason, "BackOff");
  // A well pod's warning is not shown.
  EXPECT_TRUE(list.deployments[0].pods.warnings.empty());
  // Without any pod the two replica numbers remain and the phase counters are 0. The warnings are
  // written as an empty list, whereas init container images, which the template does not have, are
  // written as null.
  EXPECT_EQ(json::Marshal(list.deployments[3]),
            R"({"objectMeta":{"name":"empty","namespace":"ns","creationTimestamp":null,)"
            R"("uid":"d-empty"},"typeMeta":{"kind":"deployment","scalable":true,)"
            R"("restartable":true},"pods":{"current":2,"desired":2,"running":0,"pending":0,)"
            R"("failed":0,"succeeded":0,"warnings":[]},"containerImages":["img-empty"],)"
            R"("initContainerImages":null})");
}

// A spec without replicas has to be distinguishable from one that asks for 0, so the key is
// dropped altogether. The current number is still known from the status.
TEST(DeploymentList, DesiredLeftOutWhenReplicasAreUnset) {
  std::vector<kube::Deployment> deployments = {
      DeploymentFrom(R"({"metadata":{"name":"auto","uid":"d"},"status":{"replicas":1}})")};
  resource::DeploymentList list =
      resource::BuildDeploymentList(deployments, {}, {}, {}, {}, QueryOf(""), nullptr);
  EXPECT_EQ(json::Marshal(list.deployments[0].pods),
            R"({"current":1,"running":0,"pending":0,"failed":0,"succeeded":0,"warnings":[]})");
  std::string json = json::Marshal(list.deployments[0]);
  // No pod template means no image lists, and both are written as null.
  EXPECT_NE(json.find(R"("containerImages":null,"initContainerImages":null)"), std::string::npos)
      << json;
}

// An error met while gathering the events does not prevent the list: it travels along and is
// written with its status fields. With no deployments at all, the lists are written as empty ones
// and not as null.
TEST(DeploymentList, NonCriticalErrorsAreCarriedAsStatusObjects) {
  resource::NonCriticalErrors errors = {kube::StatusError(403, "Forbidden", "events is forbidden")};
  resource::DeploymentList list =
      resource::BuildDeploymentList({}, {}, {}, {}, errors, QueryOf(""), nullptr);
  EXPECT_EQ(json::Marshal(list),
            R"({"listMeta":{"totalItems":0},"cumulativeMetrics":[],"status":{"running":0,)"
            R"("pending":0,"failed":0,"succeeded":0,"unknown":0,"terminating":0},)"
            R"("deployments":[],"errors":[{"ErrStatus":{"metadata":{},"status":"Failure",)"
            R"("message":"events is forbidden","reason":"Forbidden","code":403}}]})");
}

TEST(DeploymentDetail, RecreateHasNoRollingUpdateAndUnsetHistoryLimitIsNull) {
  kube::Deployment d = DeploymentFrom(R"({"metadata":{"name":"db","namespace":"ns","uid":"d-db"},
      "spec":{"selector":{"matchLabels":{"app":"db"}},"strategy":{"type":"Recreate"},
              "minReadySeconds":5},
      "status":{"replicas":1,"updatedReplicas":1,"availableReplicas":0,"unavailableReplicas":1}})");
  resource::DeploymentDetail detail = resource::BuildDeploymentDetail(d, {}, {}, {}, {});
  std::string json = json::Marshal(detail);
  // With the Recreate strategy the key must be missing, not present with a null value. An unset
  // history limit is treated the other way and is written as null.
  EXPECT_EQ(json.find("rollingUpdateStrategy"), std::string::npos) << json;
  // Cuts off the summary, so that only the keys specific to the detail, and their order, are
  // compared. Should the key be missing, substr throws and the test fails.
  std::string tail = json.substr(json.find(R"("selector")"));
  EXPECT_EQ(tail, R"("selector":{"app":"db"},"statusInfo":{"replicas":1,"updated":1,"available":0,)"
                  R"("unavailable":1},"conditions":[],"strategy":"Recreate","minReadySeconds":5,)"
                  R"("revisionHistoryLimit":null,"errors":[]})");
  // The summary's keys come first, at the top level.
  EXPECT_EQ(json.rfind(R"({"objectMeta":)", 0), 0u) << json;
}

// The two condition times are 12 seconds apart, so the output shows which one is written as the
// probe time: 09:00:12, the update, and not 09:00:00, the transition.
TEST(DeploymentDetail, RollingUpdateValuesAndConditionProbeTimeIsItsLastUpdate) {
  kube::Deployment d = DeploymentFrom(R"({"metadata":{"name":"web","uid":"d-web"},
      "spec":{"strategy":{"type":"RollingUpdate","rollingUpdate":{"maxSurge":1,
              "maxUnavailable":"25%"}},"revisionHistoryLimit":10},
      "status":{"conditions":[{"type":"Available","status":"True",
          "lastUpdateTime":"2025-03-01T09:00:12Z","lastTransitionTime":"2025-03-01T09:00:00Z",
          "reason":"MinimumReplicasAvailable","message":"ok"}]}})");
  resource::DeploymentDetail detail = resource::BuildDeploymentDetail(d, {}, {}, {}, {});
  // Either limit may be a number or a percentage. Each has to keep its JSON type, so 1 stays
  // without quotes and "25%" stays a string.
  EXPECT_EQ(json::Marshal(detail.rolling_update_strategy),
            R"({"maxSurge":1,"maxUnavailable":"25%"})");
  EXPECT_EQ(detail.revision_history_limit, 10);
  EXPECT_EQ(json::Marshal(detail.conditions),
            R"([{"type":"Available","status":"True","lastProbeTime":"2025-03-01T09:00:12Z",)"
            R"("lastTransitionTime":"2025-03-01T09:00:00Z","reason":"MinimumReplicasAvailable",)"
            R"("message":"ok"}])");
  // No matchLabels: null, as Go writes a nil map.
  EXPECT_NE(json::Marshal(detail).find(R"("selector":null)"), std::string::npos);
}

}  // namespace
