// The namespace, daemon set and stateful set views of the demo cluster agree with what the
// real kubectl shows: the same objects, each with the pods it controls (phases counted the
// same), a daemon set's pods as its selector and controller reference give them, the
// services selecting it, and each namespace's quotas and limit ranges.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/view_fixture.h"

namespace {

using testing_support::HttpClient;
using testing_support::KubesimProcess;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

using NameSet = std::set<std::string>;

// Checks the views of the demo cluster against kubectl, so the expected values are computed at run
// time and not written out. Each test reads the raw objects through KubectlItems, derives what the
// view should show, then fetches the view through Get and compares the two. Pods are tied to their
// owner by the uid of the controller reference. Comparisons use sets and maps, so the order in
// which either side lists its objects does not matter. The server and the simulated cluster are
// started once and shared by the tests, which only read from them.
class DemoSets : public testing_support::ViewTest {
 protected:
  static void SetUpTestSuite() { Start({}); }

  // Wraps the arguments between "get" and the output flags: {"pods", "-A"} runs "get pods -A -o
  // json". The array is returned by value because the parsed document is a temporary that ends
  // with the return statement.
  static json::Value::Array KubectlItems(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"get"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"-o", "json"});
    testing_support::CommandResult r = kubesim_->Kubectl(all);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::Parse(r.out).Find("items")->as_array();
  }
  static std::string Meta(const json::Value& object, const char* key) {
    return object.Find("metadata")->GetString(key);
  }
  // Returns the uid of the reference marked as controller, or an empty string when there is none.
  // Uids are compared instead of names because objects of different kinds or namespaces may share
  // a name.
  static std::string ControllerUid(const json::Value& object) {
    const json::Value* refs = object.Find("metadata")->Find("ownerReferences");
    if (!refs) return "";
    for (const json::Value& ref : refs->as_array()) {
      // The controller field is optional, and a reference without it is a plain owner that does
      // not count.
      const json::Value* controller = ref.Find("controller");
      if (controller && controller->as_bool()) return ref.GetString("uid");
    }
    return "";
  }
  static NameSet ItemNames(const json::Value& data, const char* items) {
    NameSet out;
    for (const json::Value& item : data.Find(items)->as_array()) {
      out.insert(item.Find("objectMeta")->GetString("name"));
    }
    return out;
  }
  // The reference points into r, so r must outlive it. Passing a temporary from Get is fine within
  // one expression, but a result kept longer has to be copied.
  static const json::Value& Data(const json::Value& r) { return *r.Find("data"); }
  static json::Value Get(const std::string& path) {
    HttpClient client = server_->AdminClient();
    json::Value r = client.Get(path).Json();
    // This is the code inside the JSON body, which the views set themselves, not the HTTP status.
    EXPECT_EQ(r.Find("code")->as_int(), 200) << path << r.Dump();
    return r;
  }
  // The view's summaries by "namespace/name".
  static std::map<std::string, json::Value> ByKey(const json::Value& data, const char* items) {
    std::map<std::string, json::Value> out;
    for (const json::Value& item : data.Find(items)->as_array()) {
      const json::Value& m = *item.Find("objectMeta");
      out[m.GetString("namespace") + "/" + m.GetString("name")] = item;
    }
    return out;
  }
  // Compares the four phase counters of a podInfo with the counted phases. A phase that no pod is
  // in has no entry in the map and is expected as 0.
  static void ExpectPhases(const json::Value& info, const std::map<std::string, int64_t>& phases) {
    for (const auto& [phase, key] :
         std::map<std::string, std::string>{{"Running", "running"},
                                            {"Pending", "pending"},
                                            {"Failed", "failed"},
                                            {"Succeeded", "succeeded"}}) {
      auto it = phases.find(phase);
      EXPECT_EQ(info.Find(key)->as_int(), it == phases.end() ? 0 : it->second) << phase;
    }
  }
};

