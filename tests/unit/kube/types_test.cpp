/*
 * Feeds JSON text as the Kubernetes API sends it to the Decode functions and checks the typed
 * objects that come out, from pods and nodes to custom resource definitions. Bodies are given
 * whole, or to a ListDecoder in pieces, and both ways must give the same list. Absent and null
 * fields become empty values or unset optionals, while a value of the wrong type throws a
 * std::runtime_error whose text names the kind asked for. The last test also goes the other way: a
 * record that lists its fields in JsonFields is marshalled, read back and marshalled again.
 */
#include <gtest/gtest.h>

#include <string>

#include "json/record_decode.h"
#include "json/record_encode.h"
#include "json/value.h"
#include "kube/types/decode.h"

namespace kube {
namespace {

// A list as the API server sends it: items without kind, metadata with managedFields,
// a waiting init container, escapes, nulls, a quantity written as a bare number.
constexpr std::string_view kPodList = R"({
  "kind": "PodList", "apiVersion": "v1",
  "metadata": {"resourceVersion": "123456", "continue": "eyJ2Ijoi", "remainingItemCount": 40},
  "items": [
    {"metadata": {"name": "web-0", "namespace": "default", "uid": "u-1",
       "resourceVersion": "77", "generation": 3, "creationTimestamp": "2024-03-01T10:00:00Z",
       "deletionTimestamp": "2024-03-02T10:00:00Z",
       "labels": {"tier": "fe", "app": "web"},
       "annotations": {"note": "say \"hi\"\n\u00e9"},
       "ownerReferences": [{"apiVersion": "apps/v1", "kind": "StatefulSet", "name": "web",
         "uid": "s-1", "controller": true, "blockOwnerDeletion": true}],
       "managedFields": [{"manager": "kubectl", "fieldsV1": {"f:spec": {}}}]},
     "spec": {"nodeName": "node-1", "restartPolicy": "Always", "serviceAccountName": "default",
       "hostNetwork": true, "priority": 0,
       "initContainers": [{"name": "init", "image": "busybox:1.36", "restartPolicy": "Always"}],
       "containers": [{"name": "app", "image": "nginx:1.27",
         "command": ["nginx"], "args": ["-g", "daemon off;"],
         "ports": [{"containerPort": 80, "protocol": "TCP", "name": "http"}],
         "env": [{"name": "A", "value": "1"},
                 {"name": "B", "valueFrom": {"fieldRef": {"fieldPath": "status.podIP"}}}],
         "resources": {"requests": {"memory": "128Mi", "cpu": "100m"},
                       "limits": {"memory": "256Mi", "cpu": 2}}}],
       "overhead": {"cpu": "250m", "memory": "120Mi"},
       "volumes": [{"name": "data", "emptyDir": {}}]},
     "status": {"phase": "Running", "podIP": "10.244.1.7", "hostIP": "10.0.0.5",
       "podIPs": [{"ip": "10.244.1.7"}, {"ip": "fd00::7"}],
       "startTime": "2024-03-01T10:00:00Z", "qosClass": "Burstable",
       "conditions": [{"type": "Ready", "status": "True", "lastProbeTime": null,
                       "lastTransitionTime": "2024-03-01T10:00:09Z"}],
       "initContainerStatuses": [{"name": "init", "ready": true, "restartCount": 0,
         "state": {"terminated": {"exitCode": 0, "reason": "Completed",
           "startedAt": "2024-03-01T10:00:01Z", "finishedAt": "2024-03-01T10:00:02Z",
           "containerID": "containerd://abc"}}}],
       "containerStatuses": [{"name": "app", "ready": false, "restartCount": 7, "started": false,
         "image": "docker.io/library/nginx:1.27", "imageID": "sha256:x", "containerID": "c://1",
         "state": {"waiting": {"reason": "CrashLoopBackOff", "message": "back-off 5m0s"}},
         "lastState": {"terminated": {"exitCode": 137, "signal": 9, "reason": "OOMKilled"}}}]}},
    {"metadata": {"name": "bare", "creationTimestamp": null, "labels": null},
     "spec": {"containers": []}, "status": {}}
  ]
})";

