// The daemon set views over HTTP against kubesim: the list and its counts (compared with
// what kubectl shows), one daemon set, its pods (by its selector and its controller
// reference), its events, the services that select it, and the failures.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "integration/views/sets_fixture.h"

namespace {

using sets_views::ListedNames;

// Checks the daemon set routes in two ways: against values computed from kubectl's JSON for the
// same cluster, and against fixed names and counts of the fixture cluster. ControllerUid links the
// two sides, since a pod belongs to a daemon set by the UID in its controlling owner reference and
// not by its labels. The inherited fixture supplies the requests, the kubectl calls and the fault
// rules. Faults come last, in the test of failures, where a new SetFaults call takes the place of
// the one before.
class DaemonSetViews : public sets_views::SetsViews {
 protected:
  // The UID in the object's controlling owner reference, "" when none.
  static std::string ControllerUid(const json::Value& object) {
    const json::Value* refs = object.Find("metadata")->Find("ownerReferences");
    if (!refs) return "";
    for (const json::Value& ref : refs->as_array()) {
      // An object may have several owners. A reference with no controller field, or with it false,
      // is passed over even when it names the daemon set.
      const json::Value* controller = ref.Find("controller");
      if (controller && controller->as_bool()) return ref.GetString("uid");
    }
    return "";
  }
};

TEST_F(DaemonSetViews, ListCountsThePodsEachControlsAsKubectlShowsThem) {
  ASSERT_EQ(Code(Get("/v1/daemonset")), 200);
  const json::Value::Array daemon_sets = KubectlItems("daemonsets");
  const json::Value::Array pods = KubectlItems("pods");
  json::Value r = Get("/v1/daemonset");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  const json::Value::Array& shown = Data(r).Find("daemonSets")->as_array();
  // An ASSERT, because the loop below indexes shown by the positions of daemon_sets and would run
  // past its end if the view listed fewer. Pairing by index also requires the view without a query
  // to keep kubectl's order.
  ASSERT_EQ(shown.size(), daemon_sets.size());
  EXPECT_EQ(Total(Data(r)), static_cast<int64_t>(daemon_sets.size()));
  for (size_t i = 0; i < daemon_sets.size(); ++i) {
    const json::Value& ds = daemon_sets[i];
    const json::Value& view = shown[i];
    SCOPED_TRACE(ds.Find("metadata")->GetString("name"));
    EXPECT_EQ(view.Find("objectMeta")->GetString("namespace"),
              ds.Find("metadata")->GetString("namespace"));
    EXPECT_EQ(view.Find("objectMeta")->GetString("uid"), ds.Find("metadata")->GetString("uid"));
    // Looking up a phase that was not counted yields 0, so a daemon set without pending pods is
    // expected to show pending 0.
    std::map<std::string, int64_t> phases;
    for (const json::Value& pod : pods) {
      // The UID alone decides. No namespace check is needed, as UIDs are unique in the whole
      // cluster.
      if (ControllerUid(pod) == ds.Find("metadata")->GetString("uid")) {
        ++phases[pod.Find("status")->GetString("phase")];
      }
    }
    const json::Value& info = *view.Find("podInfo");
    // Current and desired are the numbers in the daemon set's own status, while running, pending
    // and failed below are counted from the pods.
    EXPECT_EQ(info.Find("current")->as_int(),
              ds.Find("status")->Find("currentNumberScheduled")->as_int());
    EXPECT_EQ(info.Find("desired")->as_int(),
              ds.Find("status")->Find("desiredNumberScheduled")->as_int());
    EXPECT_EQ(info.Find("running")->as_int(), phases["Running"]);
    EXPECT_EQ(info.Find("pending")->as_int(), phases["Pending"]);
    EXPECT_EQ(info.Find("failed")->as_int(), phases["Failed"]);
    EXPECT_EQ(view.Find("typeMeta")->Dump(), R"({"kind":"daemonset"})");
  }
}

TEST_F(DaemonSetViews, ListIsSelectedByNamespaceAndQueryWhileStatusCountsEveryDaemonSet) {
  struct Case {
    const char* path;
    std::vector<std::string> names;
    int64_t total;
    std::vector<int64_t> status;  // running, pending, failed
  };
  // The namespace segment narrows the status counts, but filterBy, sorting and paging do not:
  // filterBy=namespace,ns2 lists one daemon set and still counts {1, 1, 1}, while the segment ns2
  // counts {0, 1, 0}. A warning makes agent failed and a pending pod makes logger pending. A
  // failed pod without a warning leaves other running, hence {1, 0, 1} for ns1. The total follows
  // the filter but not the page: page 1 of size 2 shows two names with total 3.
  const Case cases[] = {
      // agent has a pod with a warning, logger a pending pod, other only a failed one.
      {"/v1/daemonset", {"agent", "other", "logger"}, 3, {1, 1, 1}},
      {"/v1/daemonset/ns1", {"agent", "other"}, 2, {1, 0, 1}},
      {"/v1/daemonset/ns2,%20nowhere", {"logger"}, 1, {0, 1, 0}},
      {"/v1/daemonset?sortBy=d,creationTimestamp&itemsPerPage=2&page=1",
       {"logger", "other"},
       3,
       {1, 1, 1}},
      {"/v1/daemonset?filterBy=name,o&sortBy=a,name", {"logger", "other"}, 2, {1, 1, 1}},
      {"/v1/daemonset?filterBy=namespace,ns2", {"logger"}, 1, {1, 1, 1}},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    const json::Value& d = Data(r);
    EXPECT_EQ(ListedNames(d.Find("daemonSets")), c.names) << c.path;
    EXPECT_EQ(Total(d), c.total) << c.path;
    const json::Value& status = *d.Find("status");
    // The outer parentheses are needed: the preprocessor would otherwise split the macro's
    // arguments at the commas inside the braces.
    EXPECT_EQ(
        (std::vector<int64_t>{status.Find("running")->as_int(), status.Find("pending")->as_int(),
                              status.Find("failed")->as_int()}),
        c.status)
        << c.path;
    EXPECT_EQ(d.Find("cumulativeMetrics")->Dump(), "[]") << c.path;
  }
}

TEST_F(DaemonSetViews, DetailCountsItsPodsByControllerAndShowsItsSelector) {
  ASSERT_EQ(Code(Get("/v1/daemonset/ns1/agent")), 200);
  json::Value agent = Get("/v1/daemonset/ns1/agent");
  ASSERT_EQ(Code(agent), 200) << agent.Dump();
  // agent-c lacks tier=node yet is the daemon set's; impostor has its labels but is not.
  const json::Value& info = *Data(agent).Find("podInfo");
  // The counters go by the controller alone, which gives three pods here, two running and one
  // pending. The pod list of the same daemon set also applies the selector and so shows only two,
  // without agent-c.
  EXPECT_EQ(info.Find("running")->as_int(), 2);
  EXPECT_EQ(info.Find("pending")->as_int(), 1);
  EXPECT_EQ(info.Find("failed")->as_int(), 0);

  json::Value logger = Get("/v1/daemonset/ns2/logger");
  ASSERT_EQ(Code(logger), 200) << logger.Dump();
  // The logger's selector consists of expressions only, and the answer then has no matchLabels key
  // at all.
  EXPECT_EQ(Data(logger).Find("labelSelector")->Dump(),
            R"({"matchExpressions":[{"key":"app","operator":"In","values":["logger"]},)"
            R"({"key":"canary","operator":"DoesNotExist"}]})");
  // The two empty values differ on purpose in the contract: absent init containers are null, an
  // empty error list is [].
  EXPECT_EQ(Data(logger).Find("initContainerImages")->Dump(), "null");
  EXPECT_EQ(Data(logger).Find("errors")->Dump(), "[]");
}

TEST_F(DaemonSetViews, PodsAreThoseItsSelectorSelectsAndItControls) {
  // The third value is the daemon set's selector in kubectl's syntax. For logger, "app in
  // (logger),!canary" says the same as its In and DoesNotExist expressions.
  for (const auto& [ns, name, selector] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"ns1", "agent", "app=agent,tier=node"},
           {"ns1", "other", "app=other"},
           {"ns2", "logger", "app in (logger),!canary"}}) {
    SCOPED_TRACE(name);
    testing_support::CommandResult ds =
        kubesim_->Kubectl({"get", "daemonset", name, "-n", ns, "-o", "json"});
    ASSERT_EQ(ds.exit_code, 0) << ds.err;
    const std::string uid = json::Parse(ds.out).Find("metadata")->GetString("uid");
    testing_support::CommandResult pods =
        kubesim_->Kubectl({"get", "pods", "-n", ns, "-l", selector, "-o", "json"});
    ASSERT_EQ(pods.exit_code, 0) << pods.err;
    std::vector<std::string> want;
    // Kept in a named variable because the loop reads through a pointer into the parsed tree,
    // which would be gone if the tree were a temporary.
    const json::Value selected = json::Parse(pods.out);
    for (const json::Value& pod : selected.Find("items")->as_array()) {
      // kubectl has already applied the labels, so this check removes pods that match the selector
      // but have another controller or none, such as impostor. The order is kept, as the view must
      // list the names in the same order.
      if (ControllerUid(pod) == uid) want.push_back(pod.Find("metadata")->GetString("name"));
    }
    json::Value r = Get("/v1/daemonset/" + ns + "/" + name + "/pod");
    ASSERT_EQ(Code(r), 200) << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("pods")), want);
  }
  // By name: agent-a and agent-b, neither agent-c (no tier=node) nor impostor (not its).
  json::Value r = Get("/v1/daemonset/ns1/agent/pod?sortBy=d,name");
  EXPECT_EQ(ListedNames(Data(r).Find("pods")), (std::vector<std::string>{"agent-b", "agent-a"}));
  // Descending by name puts agent-b first, so index 0 is the pod with the warning.
  const json::Value& b = Data(r).Find("pods")->as_array()[0];
  EXPECT_EQ(b.Find("warnings")->as_array().size(), 1u) << b.Dump();
  EXPECT_EQ(LastAudit(), "工作负载 DaemonSet/获取daemoset内pod信息\n");
}