TEST_F(DemoSets, DaemonSetsTheirPodsAndServicesAgreeWithKubectl) {
  const json::Value::Array daemon_sets = KubectlItems({"daemonsets", "-A"});
  const json::Value::Array pods = KubectlItems({"pods", "-A"});
  const json::Value::Array services = KubectlItems({"services", "-A"});
  // Without this an empty cluster would skip the loop and pass without comparing anything.
  ASSERT_FALSE(daemon_sets.empty());
  std::map<std::string, json::Value> listed = ByKey(Data(Get("/v1/daemonset")), "daemonSets");
  // Equal sizes, together with the lookup of each key in the loop, mean that the view lists no
  // extra daemon set.
  ASSERT_EQ(listed.size(), daemon_sets.size());

  for (const json::Value& ds : daemon_sets) {
    const std::string ns = Meta(ds, "namespace"), name = Meta(ds, "name");
    SCOPED_TRACE(ns + "/" + name);
    // This must stop the test, since operator[] on the map below would insert an empty value for a
    // missing key.
    ASSERT_TRUE(listed.contains(ns + "/" + name));
    std::map<std::string, int64_t> phases;
    for (const json::Value& pod : pods) {
      if (ControllerUid(pod) == Meta(ds, "uid")) ++phases[pod.Find("status")->GetString("phase")];
    }
    ExpectPhases(*listed[ns + "/" + name].Find("podInfo"), phases);

    // The pod view: what the selector selects, less what the daemon set does not control.
    std::string selector;
    // Builds kubectl's label selector from the pairs, joined by commas: app=agent and tier=node
    // become "app=agent,tier=node".
    for (const auto& [key, value] :
         ds.Find("spec")->Find("selector")->Find("matchLabels")->as_object()) {
      selector += (selector.empty() ? "" : ",") + key + "=" + value.as_string();
    }
    NameSet expected_pods;
    // The label query may also return pods that merely carry the same labels, so the controller
    // uid is checked as well.
    for (const json::Value& pod : KubectlItems({"pods", "-n", ns, "-l", selector})) {
      if (ControllerUid(pod) == Meta(ds, "uid")) expected_pods.insert(Meta(pod, "name"));
    }
    EXPECT_EQ(ItemNames(Data(Get("/v1/daemonset/" + ns + "/" + name + "/pod")), "pods"),
              expected_pods);

    NameSet expected_services;
    const json::Value& labels = *ds.Find("spec")->Find("selector")->Find("matchLabels");
    for (const json::Value& svc : services) {
      const json::Value* sel = svc.Find("spec")->Find("selector");
      // A service with no selector, or an empty one, selects nothing. It has to be skipped here,
      // because with no pairs to test the loop below would leave all at true.
      if (Meta(svc, "namespace") != ns || !sel || sel->as_object().empty()) continue;
      bool all = true;
      // Each pair of the service's selector must be among the daemon set's labels, but not the
      // reverse: a selector of app=agent matches labels app=agent, tier=node, while a selector
      // with both pairs does not match app=agent alone.
      for (const auto& [key, value] : sel->as_object()) {
        const json::Value* have = labels.Find(key);
        all = all && have && have->as_string() == value.as_string();
      }
      if (all) expected_services.insert(Meta(svc, "name"));
    }
    // Demands at least one selecting service per daemon set, so that the comparison below is not
    // between two empty sets.
    EXPECT_FALSE(expected_services.empty());
    EXPECT_EQ(ItemNames(Data(Get("/v1/daemonset/" + ns + "/" + name + "/service")), "services"),
              expected_services);
  }
}