// Walks kPodList from the list's metadata into its filled first pod and its nearly empty second
// one. Expected values are copied from that text, so the two change together. ASSERT is used where
// a later line indexes or dereferences the value, so that a wrong decode ends the test instead of
// reading out of bounds.
TEST(DecodeTest, PodListCarriesWhatTheViewsNeed) {
  PodList list = DecodePodList(kPodList);
  EXPECT_EQ(list.type_meta.kind, "PodList");
  EXPECT_EQ(list.type_meta.api_version, "v1");
  EXPECT_EQ(list.metadata.resource_version, "123456");
  EXPECT_EQ(list.metadata.continue_, "eyJ2Ijoi");
  EXPECT_EQ(list.metadata.remaining_item_count, 40);
  ASSERT_EQ(list.items.size(), 2u);

  const Pod& p = list.items[0];
  // Items in a list carry no kind, and the decoder does not derive one from PodList; code that
  // needs it has to take it from the list.
  EXPECT_EQ(p.type_meta.kind, "");
  EXPECT_EQ(p.metadata.name, "web-0");
  EXPECT_EQ(p.metadata.namespace_, "default");
  EXPECT_EQ(p.metadata.uid, "u-1");
  EXPECT_EQ(p.metadata.generation, 3);
  EXPECT_EQ(p.metadata.creation_timestamp.Rfc3339(), "2024-03-01T10:00:00Z");
  ASSERT_TRUE(p.metadata.deletion_timestamp.has_value());
  EXPECT_EQ(p.metadata.deletion_timestamp->Rfc3339(), "2024-03-02T10:00:00Z");
  // Maps come back sorted by key.
  ASSERT_EQ(p.metadata.labels.size(), 2u);
  EXPECT_EQ(p.metadata.labels.begin()->first, "app");
  EXPECT_EQ(p.metadata.labels.Get("tier"), "fe");
  EXPECT_EQ(p.metadata.annotations.Get("note"), "say \"hi\"\n\xc3\xa9");
  // ControllerRef points to the owner reference whose controller flag is true, and is null when
  // there is none, as for the second pod.
  ASSERT_NE(p.metadata.ControllerRef(), nullptr);
  EXPECT_EQ(p.metadata.ControllerRef()->kind, "StatefulSet");
  EXPECT_TRUE(p.metadata.owner_references[0].block_owner_deletion);

  EXPECT_EQ(p.spec.node_name, "node-1");
  ASSERT_EQ(p.spec.init_containers.size(), 1u);
  ASSERT_EQ(p.spec.containers.size(), 1u);
  const Container& c = p.spec.containers[0];
  EXPECT_EQ(c.image, "nginx:1.27");
  ASSERT_EQ(c.ports.size(), 1u);
  EXPECT_EQ(c.ports[0].container_port, 80);
  EXPECT_EQ(c.ports[0].name, "http");
  // 100m is 100 thousandths of a CPU, so MilliValue is 100; Mi counts in 2^20, so 128Mi is
  // 134217728.
  EXPECT_EQ(c.resources.requests.Get("cpu").MilliValue(), 100);
  EXPECT_EQ(c.resources.requests.Get("memory").Value(), 128 << 20);
  EXPECT_EQ(c.resources.limits.Get("cpu").String(), "2");
  EXPECT_EQ(c.resources.limits.Get("memory").String(), "256Mi");
  EXPECT_EQ(p.spec.overhead.Get("cpu").MilliValue(), 250);

  EXPECT_EQ(p.status.phase, "Running");
  ASSERT_EQ(p.status.conditions.size(), 1u);
  EXPECT_EQ(p.status.conditions[0].type, "Ready");
  // The text has null here, which becomes the zero time; this field is not an optional, so IsZero
  // is the test for absence.
  EXPECT_TRUE(p.status.conditions[0].last_probe_time.IsZero());
  EXPECT_EQ(p.status.conditions[0].last_transition_time.Rfc3339(), "2024-03-01T10:00:09Z");
  ASSERT_EQ(p.status.init_container_statuses.size(), 1u);
  const auto& init = p.status.init_container_statuses[0].state;
  ASSERT_TRUE(init.terminated.has_value());
  // The state has separate optionals for waiting, running and terminated; the one present in the
  // text is set and the others stay empty.
  EXPECT_FALSE(init.waiting.has_value());
  EXPECT_EQ(init.terminated->exit_code, 0);
  EXPECT_EQ(init.terminated->reason, "Completed");
  EXPECT_EQ(init.terminated->finished_at.Rfc3339(), "2024-03-01T10:00:02Z");
  const ContainerStatus& cs = p.status.container_statuses.at(0);
  EXPECT_EQ(cs.restart_count, 7);
  EXPECT_FALSE(cs.ready);
  ASSERT_TRUE(cs.state.waiting.has_value());
  EXPECT_EQ(cs.state.waiting->reason, "CrashLoopBackOff");

  const Pod& bare = list.items[1];
  EXPECT_EQ(bare.metadata.name, "bare");
  // What null or absence gives depends on the field: a null timestamp is the zero time, null
  // labels are an empty map, and an absent deletionTimestamp leaves its optional unset.
  EXPECT_TRUE(bare.metadata.creation_timestamp.IsZero());
  EXPECT_TRUE(bare.metadata.labels.empty());
  EXPECT_FALSE(bare.metadata.deletion_timestamp.has_value());
  EXPECT_EQ(bare.metadata.ControllerRef(), nullptr);
  EXPECT_TRUE(bare.status.phase.empty());
}

TEST(DecodeTest, StringFormDecodesInPlaceWithoutChangingTheText) {
  // A std::string argument takes the form that parses in the string's own buffer, which the test
  // sees as capacity of at least kDecodePadding beyond the text. Growing the capacity may move the
  // buffer, so pointers and views into the string taken before the call must not be used after it.
  // The contents have to compare equal to the copy made first.
  std::string body(kPodList);
  const std::string before = body;
  PodList list = DecodePodList(body);
  EXPECT_EQ(body, before);
  EXPECT_GE(body.capacity(), body.size() + kDecodePadding);
  EXPECT_EQ(list.items.size(), 2u);
  std::string one = R"({"kind":"Pod","apiVersion":"v1","metadata":{"name":"x"}})";
  Pod p = DecodePod(one);
  EXPECT_EQ(p.type_meta.kind, "Pod");
  EXPECT_EQ(p.metadata.name, "x");
}

