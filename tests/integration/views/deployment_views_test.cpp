// The deployment views over HTTP: a private kubesim holding a small cluster of our own
// (fixtures/cluster.yaml), the real server in front of it, and faults injected into kubesim
// for the error paths. The answers' bytes are checked in golden_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "integration/views/view_clusters.h"

namespace {

using testing_support::ListedNames;

// Exercises the deployment list, detail, pod and event routes against a cluster with three
// deployments, alpha, beta and gamma, started once for the suite. Most tests run a table of
// queries and compare the listed names, in order, with the total. Requests also leave an audit
// line, which is read right after the request it belongs to. The last test replaces the fault
// rules step by step to separate failures that are carried in the answer from those that fail it.
class DeploymentViews : public testing_support::ViewTest {
 protected:
  static void SetUpTestSuite() { Start(view_clusters::Deployments()); }
};

TEST_F(DeploymentViews, ListOfEveryNamespaceWithoutQueryIsUnpagedAndAudited) {
  ASSERT_EQ(Code(Get("/v1/deployment")), 200);
  EXPECT_EQ(LastAudit(), "工作负载 Deployment/获取Deployment列表\n");
}

TEST_F(DeploymentViews, NamespaceSegmentSelectsItsNamespacesOnly) {
  struct Case {
    const char* path;
    std::vector<std::string> names;
  };
  // The segment is a comma-separated list. After decoding, "%20ns2%20,,ns3,," is " ns2 ,,ns3,,":
  // the blanks are trimmed and the empty parts dropped, which leaves ns2 and ns3. An unknown
  // namespace gives an empty list with code 200, not an error.
  const Case cases[] = {
      {"/v1/deployment/ns1,ns2", {"alpha", "beta"}},
      {"/v1/deployment/ns3", {"gamma"}},
      {"/v1/deployment/%20ns2%20,,ns3,,", {"beta", "gamma"}},
      {"/v1/deployment/nowhere", {}},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("deployments")), c.names) << c.path;
    EXPECT_EQ(Data(r).Find("listMeta")->Find("totalItems")->as_int(),
              static_cast<int64_t>(c.names.size()))
        << c.path;
  }
}

TEST_F(DeploymentViews, ListIsFilteredSortedAndPagedWhileStatusCountsEveryDeployment) {
  struct Case {
    const char* query;
    std::vector<std::string> names;
    int64_t total;
  };
  // The total counts what the filter leaves, before paging, so page 3 of size 2 is empty with
  // total 3. filterBy takes pairs that must both hold: all three namespaces contain "ns" and all
  // three names contain "a". An unknown property such as foo matches nothing. In the last row x is
  // no sort direction and itemsPerPage comes without page, so both are ignored and the full list
  // comes back in its usual order.
  const Case cases[] = {
      {"?itemsPerPage=2&page=1&sortBy=d,creationTimestamp", {"gamma", "beta"}, 3},
      {"?itemsPerPage=2&page=2&sortBy=d,creationTimestamp", {"alpha"}, 3},
      {"?itemsPerPage=2&page=3", {}, 3},
      {"?filterBy=name,et&sortBy=a,name", {"beta"}, 1},
      {"?filterBy=namespace,ns,name,a&sortBy=d,namespace", {"gamma", "beta", "alpha"}, 3},
      {"?filterBy=foo,x", {}, 0},
      {"?sortBy=x,name&itemsPerPage=1", {"alpha", "beta", "gamma"}, 3},  // both malformed
  };
  for (const Case& c : cases) {
    json::Value r = Get(std::string("/v1/deployment") + c.query);
    ASSERT_EQ(Code(r), 200) << c.query << r.Dump();
    const json::Value& d = Data(r);
    EXPECT_EQ(ListedNames(d.Find("deployments")), c.names) << c.query;
    EXPECT_EQ(d.Find("listMeta")->Find("totalItems")->as_int(), c.total) << c.query;
    const json::Value& status = *d.Find("status");
    // These three stay 1 in every row, even where the filter leaves no deployment, since they are
    // counted before the query is applied. A deployment without pods counts as running.
    EXPECT_EQ(status.Find("running")->as_int(), 1) << c.query;  // gamma: no pods
    EXPECT_EQ(status.Find("pending")->as_int(), 1) << c.query;  // beta
    EXPECT_EQ(status.Find("failed")->as_int(), 1) << c.query;   // alpha: a warning
    EXPECT_EQ(d.Find("cumulativeMetrics")->Dump(), "[]") << c.query;
  }
}

