// The deployment views of the demo cluster agree with what the real kubectl shows: the same
// deployments, each with the pods it owns through its replica sets (phases counted the
// same) and the events about it, computed here from kubectl's JSON.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>

#include "support/view_fixture.h"

namespace {

using testing_support::HttpClient;
using testing_support::KubesimProcess;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

using NameSet = std::set<std::string>;

// Computes from kubectl's JSON what the deployment routes should show, then compares the server's
// answers with it. The raw lists of deployments, replica sets, pods and events are fetched once
// and joined here by owner UID and by name, independently of the server's own code. Names are
// compared as sets, so the order of a list does not matter. A second test holds the showcase pods
// to a fixed table of display statuses.
class DemoViews : public testing_support::ViewTest {
 protected:
  static void SetUpTestSuite() { Start({}); }

  // The items of `kubectl get <resource> -A -o json`.
  static json::Value::Array KubectlItems(const std::string& resource) {
    testing_support::CommandResult r = kubesim_->Kubectl({"get", resource, "-A", "-o", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::Parse(r.out).Find("items")->as_array();
  }

  // The UID in the object's controlling owner reference, "" when none.
  static std::string ControllerUid(const json::Value& object) {
    const json::Value* refs = object.Find("metadata")->Find("ownerReferences");
    if (!refs) return "";
    for (const json::Value& ref : refs->as_array()) {
      const json::Value* controller = ref.Find("controller");
      // Only the controlling owner counts; a reference that merely names another owner is skipped.
      if (controller && controller->as_bool()) return ref.GetString("uid");
    }
    return "";
  }
  static std::string Meta(const json::Value& object, const char* key) {
    return object.Find("metadata")->GetString(key);
  }
  static NameSet ItemNames(const json::Value& data, const char* items) {
    NameSet out;
    for (const json::Value& item : data.Find(items)->as_array()) {
      out.insert(item.Find("objectMeta")->GetString("name"));
    }
    return out;
  }
};

TEST_F(DemoViews, DeploymentsTheirPodsAndEventsAgreeWithKubectl) {
  const json::Value::Array deployments = KubectlItems("deployments");
  const json::Value::Array replica_sets = KubectlItems("replicasets");
  const json::Value::Array pods = KubectlItems("pods");
  const json::Value::Array events = KubectlItems("events");
  // Without this an empty cluster would pass, as the loops below would have nothing to compare.
  ASSERT_FALSE(deployments.empty());

  HttpClient client = server_->AdminClient();
  json::Value list = client.Get("/v1/deployment").Json();
  ASSERT_EQ(list.Find("code")->as_int(), 200) << list.Dump();
  // The pointers lead into list, which must stay alive and unchanged until the last lookup at the
  // end of the loop below.
  std::map<std::string, const json::Value*> listed;  // "ns/name" -> the view's summary
  for (const json::Value& d : list.Find("data")->Find("deployments")->as_array()) {
    const json::Value& m = *d.Find("objectMeta");
    // The namespace is part of the key because deployments in different namespaces may share a
    // name.
    listed[m.GetString("namespace") + "/" + m.GetString("name")] = &d;
  }
  NameSet expected_deployments;
  for (const json::Value& d : deployments) {
    expected_deployments.insert(Meta(d, "namespace") + "/" + Meta(d, "name"));
  }
  NameSet listed_names;
  for (const auto& [key, d] : listed) listed_names.insert(key);
  EXPECT_EQ(listed_names, expected_deployments);

  for (const json::Value& d : deployments) {
    const std::string ns = Meta(d, "namespace");
    const std::string name = Meta(d, "name");
    SCOPED_TRACE(ns + "/" + name);
    // A deployment does not own its pods directly. The first pass collects the UIDs of the replica
    // sets it controls, and the second takes the pods whose controller is one of those. A pod
    // without a controller yields "", which is no replica set's UID, and is left out.
    NameSet owned_replica_sets;
    for (const json::Value& rs : replica_sets) {
      if (Meta(rs, "namespace") == ns && ControllerUid(rs) == Meta(d, "uid")) {
        owned_replica_sets.insert(Meta(rs, "uid"));
      }
    }
    NameSet expected_pods;
    std::map<std::string, int64_t> phases;
    for (const json::Value& pod : pods) {
      if (Meta(pod, "namespace") == ns && owned_replica_sets.contains(ControllerUid(pod))) {
        expected_pods.insert(Meta(pod, "name"));
        ++phases[pod.Find("status")->GetString("phase")];
      }
    }
    NameSet expected_events;
    for (const json::Value& e : events) {
      // Events are matched by namespace and by the name of the object they are about; its kind is
      // not compared.
      if (Meta(e, "namespace") == ns && e.Find("involvedObject")->GetString("name") == name) {
        expected_events.insert(Meta(e, "name"));
      }
    }

    json::Value pod_view = client.Get("/v1/deployment/" + ns + "/" + name + "/pod").Json();
    ASSERT_EQ(pod_view.Find("code")->as_int(), 200) << pod_view.Dump();
    EXPECT_EQ(ItemNames(*pod_view.Find("data"), "pods"), expected_pods);

    json::Value event_view = client.Get("/v1/deployment/" + ns + "/" + name + "/event").Json();
    ASSERT_EQ(event_view.Find("code")->as_int(), 200) << event_view.Dump();
    EXPECT_EQ(ItemNames(*event_view.Find("data"), "events"), expected_events);

    // An ASSERT, because operator[] on a missing key would insert a null pointer that the next
    // line then follows.
    ASSERT_TRUE(listed.contains(ns + "/" + name));
    const json::Value& counters = *listed[ns + "/" + name]->Find("pods");
    for (const char* phase : {"Running", "Pending", "Failed", "Succeeded"}) {
      std::string key(phase);
      // The view's keys are the phase names with a small first letter: "Running" becomes
      // "running". A phase that no pod is in reads as 0 from the map.
      key[0] = static_cast<char>(key[0] - 'A' + 'a');
      EXPECT_EQ(counters.Find(key)->as_int(), phases[phase]) << phase;
    }
  }
}

// The demo deployment "showcase" keeps one pod for each way a pod's status is shown, so
// that a person running the demo sees them all.
TEST_F(DemoViews, ShowcasePodsShowEveryDisplayStatus) {
  // Keyed by the end of the pod's name, with the status text exactly as shown, including the space
  // in "Init: 1/3" and its absence in "Init:Error".
  const std::map<std::string, std::string> expected = {
      {"init-running", "Init: 1/3"},
      {"init-crash", "Init: CrashLoopBackOff"},
      {"init-signal", "Init: Signal 9"},
      {"init-error", "Init:Error"},
      {"image-pull", "ImagePullBackOff"},
      {"exit-code", "ExitCode: 137"},
      {"sidecar-ready", "Running"},
      {"sidecar-notready", "NotReady"},
      {"terminating", "Terminating"},
      {"node-lost", "Unknown"},
      {"no-phase", "Unknown"},
  };
  HttpClient client = server_->AdminClient();
  json::Value view = client.Get("/v1/deployment/demo/showcase/pod").Json();
  ASSERT_EQ(view.Find("code")->as_int(), 200) << view.Dump();
  std::map<std::string, std::string> shown;
  for (const json::Value& pod : view.Find("data")->Find("pods")->as_array()) {
    std::string name = pod.Find("objectMeta")->GetString("name");
    // Cuts the 20 characters of the replica set's prefix, so showcase-5c9d8b7f6a-init-crash
    // becomes init-crash. A name shorter than the prefix would make substr throw.
    shown[name.substr(std::string("showcase-5c9d8b7f6a-").size())] = pod.GetString("status");
  }
  // Comparing whole maps also fails on a pod that is missing or one that the table does not know,
  // so a new showcase pod needs a row above.
  EXPECT_EQ(shown, expected);
}

}  // namespace