TEST_F(DemoSets, StatefulSetsAndTheirPodsAgreeWithKubectl) {
  const json::Value::Array stateful_sets = KubectlItems({"statefulsets", "-A"});
  const json::Value::Array pods = KubectlItems({"pods", "-A"});
  ASSERT_FALSE(stateful_sets.empty());
  std::map<std::string, json::Value> listed = ByKey(Data(Get("/v1/statefulset")), "statefulSets");
  ASSERT_EQ(listed.size(), stateful_sets.size());
  for (const json::Value& ss : stateful_sets) {
    const std::string ns = Meta(ss, "namespace"), name = Meta(ss, "name");
    SCOPED_TRACE(ns + "/" + name);
    // Names and phases are gathered in one pass, by controller uid alone, without the label query
    // used for daemon sets.
    NameSet owned;
    std::map<std::string, int64_t> phases;
    for (const json::Value& pod : pods) {
      if (ControllerUid(pod) == Meta(ss, "uid")) {
        owned.insert(Meta(pod, "name"));
        ++phases[pod.Find("status")->GetString("phase")];
      }
    }
    EXPECT_FALSE(owned.empty());
    ASSERT_TRUE(listed.contains(ns + "/" + name));
    ExpectPhases(*listed[ns + "/" + name].Find("podInfo"), phases);
    json::Value detail = Get("/v1/statefulset/" + ns + "/" + name);
    // The detail must give the same counts as the list entry.
    ExpectPhases(*Data(detail).Find("podInfo"), phases);
    EXPECT_EQ(ItemNames(Data(Get("/v1/statefulset/" + ns + "/" + name + "/pod")), "pods"), owned);
  }
}

TEST_F(DemoSets, EveryNamespaceWithItsQuotasAndLimitRangesAgreesWithKubectl) {
  const json::Value::Array namespaces = KubectlItems({"namespaces"});
  json::Value list = Get("/v1/namespace");
  NameSet expected;
  for (const json::Value& ns : namespaces) expected.insert(Meta(ns, "name"));
  EXPECT_EQ(ItemNames(Data(list), "namespaces"), expected);

  for (const json::Value& ns : namespaces) {
    const std::string name = Meta(ns, "name");
    SCOPED_TRACE(name);
    // Copied into a value, not bound to a reference, because the answer from Get is destroyed at
    // the end of this statement.
    const json::Value d = Data(Get("/v1/namespace/" + name));
    EXPECT_EQ(d.GetString("phase"), ns.Find("status")->GetString("phase"));

    std::map<std::string, std::set<std::string>> hard;  // quota -> resources of status.hard
    for (const json::Value& q : KubectlItems({"resourcequotas", "-n", name})) {
      for (const auto& [resource, v] : q.Find("status")->Find("hard")->as_object()) {
        hard[Meta(q, "name")].insert(resource);
      }
    }
    std::map<std::string, std::set<std::string>> shown;
    for (const json::Value& q : d.Find("resourceQuotaList")->Find("items")->as_array()) {
      for (const auto& [resource, v] : q.Find("statusList")->as_object()) {
        shown[q.Find("objectMeta")->GetString("name")].insert(resource);
      }
    }
    // Compares quota names and resource names together; the amounts are not part of this check.
    EXPECT_EQ(shown, hard);

    // One item per limit type and resource named in any of the entry's maps.
    std::set<std::string> limits;
    for (const json::Value& lr : KubectlItems({"limitranges", "-n", name})) {
      for (const json::Value& entry : lr.Find("spec")->Find("limits")->as_array()) {
        // A resource named in several maps of an entry counts once: type Container with cpu in
        // "default" and cpu and memory in "max" gives Container/cpu and Container/memory.
        for (const char* map :
             {"min", "max", "default", "defaultRequest", "maxLimitRequestRatio"}) {
          // Any of the maps may be absent from an entry.
          if (const json::Value* m = entry.Find(map)) {
            for (const auto& [resource, v] : m->as_object()) {
              limits.insert(entry.GetString("type") + "/" + resource);
            }
          }
        }
      }
    }
    std::set<std::string> items;
    for (const json::Value& item : d.Find("resourceLimits")->as_array()) {
      items.insert(item.GetString("resourceType") + "/" + item.GetString("resourceName"));
    }
    EXPECT_EQ(items, limits);
  }
}

}  // namespace