TEST(DecodeTest, NodeKeepsRawPiecesAsSent) {
  // Beside the typed fields, a Node keeps taints, addresses and nodeInfo as JSON text, so members
  // without a typed field are not lost there, and the checks read both forms.
  constexpr std::string_view kNode = R"({"kind":"Node","apiVersion":"v1",
    "metadata":{"name":"node-1","labels":{"kubernetes.io/os":"linux","node-role.kubernetes.io/control-plane":""}},
    "spec":{"podCIDR":"10.244.1.0/24","podCIDRs":["10.244.1.0/24"],"providerID":"aws:///eu-1a/i-0abc","unschedulable":true,
      "taints":[{"key":"node.kubernetes.io/unschedulable","effect":"NoSchedule","timeAdded":"2024-03-01T10:00:00Z"}]},
    "status":{"capacity":{"cpu":"4","memory":"16374584Ki","pods":"110"},
      "allocatable":{"cpu":"3800m","memory":"15223608Ki","pods":"110","ephemeral-storage":"94580335255"},
      "conditions":[{"type":"Ready","status":"True","reason":"KubeletReady","lastHeartbeatTime":"2024-03-01T10:05:00Z"}],
      "addresses":[{"type":"InternalIP","address":"10.0.0.5"},{"type":"Hostname","address":"node-1"}],
      "daemonEndpoints":{"kubeletEndpoint":{"Port":10250}},
      "nodeInfo":{"machineID":"m","kernelVersion":"6.1.0-18-amd64","osImage":"Debian GNU/Linux 12 bookworm","kubeletVersion":"v1.32.4","kubeProxyVersion":"","operatingSystem":"linux","architecture":"amd64"},
      "images":[{"names":["registry.k8s.io/pause@sha256:x","registry.k8s.io/pause:3.10"],"sizeBytes":320368}]}})";
  Node n = DecodeNode(kNode);
  EXPECT_EQ(n.type_meta.kind, "Node");
  EXPECT_EQ(n.metadata.labels.Get("node-role.kubernetes.io/control-plane"), "");
  // An empty value is still a label: presence has to be asked with Has, not judged from the value.
  EXPECT_TRUE(n.metadata.labels.Has("node-role.kubernetes.io/control-plane"));
  EXPECT_EQ(n.spec.pod_cidr, "10.244.1.0/24");
  EXPECT_EQ(n.spec.provider_id, "aws:///eu-1a/i-0abc");
  EXPECT_TRUE(n.spec.unschedulable);
  ASSERT_EQ(n.spec.taints.size(), 1u);
  EXPECT_EQ(n.spec.taints[0].effect, "NoSchedule");
  EXPECT_EQ(json::Parse(n.spec.taints_json).as_array().size(), 1u);
  EXPECT_EQ(n.status.capacity.Get("pods").Value(), 110);
  EXPECT_EQ(n.status.allocatable.Get("cpu").MilliValue(), 3800);
  // 15223608 * 1024 is 15588974592, beyond 32 bits, so the factor is widened to int64_t before
  // multiplying.
  EXPECT_EQ(n.status.allocatable.Get("memory").Value(), int64_t{15223608} * 1024);
  // A node condition has lastHeartbeatTime; it lands in last_probe_time, as do lastUpdateTime of a
  // Deployment condition and lastProbeTime of a Job condition further down. Code that reads
  // conditions can thus use one field for the three.
  EXPECT_EQ(n.status.conditions.at(0).last_probe_time.Rfc3339(), "2024-03-01T10:05:00Z");
  ASSERT_EQ(n.status.addresses.size(), 2u);
  EXPECT_EQ(n.status.addresses[1].address, "node-1");
  EXPECT_EQ(
      n.status.addresses_json,
      R"([{"type":"InternalIP","address":"10.0.0.5"},{"type":"Hostname","address":"node-1"}])");
  // Read from daemonEndpoints.kubeletEndpoint.Port, whose last key starts with a capital letter.
  EXPECT_EQ(n.status.kubelet_endpoint_port, 10250);
  EXPECT_EQ(n.status.node_info.os_image, "Debian GNU/Linux 12 bookworm");
  EXPECT_EQ(json::Parse(n.status.node_info_json).GetString("kernelVersion"), "6.1.0-18-amd64");
  ASSERT_EQ(n.status.images.size(), 1u);
  EXPECT_EQ(n.status.images[0].names.size(), 2u);
  EXPECT_EQ(n.status.images[0].size_bytes, 320368);
}

TEST(DecodeTest, EventsOfBothRecorders) {
  // The first event tells its repeats by count and first and last timestamp in whole seconds, with
  // a null eventTime. The second has its time in eventTime with microseconds and its repeats in
  // series, with the two timestamps null. One Event type has to carry both, so a reader must look
  // at event_time when the timestamps are zero.
  constexpr std::string_view kEvents =
      R"({"kind":"EventList","apiVersion":"v1","metadata":{},"items":[
    {"metadata":{"name":"web-0.17c1","namespace":"default"},
     "involvedObject":{"kind":"Pod","namespace":"default","name":"web-0","uid":"u-1","apiVersion":"v1","fieldPath":"spec.containers{app}"},
     "reason":"BackOff","message":"Back-off","source":{"component":"kubelet","host":"node-1"},
     "firstTimestamp":"2024-03-01T10:00:00Z","lastTimestamp":"2024-03-01T10:05:00Z","count":14,
     "type":"Warning","eventTime":null,"reportingComponent":"kubelet","reportingInstance":"node-1"},
    {"metadata":{"name":"web-0.18"},"involvedObject":{"kind":"Pod","name":"web-0"},
     "reason":"Scheduled","source":{},"firstTimestamp":null,"lastTimestamp":null,
     "eventTime":"2024-03-01T10:00:00.123456Z","action":"Binding","reportingComponent":"default-scheduler",
     "series":{"count":3,"lastObservedTime":"2024-03-01T10:01:00.000001Z"}}]})";
  EventList list = DecodeEventList(kEvents);
  ASSERT_EQ(list.items.size(), 2u);
  const Event& e = list.items[0];
  EXPECT_EQ(e.involved_object.field_path, "spec.containers{app}");
  EXPECT_EQ(e.involved_object.uid, "u-1");
  EXPECT_EQ(e.source.component, "kubelet");
  EXPECT_EQ(e.source.host, "node-1");
  EXPECT_EQ(e.count, 14);
  EXPECT_EQ(e.type, "Warning");
  EXPECT_TRUE(e.event_time.IsZero());
  EXPECT_EQ(e.last_timestamp.Rfc3339(), "2024-03-01T10:05:00Z");
  const Event& n = list.items[1];
  // series.count is 3 in the text, yet count stays 0: the decoder copies fields and does not merge
  // the two ways of counting.
  EXPECT_EQ(n.count, 0);
  EXPECT_EQ(n.type, "");
  EXPECT_TRUE(n.first_timestamp.IsZero());
  EXPECT_EQ(n.event_time.Rfc3339Micro(), "2024-03-01T10:00:00.123456Z");
}