TEST_F(DaemonSetViews, EventsAreThoseAboutTheDaemonSet) {
  json::Value r = Get("/v1/daemonset/ns1/agent/event");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  EXPECT_EQ(ListedNames(Data(r).Find("events")), (std::vector<std::string>{"agent.1"}));
  json::Value none = Get("/v1/daemonset/ns2/logger/event");
  // A daemon set without events answers code and shape as usual, with [] for both lists.
  EXPECT_EQ(Data(none).Dump(), R"({"listMeta":{"totalItems":0},"events":[],"errors":[]})");
}

TEST_F(DaemonSetViews, ServicesAreThoseOfItsNamespaceWhoseSelectorItsMatchLabelsSatisfy) {
  struct Case {
    const char* path;
    std::vector<std::string> names;
  };
  // A service is listed when its whole selector is found among the daemon set's matchLabels. For
  // agent these are app=agent and tier=node: agent-node asks for both and is listed, agent-back
  // asks for tier=back and is not. A service without a selector matches nothing, and a daemon set
  // without matchLabels, like logger, gets no services.
  const Case cases[] = {
      // Not agent-back (tier=back), no-selector, nor agent-elsewhere (another namespace).
      {"/v1/daemonset/ns1/agent/service", {"agent-all", "agent-node"}},
      {"/v1/daemonset/ns1/agent/service?sortBy=d,name&itemsPerPage=1&page=1", {"agent-node"}},
      {"/v1/daemonset/ns1/agent/service?filterBy=type,NodePort", {"agent-node"}},
      {"/v1/daemonset/ns1/other/service", {}},
      {"/v1/daemonset/ns2/logger/service", {}},  // no matchLabels at all
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("services")), c.names) << c.path;
    EXPECT_EQ(Data(r).Find("errors")->Dump(), "[]") << c.path;
  }
  json::Value all = Get("/v1/daemonset/ns1/agent/service");
  EXPECT_EQ(Total(Data(all)), 2);
  EXPECT_EQ(Data(all).Find("services")->as_array()[1].Find("selector")->Dump(),
            R"({"app":"agent","tier":"node"})");
}