TEST_F(DeploymentViews, DetailOfOneDeployment) {
  ASSERT_EQ(Code(Get("/v1/deployment/ns1/alpha")), 200);
  EXPECT_EQ(LastAudit(), "工作负载 Deployment/获取Deployment详情信息\n");
}

TEST_F(DeploymentViews, MissingDeploymentAnswersTheApiNotFoundTextAndIsAudited) {
  // The raw body is read here, as the test fixes the exact text of an error answer: its
  // indentation, the null data and the escaped quotes.
  auto r = client_->Get("/v1/deployment/ns1/nope");
  EXPECT_EQ(
      r.body,
      "{\n  \"code\": 400,\n  \"data\": null,\n  \"message\": \"deployments.apps \\\"nope\\\" "
      "not found\"\n}");
  // A failed request leaves the same audit line as a successful one.
  EXPECT_EQ(LastAudit(), "工作负载 Deployment/获取Deployment详情信息\n");
  json::Value pods = Get("/v1/deployment/ns1/nope/pod");
  EXPECT_EQ(Code(pods), 400);
  EXPECT_EQ(pods.GetString("message"), "deployments.apps \"nope\" not found");
  EXPECT_EQ(LastAudit(), "工作负载 Deployment/获取deployment内pod列表\n");
}

TEST_F(DeploymentViews, PodsOfTheDeploymentThroughItsReplicaSets) {
  ASSERT_EQ(Code(Get("/v1/deployment/ns1/alpha/pod?itemsPerPage=1&page=2&sortBy=a,name")), 200);
  EXPECT_EQ(LastAudit(), "工作负载 Deployment/获取deployment内pod列表\n");
  struct Case {
    const char* query;
    std::vector<std::string> names;
    int64_t total;
  };
  // Filtering lowers the total, paging does not: one pod matches "Crash" and gives total 1, while
  // page 1 of size 1 shows one pod with total 2. Filter and sort both work on the pod's shown
  // status, which is why the crash-looping pod is found by "Crash".
  const Case cases[] = {
      {"", {"alpha-6d5f-aaaaa", "alpha-6d5f-bbbbb"}, 2},  // not "stray", which it does not own
      {"?sortBy=d,name", {"alpha-6d5f-bbbbb", "alpha-6d5f-aaaaa"}, 2},
      {"?filterBy=status,Crash", {"alpha-6d5f-bbbbb"}, 1},
      {"?sortBy=a,status&itemsPerPage=1&page=1", {"alpha-6d5f-bbbbb"}, 2},
      {"?filterBy=name,zzz", {}, 0},
  };
  for (const Case& c : cases) {
    json::Value r = Get(std::string("/v1/deployment/ns1/alpha/pod") + c.query);
    ASSERT_EQ(Code(r), 200) << c.query << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("pods")), c.names) << c.query;
    EXPECT_EQ(Data(r).Find("listMeta")->Find("totalItems")->as_int(), c.total) << c.query;
  }
}

TEST_F(DeploymentViews, EventsOfTheDeploymentSortedAndPagedNeverFiltered) {
  ASSERT_EQ(Code(Get("/v1/deployment/ns1/alpha/event?sortBy=d,firstSeen")), 200);
  EXPECT_EQ(LastAudit(), "工作负载 Deployment/获取deployment内event信息\n");
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  // The filter "name,zzz" would match neither event, yet both are returned. Sorting and paging do
  // apply: descending by name gives alpha.2, alpha.1, so page 2 of size 1 holds alpha.1.
  const Case cases[] = {
      {"?filterBy=name,zzz", {"alpha.1", "alpha.2"}},
      {"?sortBy=d,name&itemsPerPage=1&page=2", {"alpha.1"}},
      // alpha.2 has only an eventTime (09:03), which it is shown and sorted with.
      {"?sortBy=d,lastSeen", {"alpha.2", "alpha.1"}},
      {"?sortBy=a,firstSeen", {"alpha.1", "alpha.2"}},
  };
  for (const Case& c : cases) {
    json::Value r = Get(std::string("/v1/deployment/ns1/alpha/event") + c.query);
    ASSERT_EQ(Code(r), 200) << c.query << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("events")), c.names) << c.query;
    EXPECT_EQ(Data(r).Find("listMeta")->Find("totalItems")->as_int(), 2) << c.query;
  }
  // With no events, both lists are [] and the total is 0.
  json::Value none = Get("/v1/deployment/ns3/gamma/event");
  EXPECT_EQ(Data(none).Dump(), R"({"listMeta":{"totalItems":0},"events":[],"errors":[]})");
}