TEST(DecodeTest, WorkloadsWithSelectorsAndStrategies) {
  Deployment d = DecodeDeployment(R"({"kind":"Deployment","apiVersion":"apps/v1",
    "metadata":{"name":"web","annotations":{"deployment.kubernetes.io/revision":"4"}},
    "spec":{"replicas":3,"selector":{"matchLabels":{"app":"web"},
        "matchExpressions":[{"key":"env","operator":"In","values":["prod","qa"]}]},
      "template":{"metadata":{"labels":{"app":"web"}},"spec":{
        "initContainers":[{"name":"i","image":"busybox"}],"containers":[{"name":"a","image":"nginx"}]}},
      "strategy":{"type":"RollingUpdate","rollingUpdate":{"maxSurge":"25%","maxUnavailable":1}},
      "minReadySeconds":5,"revisionHistoryLimit":10,"progressDeadlineSeconds":600},
    "status":{"observedGeneration":4,"replicas":3,"updatedReplicas":3,"readyReplicas":2,
      "availableReplicas":2,"unavailableReplicas":1,
      "conditions":[{"type":"Available","status":"False","lastUpdateTime":"2024-03-01T10:00:00Z",
        "lastTransitionTime":"2024-03-01T09:00:00Z","reason":"MinimumReplicasUnavailable","message":"m"}]}})");
  EXPECT_EQ(d.spec.replicas, 3);
  ASSERT_TRUE(d.spec.selector.has_value());
  EXPECT_EQ(d.spec.selector->match_labels.Get("app"), "web");
  ASSERT_EQ(d.spec.selector->match_expressions.size(), 1u);
  // The JSON key operator is a C++ keyword, hence op; template_, namespace_, default_ and
  // continue_ have their underscore for the same reason.
  EXPECT_EQ(d.spec.selector->match_expressions[0].op, "In");
  EXPECT_EQ(d.spec.template_.spec.init_containers.at(0).image, "busybox");
  EXPECT_EQ(d.spec.template_.metadata.labels.Get("app"), "web");
  ASSERT_TRUE(d.spec.strategy.rolling_update.has_value());
  ASSERT_TRUE(d.spec.strategy.rolling_update->max_surge.has_value());
  // is_string tells which member of the IntOrString holds the value: str_value for "25%",
  // int_value for 1.
  EXPECT_TRUE(d.spec.strategy.rolling_update->max_surge->is_string);
  EXPECT_EQ(d.spec.strategy.rolling_update->max_surge->str_value, "25%");
  EXPECT_FALSE(d.spec.strategy.rolling_update->max_unavailable->is_string);
  EXPECT_EQ(d.spec.strategy.rolling_update->max_unavailable->int_value, 1);
  EXPECT_EQ(d.spec.revision_history_limit, 10);
  EXPECT_EQ(d.status.unavailable_replicas, 1);
  // 10:00 is lastUpdateTime; lastTransitionTime in the same condition is 09:00, so the two cannot
  // be mixed up unnoticed.
  EXPECT_EQ(d.status.conditions.at(0).last_probe_time.Rfc3339(), "2024-03-01T10:00:00Z");

  Deployment minimal = DecodeDeployment(R"({"metadata":{"name":"m"},"spec":{"template":{}}})");
  // An absent replicas stays unset and does not turn into 0, which would mean a Deployment scaled
  // down to nothing.
  EXPECT_FALSE(minimal.spec.replicas.has_value());
  EXPECT_FALSE(minimal.spec.selector.has_value());
  EXPECT_FALSE(minimal.spec.strategy.rolling_update.has_value());

  ReplicaSetList rs = DecodeReplicaSetList(R"({"items":[{"metadata":{"name":"web-1",
    "ownerReferences":[{"kind":"Deployment","name":"web","uid":"d-1","controller":true}]},
    "spec":{"replicas":2},"status":{"replicas":2,"fullyLabeledReplicas":2,"readyReplicas":1}}]})");
  EXPECT_EQ(rs.items.at(0).metadata.ControllerRef()->uid, "d-1");
  EXPECT_EQ(rs.items[0].status.ready_replicas, 1);

  DaemonSet ds =
      DecodeDaemonSet(R"({"metadata":{"name":"agent"},"spec":{"selector":{"matchLabels":{"a":"b"}},
    "updateStrategy":{"type":"OnDelete"}},"status":{"currentNumberScheduled":2,"desiredNumberScheduled":3,
    "numberReady":2,"numberUnavailable":1}})");
  EXPECT_EQ(ds.spec.update_strategy_type, "OnDelete");
  EXPECT_EQ(ds.status.desired_number_scheduled, 3);
  EXPECT_EQ(ds.status.number_unavailable, 1);

  StatefulSet ss =
      DecodeStatefulSet(R"({"metadata":{"name":"db"},"spec":{"replicas":3,"serviceName":"db",
    "podManagementPolicy":"Parallel","updateStrategy":{"type":"RollingUpdate"},
    "volumeClaimTemplates":[{"metadata":{"name":"data"}}]},
    "status":{"replicas":3,"readyReplicas":3,"currentRevision":"db-1","updateRevision":"db-2"}})");
  EXPECT_EQ(ss.spec.service_name, "db");
  EXPECT_EQ(ss.spec.pod_management_policy, "Parallel");
  EXPECT_EQ(ss.status.update_revision, "db-2");
}