TEST_F(DaemonSetViews, FailuresAnswerTheirTextAndRefusedServicesAreCarried) {
  const std::string missing = "daemonsets.apps \"nope\" not found";
  // The pod and service routes report the missing daemon set too, instead of answering with empty
  // lists.
  for (const char* path :
       {"/v1/daemonset/ns1/nope", "/v1/daemonset/ns1/nope/pod", "/v1/daemonset/ns1/nope/service"}) {
    ExpectError(Get(path), missing);
  }
  // The detail fails on any failed fetch, a refusal included; the list carries refusals.
  SetFaults("GET /api/v1/namespaces/ns1/events 403 Forbidden events is forbidden\n");
  ExpectError(Get("/v1/daemonset/ns1/agent"), "events is forbidden");
  json::Value list = Get("/v1/daemonset/ns1");
  ASSERT_EQ(Code(list), 200) << list.Dump();
  EXPECT_EQ(Data(list).Find("errors")->as_array().size(), 1u);
  // Without events no warning is known: agent no longer counts as failed.
  EXPECT_EQ(Data(list).Find("status")->Find("failed")->as_int(), 0);

  // This replaces the rule for events, so the two errors below come from the pods alone. Neither
  // view can answer without them.
  SetFaults("GET /api/v1/namespaces/ns1/pods 500 InternalError etcd is unavailable\n");
  ExpectError(Get("/v1/daemonset/ns1/agent"), "etcd is unavailable");
  ExpectError(Get("/v1/daemonset/ns1/agent/pod"), "etcd is unavailable");

  // A refused service list is not fatal: the answer keeps code 200, with an empty list and the
  // API's own status object in errors.
  SetFaults("GET /api/v1/namespaces/ns1/services 403 Forbidden services is forbidden\n");
  json::Value services = Get("/v1/daemonset/ns1/agent/service");
  ASSERT_EQ(Code(services), 200) << services.Dump();
  EXPECT_EQ(Data(services).Find("services")->Dump(), "[]");
  // An ASSERT, since the next line reads element 0.
  ASSERT_EQ(Data(services).Find("errors")->as_array().size(), 1u);
  EXPECT_EQ(Data(services).Find("errors")->as_array()[0].Find("ErrStatus")->GetString("message"),
            "services is forbidden");
}

}  // namespace
