// The stateful set views over HTTP against kubesim: the list and its counts (compared with
// what kubectl shows), one stateful set, its pods (by controller reference), its events
// and the failures.
#include <map>
#include <string>
#include <vector>

#include "integration/views/sets_fixture.h"

namespace {

using sets_views::ListedNames;

// Tests the stateful set routes in two ways: the list is compared with kubectl's output for the
// same cluster, and the remaining tests use values written out for the fixture objects db in ns1
// and cache in ns2. Pods count towards a stateful set when their controller reference carries its
// uid. The last test injects API server faults and checks which of them fail a view and which are
// reported inside a successful answer.
class StatefulSetViews : public sets_views::SetsViews {
 protected:
  // Gives the uid of the owner marked as controller, or an empty string for a pod that has none,
  // which then matches no stateful set.
  static std::string ControllerUid(const json::Value& object) {
    const json::Value* refs = object.Find("metadata")->Find("ownerReferences");
    if (!refs) return "";
    for (const json::Value& ref : refs->as_array()) {
      const json::Value* controller = ref.Find("controller");
      if (controller && controller->as_bool()) return ref.GetString("uid");
    }
    return "";
  }
};

TEST_F(StatefulSetViews, ListCountsThePodsEachControlsAsKubectlShowsThem) {
  ASSERT_EQ(Code(Get("/v1/statefulset")), 200);
  const json::Value::Array stateful_sets = KubectlItems("statefulsets");
  const json::Value::Array pods = KubectlItems("pods");
  json::Value r = Get("/v1/statefulset");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  const json::Value::Array& shown = Data(r).Find("statefulSets")->as_array();
  // Both arrays are indexed with the same i below, so a difference in length has to end the test
  // here.
  ASSERT_EQ(shown.size(), stateful_sets.size());
  EXPECT_EQ(Total(Data(r)), static_cast<int64_t>(stateful_sets.size()));
  // Entries are paired by position, which requires the view's default order to be the order
  // kubectl lists them in.
  for (size_t i = 0; i < stateful_sets.size(); ++i) {
    const json::Value& ss = stateful_sets[i];
    const json::Value& view = shown[i];
    SCOPED_TRACE(ss.Find("metadata")->GetString("name"));
    EXPECT_EQ(view.Find("objectMeta")->GetString("namespace"),
              ss.Find("metadata")->GetString("namespace"));
    std::map<std::string, int64_t> phases;
    std::vector<std::string> owned;
    for (const json::Value& pod : pods) {
      if (ControllerUid(pod) == ss.Find("metadata")->GetString("uid")) {
        ++phases[pod.Find("status")->GetString("phase")];
        owned.push_back(pod.Find("metadata")->GetString("name"));
      }
    }
    const json::Value& info = *view.Find("podInfo");
    // The current count comes from the stateful set's own status, whereas running and pending are
    // counted from the pods.
    EXPECT_EQ(info.Find("current")->as_int(), ss.Find("status")->Find("replicas")->as_int());
    const json::Value* replicas = ss.Find("spec")->Find("replicas");
    // When the spec leaves replicas out, the view must leave desired out too, instead of showing 0
    // or a default.
    if (replicas) {
      EXPECT_EQ(info.Find("desired")->as_int(), replicas->as_int());
    } else {
      EXPECT_EQ(info.Find("desired"), nullptr);
    }
    // operator[] adds a missing phase with the value 0, so a stateful set with no running pods is
    // expected to show 0.
    EXPECT_EQ(info.Find("running")->as_int(), phases["Running"]);
    EXPECT_EQ(info.Find("pending")->as_int(), phases["Pending"]);
    EXPECT_EQ(view.Find("typeMeta")->Dump(), R"({"kind":"statefulset","scalable":true})");

    // The pod view shows the same pods.
    const std::string ns = ss.Find("metadata")->GetString("namespace");
    json::Value pod_view =
        Get("/v1/statefulset/" + ns + "/" + ss.Find("metadata")->GetString("name") + "/pod");
    ASSERT_EQ(Code(pod_view), 200) << pod_view.Dump();
    // Both sides are vectors, so the pods must also come in kubectl's order.
    EXPECT_EQ(ListedNames(Data(pod_view).Find("pods")), owned);
  }
}

TEST_F(StatefulSetViews, ListIsSelectedByNamespaceAndQueryWhileStatusCountsEveryStatefulSet) {
  struct Case {
    const char* path;
    std::vector<std::string> names;
    int64_t total;
    std::vector<int64_t> status;  // running, pending, failed
  };
  // Status follows the namespace but ignores filter and page. With the filter on db the total
  // drops to 1, yet status stays 0, 1, 1 because cache is still counted as pending. Restricting to
  // ns2 leaves 0, 1, 0. A page past the end, such as page 3 with one item each, is an empty list
  // with the total still 2, not an error.
  const Case cases[] = {
      // db has a pod with a warning, cache a pending pod.
      {"/v1/statefulset", {"db", "cache"}, 2, {0, 1, 1}},
      {"/v1/statefulset/ns2", {"cache"}, 1, {0, 1, 0}},
      {"/v1/statefulset/nowhere", {}, 0, {0, 0, 0}},
      {"/v1/statefulset?sortBy=d,creationTimestamp", {"cache", "db"}, 2, {0, 1, 1}},
      {"/v1/statefulset?filterBy=name,db&itemsPerPage=1&page=1", {"db"}, 1, {0, 1, 1}},
      {"/v1/statefulset?itemsPerPage=1&page=3", {}, 2, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    const json::Value& d = Data(r);
    EXPECT_EQ(ListedNames(d.Find("statefulSets")), c.names) << c.path;
    EXPECT_EQ(Total(d), c.total) << c.path;
    const json::Value& status = *d.Find("status");
    EXPECT_EQ(
        (std::vector<int64_t>{status.Find("running")->as_int(), status.Find("pending")->as_int(),
                              status.Find("failed")->as_int()}),
        c.status)
        << c.path;
    EXPECT_EQ(d.Find("cumulativeMetrics")->Dump(), "[]") << c.path;
  }
}

TEST_F(StatefulSetViews, DetailCountsItsPodsButShowsNoWarningsWhichTheListShows) {
  ASSERT_EQ(Code(Get("/v1/statefulset/ns1/db")), 200);
  json::Value detail = Get("/v1/statefulset/ns1/db");
  ASSERT_EQ(Code(detail), 200) << detail.Dump();
  EXPECT_EQ(Data(detail).Find("podInfo")->Find("running")->as_int(), 2);  // not db-stray
  // The key is present with an empty array, although the same stateful set has a warning in the
  // list fetched next.
  EXPECT_EQ(Data(detail).Find("podInfo")->Find("warnings")->Dump(), "[]");
  json::Value list = Get("/v1/statefulset/ns1");
  const json::Value& warnings =
      *Data(list).Find("statefulSets")->as_array()[0].Find("podInfo")->Find("warnings");
  ASSERT_EQ(warnings.as_array().size(), 1u) << warnings.Dump();
  EXPECT_EQ(warnings.as_array()[0].GetString("reason"), "Unhealthy");

  json::Value cache = Get("/v1/statefulset/ns2/cache");
  ASSERT_EQ(Code(cache), 200) << cache.Dump();
  // The spec of cache sets no replicas, so the detail omits desired just as the list does.
  EXPECT_EQ(Data(cache).Find("podInfo")->Find("desired"), nullptr);
  EXPECT_EQ(Data(cache).Find("initContainerImages")->Dump(), R"(["busybox:1.36"])");
}

TEST_F(StatefulSetViews, PodsAndEventsOfTheStatefulSet) {
  json::Value pods = Get("/v1/statefulset/ns1/db/pod?sortBy=d,name");
  ASSERT_EQ(Code(pods), 200) << pods.Dump();
  // Descending name order puts db-1 first, which makes it the pod whose single warning is checked
  // on the next line.
  EXPECT_EQ(ListedNames(Data(pods).Find("pods")), (std::vector<std::string>{"db-1", "db-0"}));
  EXPECT_EQ(Data(pods).Find("pods")->as_array()[0].Find("warnings")->as_array().size(), 1u);
  json::Value events = Get("/v1/statefulset/ns1/db/event");
  ASSERT_EQ(Code(events), 200) << events.Dump();
  EXPECT_EQ(ListedNames(Data(events).Find("events")), (std::vector<std::string>{"db.1"}));
}

TEST_F(StatefulSetViews, FailuresAnswerTheirTextAndRefusedPodsAreCarriedInTheDetail) {
  const std::string missing = "statefulsets.apps \"nope\" not found";
  // The pod route reports the missing stateful set itself, not an empty pod list.
  for (const char* path : {"/v1/statefulset/ns1/nope", "/v1/statefulset/ns1/nope/pod"}) {
    ExpectError(Get(path), missing);
  }
  // A refused pod fetch does not fail the detail; it is added to errors and the counts go on
  // without pods.
  SetFaults("GET /api/v1/namespaces/ns1/pods 403 Forbidden pods is forbidden\n");
  json::Value detail = Get("/v1/statefulset/ns1/db");
  ASSERT_EQ(Code(detail), 200) << detail.Dump();
  const json::Value& info = *Data(detail).Find("podInfo");
  // Still 2, because this number is taken from the status of the stateful set, while running falls
  // to 0 when there are no pods to count.
  EXPECT_EQ(info.Find("current")->as_int(), 2);
  EXPECT_EQ(info.Find("running")->as_int(), 0);
  ASSERT_EQ(Data(detail).Find("errors")->as_array().size(), 1u);
  // The pod view fails on a failed pod fetch, whatever its code.
  ExpectError(Get("/v1/statefulset/ns1/db/pod"), "pods is forbidden");

  // The path has no namespace, so it is the call behind the list over all namespaces that fails.
  SetFaults("GET /apis/apps/v1/statefulsets 500 InternalError etcd is unavailable\n");
  ExpectError(Get("/v1/statefulset"), "etcd is unavailable");
  // The same pod fetch as above, now with 500: the detail tolerates a refusal but not a server
  // error.
  SetFaults("GET /api/v1/namespaces/ns1/pods 500 InternalError etcd is unavailable\n");
  ExpectError(Get("/v1/statefulset/ns1/db"), "etcd is unavailable");
}

}  // namespace