TEST(DecodeTest, JobsAndCronJobsOfBothVersions) {
  Job j = DecodeJob(
      R"({"metadata":{"name":"pi"},"spec":{"parallelism":2,"completions":5,"backoffLimit":6,
    "selector":{"matchLabels":{"batch.kubernetes.io/controller-uid":"c"}},"suspend":false,
    "template":{"spec":{"containers":[{"name":"pi","image":"perl"}]}}},
    "status":{"active":2,"succeeded":1,"failed":1,"ready":0,"startTime":"2024-03-01T10:00:00Z",
      "conditions":[{"type":"Failed","status":"True","reason":"BackoffLimitExceeded","message":"Job has reached the specified backoff limit","lastProbeTime":"2024-03-01T10:10:00Z"}]}})");
  EXPECT_EQ(j.spec.parallelism, 2);
  EXPECT_EQ(j.spec.completions, 5);
  EXPECT_EQ(j.spec.suspend, false);
  EXPECT_EQ(j.status.active, 2);
  EXPECT_EQ(j.status.ready, 0);
  EXPECT_FALSE(j.status.completion_time.has_value());
  EXPECT_EQ(j.status.conditions.at(0).last_probe_time.Rfc3339(), "2024-03-01T10:10:00Z");

  // Both versions share one decoder, and api_version keeps the text that was sent, so a caller can
  // still tell them apart.
  for (const char* version : {"batch/v1", "batch/v1beta1"}) {
    SCOPED_TRACE(version);
    std::string text = std::string(R"({"kind":"CronJobList","apiVersion":")") + version +
                       R"(","items":[{"metadata":{"name":"nightly"},
      "spec":{"schedule":"0 3 * * *","suspend":true,"concurrencyPolicy":"Forbid","startingDeadlineSeconds":200,
        "successfulJobsHistoryLimit":3,"jobTemplate":{"spec":{"template":{"spec":{"containers":[{"name":"c","image":"backup:1"}]}}}}},
      "status":{"active":[{"kind":"Job","name":"nightly-1","namespace":"default"}],"lastScheduleTime":"2024-03-01T03:00:00Z"}}]})";
    CronJobList list = DecodeCronJobList(text);
    EXPECT_EQ(list.type_meta.api_version, version);
    const CronJob& c = list.items.at(0);
    EXPECT_EQ(c.spec.schedule, "0 3 * * *");
    EXPECT_EQ(c.spec.suspend, true);
    EXPECT_EQ(c.spec.concurrency_policy, "Forbid");
    EXPECT_EQ(c.spec.starting_deadline_seconds, 200);
    // The path runs through two templates: the CronJob's jobTemplate holds a Job spec, whose own
    // template holds the pod spec.
    EXPECT_EQ(c.spec.job_template.spec.template_.spec.containers.at(0).image, "backup:1");
    ASSERT_EQ(c.status.active.size(), 1u);
    EXPECT_EQ(c.status.active[0].name, "nightly-1");
    EXPECT_EQ(c.status.last_schedule_time->Rfc3339(), "2024-03-01T03:00:00Z");
  }
}

TEST(DecodeTest, ServicesEndpointsConfigAndSecrets) {
  Service s = DecodeService(R"({"metadata":{"name":"web","namespace":"shop"},
    "spec":{"type":"LoadBalancer","clusterIP":"10.96.0.10","clusterIPs":["10.96.0.10"],"selector":{"app":"web"},
      "externalIPs":["1.2.3.4"],"sessionAffinity":"None",
      "ports":[{"name":"http","protocol":"TCP","port":80,"targetPort":"http","nodePort":30080},
               {"protocol":"UDP","port":53,"targetPort":5353}]},
    "status":{"loadBalancer":{"ingress":[{"ip":"5.6.7.8","hostname":"lb.example.com"}]}}})");
  EXPECT_EQ(s.spec.type, "LoadBalancer");
  EXPECT_EQ(s.spec.selector.Get("app"), "web");
  ASSERT_EQ(s.spec.ports.size(), 2u);
  EXPECT_EQ(s.spec.ports[0].node_port, 30080);
  // A target port may be the name of a container port or a number; the first port sends "http",
  // the second 5353, and int_value counts only when is_string is false.
  EXPECT_TRUE(s.spec.ports[0].target_port.is_string);
  EXPECT_EQ(s.spec.ports[1].target_port.int_value, 5353);
  EXPECT_EQ(s.spec.external_ips, (std::vector<std::string>{"1.2.3.4"}));
  EXPECT_EQ(s.status.load_balancer_ingress.at(0).hostname, "lb.example.com");

  Endpoints ep = DecodeEndpoints(R"({"metadata":{"name":"web"},"subsets":[{
    "addresses":[{"ip":"10.244.1.7","nodeName":"node-1","targetRef":{"kind":"Pod","name":"web-0"}}],
    "notReadyAddresses":[{"ip":"10.244.1.8"}],"ports":[{"name":"http","port":80,"protocol":"TCP"}]}]})");
  ASSERT_EQ(ep.subsets.size(), 1u);
  EXPECT_EQ(ep.subsets[0].addresses.at(0).node_name, "node-1");
  EXPECT_EQ(ep.subsets[0].addresses[0].target_ref->name, "web-0");
  EXPECT_FALSE(ep.subsets[0].not_ready_addresses.at(0).node_name.has_value());
  EXPECT_EQ(ep.subsets[0].ports.at(0).port, 80);
  EXPECT_FALSE(ep.subsets[0].ports[0].app_protocol.has_value());

  ConfigMap cm = DecodeConfigMap(
      R"({"metadata":{"name":"cfg"},"data":{"b.conf":"x=1\ny=2","a":""},"binaryData":{"bin":"AAE="},"immutable":true})");
  EXPECT_EQ(cm.data.size(), 2u);
  EXPECT_EQ(cm.data.Get("b.conf"), "x=1\ny=2");
  // Still base64 text: the decoder leaves binaryData, and the data of a Secret below, as sent, so
  // whoever shows or uses the bytes has to decode them.
  EXPECT_EQ(cm.binary_data.Get("bin"), "AAE=");
  EXPECT_EQ(cm.immutable, true);

  Secret sec =
      DecodeSecret(R"({"metadata":{"name":"db"},"type":"Opaque","data":{"password":"czNjcjN0"}})");
  EXPECT_EQ(sec.type, "Opaque");
  EXPECT_EQ(sec.data.Get("password"), "czNjcjN0");
}