TEST_F(DeploymentViews, ForbiddenEventsLeaveOneErrorEntryWhileOtherFailuresFailTheView) {
  // Two rules are needed because the list of every namespace reads events at the cluster scope,
  // while the other requests read them inside one namespace. The * stands for the namespace in the
  // path.
  const std::string forbidden =
      "GET /api/v1/events 403 Forbidden events is forbidden: User \"viewer\" cannot list "
      "resource \"events\" in API group \"\" at the cluster scope\n"
      "GET /api/v1/namespaces/*/events 403 Forbidden events is forbidden: User \"viewer\" "
      "cannot list resource \"events\" in API group \"\" in the namespace \"ns1\"\n";
  SetFaults(forbidden);
  struct Case {
    const char* path;
    const char* items;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"/v1/deployment", "deployments", {"alpha", "beta", "gamma"}},
      {"/v1/deployment/ns1", "deployments", {"alpha"}},
      {"/v1/deployment/ns1/alpha/pod", "pods", {"alpha-6d5f-aaaaa", "alpha-6d5f-bbbbb"}},
      {"/v1/deployment/ns1/alpha/event", "events", {}},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find(c.items)), c.names) << c.path;
    const json::Value* errors = Data(r).Find("errors");
    // Checked with ASSERT before the array is measured and its first element read; a null pointer
    // or an empty array would otherwise crash the test.
    ASSERT_TRUE(errors && errors->is_array()) << c.path;
    ASSERT_EQ(errors->as_array().size(), 1u) << c.path << r.Dump();
    const json::Value& status = *errors->as_array()[0].Find("ErrStatus");
    EXPECT_EQ(status.Find("code")->as_int(), 403);
    EXPECT_EQ(status.GetString("reason"), "Forbidden");
    EXPECT_EQ(status.GetString("kind"), "Status");
    // rfind with position 0 tests for a prefix. The ends of the two messages differ, "at the
    // cluster scope" against "in the namespace", so only the common beginning is compared.
    EXPECT_EQ(status.GetString("message").rfind("events is forbidden: User \"viewer\"", 0), 0u);
  }
  // Without events no warning is known: alpha's crash-looping pod no longer fails it.
  json::Value list = Get("/v1/deployment/ns1");
  EXPECT_EQ(Data(list).Find("deployments")->as_array()[0].Find("pods")->Find("warnings")->Dump(),
            "[]");

  // This replaces both rules for events. A failure other than a refusal is not carried in errors:
  // the whole list fails, with the API's message and null data.
  SetFaults("GET /apis/apps/v1/replicasets 500 InternalError etcd is unavailable\n");
  json::Value failed = Get("/v1/deployment");
  EXPECT_EQ(Code(failed), 400);
  EXPECT_EQ(failed.GetString("message"), "etcd is unavailable");
  EXPECT_TRUE(Data(failed).is_null());

  // A failed pod fetch fails the pod view even when it is a 403.
  SetFaults("GET /api/v1/namespaces/ns1/pods 403 Forbidden pods is forbidden\n");
  // The pods are what this view is about, so a refusal here is an error, unlike refused events,
  // which leave the pods listed above.
  json::Value pods = Get("/v1/deployment/ns1/alpha/pod");
  EXPECT_EQ(Code(pods), 400);
  EXPECT_EQ(pods.GetString("message"), "pods is forbidden");
}

}  // namespace