TEST(DecodeTest, StorageQuotasLimitsAndCustomResourceDefinitions) {
  PersistentVolume pv = DecodePersistentVolume(R"({"metadata":{"name":"pv1"},
    "spec":{"capacity":{"storage":"10Gi"},"accessModes":["ReadWriteOnce"],"persistentVolumeReclaimPolicy":"Retain",
      "storageClassName":"slow","mountOptions":["hard"],"claimRef":{"namespace":"shop","name":"data"},
      "nfs":{"server":"10.0.0.9","path":"/exports"},"volumeMode":"Filesystem"},
    "status":{"phase":"Bound","reason":"","message":"ok"}})");
  EXPECT_EQ(pv.spec.capacity.Get("storage").String(), "10Gi");
  EXPECT_EQ(pv.spec.claim_ref->namespace_, "shop");
  // The volume source is the spec member that is named after its kind of storage. It is kept as
  // JSON together with its key, here nfs, while members such as capacity and volumeMode are left
  // out. Without a source the text is empty, as the last check on volumes shows.
  EXPECT_EQ(pv.spec.source_json, R"({"nfs":{"server":"10.0.0.9","path":"/exports"}})");
  EXPECT_EQ(pv.status.phase, "Bound");
  EXPECT_EQ(pv.status.message, "ok");
  EXPECT_EQ(DecodePersistentVolume(R"({"spec":{}})").spec.source_json, "");

  PersistentVolumeClaim pvc = DecodePersistentVolumeClaim(R"({"metadata":{"name":"data"},
    "spec":{"accessModes":["ReadWriteOnce"],"resources":{"requests":{"storage":"1Gi"}},"volumeName":"pv1"},
    "status":{"phase":"Bound","capacity":{"storage":"10Gi"}}})");
  EXPECT_EQ(pvc.spec.resources.requests.Get("storage").Value(), 1 << 30);
  // An absent class differs from an empty one in Kubernetes: absent asks for the default class,
  // empty asks for none. The optional keeps them apart.
  EXPECT_FALSE(pvc.spec.storage_class_name.has_value());

  ResourceQuota q = DecodeResourceQuota(R"({"metadata":{"name":"q"},
    "spec":{"hard":{"pods":"10","requests.cpu":"4"},"scopes":["NotTerminating"]},
    "status":{"hard":{"pods":"10","requests.cpu":"4"},"used":{"pods":"3","requests.cpu":"1500m"}}})");
  EXPECT_EQ(q.spec.scopes, (std::vector<std::string>{"NotTerminating"}));
  // 1500m has no whole-number form in CPUs, so the canonical text keeps the m suffix.
  EXPECT_EQ(q.status.used.Get("requests.cpu").String(), "1500m");
  EXPECT_EQ(q.status.hard.size(), 2u);

  LimitRange lr = DecodeLimitRange(R"({"metadata":{"name":"l"},"spec":{"limits":[
    {"type":"Container","max":{"cpu":"2"},"min":{"cpu":"100m"},"default":{"memory":"512Mi"},
     "defaultRequest":{"memory":"256Mi"},"maxLimitRequestRatio":{"cpu":"4"}}]}})");
  ASSERT_EQ(lr.spec.limits.size(), 1u);
  EXPECT_EQ(lr.spec.limits[0].type, "Container");
  EXPECT_EQ(lr.spec.limits[0].min.Get("cpu").String(), "100m");
  EXPECT_EQ(lr.spec.limits[0].default_.Get("memory").String(), "512Mi");
  EXPECT_EQ(lr.spec.limits[0].max_limit_request_ratio.Get("cpu").Value(), 4);

  CustomResourceDefinition crd =
      DecodeCustomResourceDefinition(R"({"kind":"CustomResourceDefinition",
    "apiVersion":"apiextensions.k8s.io/v1","metadata":{"name":"widgets.example.com"},
    "spec":{"group":"example.com","scope":"Namespaced",
      "names":{"plural":"widgets","singular":"widget","kind":"Widget","listKind":"WidgetList","shortNames":["wd"]},
      "versions":[{"name":"v1","served":true,"storage":true,"schema":{"openAPIV3Schema":{"type":"object"}},
        "subresources":{"status":{}},"additionalPrinterColumns":[{"name":"Size","type":"integer","jsonPath":".spec.size"}],
        "selectableFields":[{"jsonPath":".spec.color"}]},
        {"name":"v1beta1","served":true,"storage":false,"deprecated":true}]},
    "status":{"acceptedNames":{"plural":"widgets","kind":"Widget"},"storedVersions":["v1"],
      "conditions":[{"type":"Established","status":"True"}]}})");
  EXPECT_EQ(crd.spec.group, "example.com");
  EXPECT_EQ(crd.spec.names.short_names, (std::vector<std::string>{"wd"}));
  ASSERT_EQ(crd.spec.versions.size(), 2u);
  // The key decides, not its content: "status":{} is an empty object and still turns the flag on,
  // while scale is absent.
  EXPECT_TRUE(crd.spec.versions[0].has_status_subresource);
  EXPECT_FALSE(crd.spec.versions[0].has_scale_subresource);
  EXPECT_EQ(crd.spec.versions[0].additional_printer_columns.at(0).json_path, ".spec.size");
  EXPECT_EQ(crd.spec.versions[0].selectable_fields, (std::vector<std::string>{".spec.color"}));
  EXPECT_TRUE(crd.spec.versions[1].deprecated);
  EXPECT_EQ(crd.status.accepted_names.plural, "widgets");
  EXPECT_EQ(crd.status.stored_versions, (std::vector<std::string>{"v1"}));

  Namespace ns = DecodeNamespace(
      R"({"metadata":{"name":"shop"},"spec":{"finalizers":["kubernetes"]},"status":{"phase":"Terminating"}})");
  EXPECT_EQ(ns.status.phase, "Terminating");
  EXPECT_EQ(ns.spec.finalizers, (std::vector<std::string>{"kubernetes"}));
  // Takes a whole object, here of a custom kind that has no decoder of its own, and returns only
  // its metadata.
  EXPECT_EQ(DecodeObjectMeta(
                R"({"apiVersion":"example.com/v1","kind":"Widget","metadata":{"name":"w1"}})")
                .name,
            "w1");
}

// Gives the text of the exception, or on success a text without the "decode PodList: " prefix, so
// input that is wrongly accepted fails the prefix check. Exceptions not derived from
// std::runtime_error pass through.
std::string DecodeError(std::string_view json) {
  try {
    DecodePodList(json);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(DecodeTest, MalformedInputThrowsNamingTheKind) {
  // The cases are text that ends early, values that break the type of their field, an items that
  // is no array, a document that is no object, text after the end and an unknown escape. Types are
  // not converted: the number 5 is no name, and the string "3" is no generation. A quantity or
  // time with a bad spelling fails the whole list, not just its item.
  const char* cases[] = {
      "",
      "{",
      R"({"items":[{"metadata":{"name":"a"}})",
      R"({"items":[{"metadata":{"name":5}}]})",
      R"({"items":[{"metadata":{"generation":"3"}}]})",
      R"({"items":[{"spec":{"containers":[{"resources":{"requests":{"cpu":"1 core"}}}]}}]})",
      R"({"items":[{"metadata":{"creationTimestamp":"yesterday"}}]})",
      R"({"items":{}})",
      "[]",
      R"({"items":[]} x)",
      R"({"items":[{"metadata":{"name":"a\x"}}]})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    EXPECT_TRUE(DecodeError(c).starts_with("decode PodList: ")) << DecodeError(c);
  }
  // K is no quantity suffix: thousands are written k and multiples of 1024 Ki. The parser's own
  // message follows the prefix.
  EXPECT_EQ(
      DecodeError(R"({"items":[{"spec":{"containers":[{"resources":{"limits":{"cpu":"2K"}}}]}}]})"),
      "decode PodList: unable to parse quantity's suffix");
  EXPECT_THROW(DecodeNode("{\"metadata\":"), std::runtime_error);
  try {
    DecodeSecret("nope");
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_TRUE(std::string(e.what()).starts_with("decode Secret: ")) << e.what();
  }
}

TEST(DecodeTest, NullAndUnknownFieldsAreTolerated) {
  PodList list =
      DecodePodList(R"({"items":null,"metadata":null,"extra":{"deep":[1,2,{"x":null}]}})");
  EXPECT_TRUE(list.items.empty());
  Pod p = DecodePod(
      R"({"metadata":{"name":"a","labels":{"x":"1","x":"2"}},"spec":null,"status":{"containerStatuses":[{"state":{}}]}})");
  EXPECT_EQ(p.metadata.labels.Get("x"), "2");  // a repeated key keeps its last value
  ASSERT_EQ(p.status.container_statuses.size(), 1u);
  const auto& st = p.status.container_statuses[0].state;
  // An empty state object sets none of the three, so code that reads a state has to cope with
  // that.
  EXPECT_FALSE(st.waiting || st.running || st.terminated);
  // A document that is just null gives an empty Pod, unlike empty text or an array, which throw
  // for the PodList above.
  EXPECT_EQ(DecodePod("null").metadata.name, "");
}

}  // namespace
}  // namespace kube

namespace kube {
namespace {

// Lists above 64 KB are cut into items before parsing; the result must not change.
TEST(DecodeTest, LargeListsDecodeItemByItemToTheSameResult) {
  // The annotation holds unbalanced brackets, an escaped quote and an escaped backslash right
  // before the closing quote. A cutter that counted brackets inside strings, or took the escaped
  // quote for the end of the string, would split the item in the wrong place.
  const std::string item =
      R"({"metadata":{"name":"p-NAME","namespace":"ns","labels":{"a":"b"},
      "annotations":{"tricky":"braces }]{[ and a quote \" and a backslash \\"}},
      "spec":{"containers":[{"name":"c","image":"i","resources":{"requests":{"cpu":"100m"}}}]},
      "status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}]}})";
  std::string list =
      R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"9"},"items":[)";
  const int kCount = 400;
  for (int i = 0; i < kCount; ++i) {
    std::string one = item;
    one.replace(one.find("NAME"), 4, std::to_string(i));
    list += (i ? ",\n " : "") + one;
  }
  // Members after the items must be read too, and here a bracket in a string tries the cutter once
  // more.
  list += "],\"extra\":[1,{\"x\":\"]\"}]}";
  // Guards the test itself: with a smaller item or count the list could fall to 64 KB or less and
  // take the other path, and the checks below would pass without testing the cutting. At 400 items
  // each has to average over 163 bytes.
  ASSERT_GT(list.size(), 64u * 1024);
  PodList decoded = DecodePodList(list);
  EXPECT_EQ(decoded.type_meta.kind, "PodList");
  EXPECT_EQ(decoded.metadata.resource_version, "9");
  ASSERT_EQ(decoded.items.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(decoded.items[0].metadata.name, "p-0");
  EXPECT_EQ(decoded.items[kCount - 1].metadata.name, "p-" + std::to_string(kCount - 1));
  EXPECT_EQ(decoded.items[7].metadata.annotations.Get("tricky"),
            "braces }]{[ and a quote \" and a backslash \\");
  EXPECT_EQ(decoded.items[7].spec.containers.at(0).resources.requests.Get("cpu").MilliValue(), 100);

  // The same list arriving in pieces of any size, and shapes the cutter must read as the
  // whole-document parser does (a repeated "items" keeps the last; null items are none).
  auto streamed = [](const std::string& text, size_t piece) {
    // A ListDecoder is fed with Write in document order and closed with one Finish, which returns
    // the list. The name given here is the kind in its error texts. A decoding error may come from
    // either call, so the broken lists below run the whole lambda inside one try.
    ListDecoder<Pod> decoder("PodList");
    for (size_t at = 0; at < text.size(); at += piece) {
      decoder.Write(std::string_view(text).substr(at, piece));
    }
    return decoder.Finish();
  };
  const std::string items_start = "\"items\":[";
  // Puts a one-item list before the real one; the later items replaces it, so the result has 400
  // items, not 401 or 1.
  const std::string twice = std::string(list).insert(
      list.find(items_start), "\"items\":[{\"metadata\":{\"name\":\"gone\"}}],");
  // Goes in before the closing brace, so the null comes after 400 items already read and must
  // discard them.
  const std::string null_last = std::string(list).insert(list.size() - 1, ",\"items\":null");
  for (const std::string& text : {list, twice, null_last}) {
    const PodList whole = DecodePodList(std::string_view(text));
    // One byte at a time splits keys, escapes and numbers across writes; 7 shifts the cuts through
    // the items; text.size() is a single write.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}, text.size()}) {
      SCOPED_TRACE(piece);
      PodList got = streamed(text, piece);
      EXPECT_EQ(got.metadata.resource_version, "9");
      ASSERT_EQ(got.items.size(), whole.items.size());
      for (size_t i = 0; i < got.items.size(); i += 97) {
        EXPECT_EQ(got.items[i].metadata.name, whole.items[i].metadata.name);
        EXPECT_EQ(got.items[i].metadata.annotations.Get("tricky"),
                  whole.items[i].metadata.annotations.Get("tricky"));
      }
    }
  }
  // The loop compares the two ways of decoding with each other; these two lines fix the counts, so
  // a shared mistake would show as well.
  EXPECT_EQ(streamed(twice, 4096).items.size(), static_cast<size_t>(kCount));
  EXPECT_TRUE(streamed(null_last, 4096).items.empty());

  // Broken large lists fail naming the kind, whole or in pieces.
  for (std::string broken : {list.substr(0, list.size() / 2), list + "x",
                             std::string(list).replace(list.find("\"Running\""), 9, "Running"),
                             std::string(list).replace(list.find("},\n {"), 2, "} {")}) {
    // The four texts are cut in the middle, followed by a stray x, robbed of the quotes around
    // Running, and given a stray brace in place of the comma between the first two items. Each is
    // tried in 4096-byte pieces and in a single write, and the error must read the same way.
    for (size_t piece : {size_t{4096}, broken.size()}) {
      try {
        streamed(broken, piece);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("decode PodList: ")) << e.what();
      }
    }
    try {
      DecodePodList(broken);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("decode PodList: ")) << e.what();
    }
  }
}

}  // namespace
}  // namespace kube

namespace kube {
namespace {

// A view record over the leaf types of the typed objects.
struct LeafView {
  Time time;
  std::optional<Time> since;
  Quantity quantity;
  IntOrString port;
  std::optional<IntOrString> max_surge;
};

// The json functions find this by argument-dependent lookup through the Tag, so it has to stay in
// the namespace of LeafView. Fields are written in the order listed, which the expected texts
// below rely on.
constexpr auto JsonFields(json::Tag<LeafView>) {
  using T = LeafView;
  return json::Fields{
      json::Field("time", &T::time),
      json::Field("since", &T::since),
      json::Field("quantity", &T::quantity),
      json::Field("port", &T::port),
      json::Field("maxSurge", &T::max_surge, json::kOmitEmpty),
  };
}

// Times are written in UTC to the second and null when zero, quantities as their canonical
// text, int-or-string values as a number or a string; each reads back the same.
TEST(LeafCodecTest, TimesQuantitiesAndIntOrStringAsKubernetesWritesThem) {
  IntOrString name;
  name.is_string = true;
  name.str_value = "http";
  IntOrString number;
  number.int_value = 8080;
  // The default view gives null, null, "0" and 0, and no maxSurge. In the second, the +02:00
  // offset and the half second go, a since that holds the zero time is null like an unset one, and
  // 1.5Gi becomes 1.5 * 1024 = 1536Mi. In the third, Unix 0 is 1970 and not the zero time, so it
  // is written out, and 86400 seconds later is the next day.
  struct Case {
    LeafView view;
    std::string json;
  } cases[] = {
      {{}, R"({"time":null,"since":null,"quantity":"0","port":0})"},
      {{Time::Parse("2024-03-01T12:00:00.5+02:00"), Time(), Quantity::Parse("1.5Gi"), name, number},
       R"({"time":"2024-03-01T10:00:00Z","since":null,"quantity":"1536Mi","port":"http",)"
       R"("maxSurge":8080})"},
      {{Time::FromUnix(0), Time::FromUnix(86400), Quantity::Parse("100m"), number, name},
       R"({"time":"1970-01-01T00:00:00Z","since":"1970-01-02T00:00:00Z","quantity":"100m",)"
       R"("port":8080,"maxSurge":"http"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json::Marshal(c.view), c.json);
    // Compares text with text: the half second and the difference between a zero and an unset
    // since are gone after writing, so the structs need not be equal.
    EXPECT_EQ(json::Marshal(json::Unmarshal<LeafView>(c.json)), c.json);
  }
}

}  // namespace
}  // namespace kube
