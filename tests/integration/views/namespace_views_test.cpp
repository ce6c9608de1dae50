// The namespace views over HTTP against kubesim: the list (compared with kubectl), one
// namespace with its quotas and limit ranges, its events, and the refusals of the quota
// and limit range lists.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "integration/views/sets_fixture.h"

namespace {

using sets_views::ListedNames;

class NamespaceViews : public sets_views::SetsViews {};

TEST_F(NamespaceViews, ListAgreesWithKubectl) {
  ASSERT_EQ(Code(Get("/v1/namespace")), 200);
  std::vector<std::string> names;
  std::map<std::string, std::string> phases;
  for (const json::Value& ns : KubectlItems("namespaces")) {
    names.push_back(ns.Find("metadata")->GetString("name"));
    phases[names.back()] = ns.Find("status")->GetString("phase");
  }
  json::Value r = Get("/v1/namespace");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  EXPECT_EQ(ListedNames(Data(r).Find("namespaces")), names);
  EXPECT_EQ(Total(Data(r)), static_cast<int64_t>(names.size()));
  for (const json::Value& ns : Data(r).Find("namespaces")->as_array()) {
    EXPECT_EQ(ns.GetString("phase"), phases[ns.Find("objectMeta")->GetString("name")]);
    EXPECT_EQ(ns.Find("typeMeta")->Dump(), R"({"kind":"namespace"})");
  }
  // The lines every list request leaves: on standard output and in the diagnostic log.
  const std::string log = server_->ReadLog();
  EXPECT_NE(log.find("test namespace\n"), std::string::npos);
  EXPECT_NE(log.find(" Getting list of namespaces\n"), std::string::npos);
}

TEST_F(NamespaceViews, ListIsFilteredSortedAndPaged) {
  struct Case {
    const char* query;
    std::vector<std::string> names;
    int64_t total;
  };
  const Case cases[] = {
      {"?filterBy=name,kube", {"kube-public", "kube-system"}, 2},
      {"?filterBy=name,kube&itemsPerPage=1&page=2", {"kube-system"}, 2},
      {"?sortBy=d,creationTimestamp", {"ns2", "ns1", "kube-public", "kube-system"}, 4},
      {"?sortBy=d,name&itemsPerPage=3&page=2", {"kube-public"}, 4},
      // A namespace lies in no namespace: nothing has one that contains "ns".
      {"?filterBy=namespace,ns", {}, 0},
  };
  for (const Case& c : cases) {
    json::Value r = Get(std::string("/v1/namespace") + c.query);
    ASSERT_EQ(Code(r), 200) << c.query << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("namespaces")), c.names) << c.query;
    EXPECT_EQ(Total(Data(r)), c.total) << c.query;
  }
}

TEST_F(NamespaceViews, DetailShowsEachHardLimitWithItsUseAndEveryLimitRangeItem) {
  ASSERT_EQ(Code(Get("/v1/namespace/ns1")), 200);
  json::Value r = Get("/v1/namespace/ns1");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  const json::Value& d = Data(r);

  // Every quota kubectl shows, each with exactly the resources of its status.hard.
  const json::Value::Array quotas = KubectlItems("resourcequotas", "ns1");
  const json::Value& list = *d.Find("resourceQuotaList");
  EXPECT_EQ(Total(list), static_cast<int64_t>(quotas.size()));
  ASSERT_EQ(list.Find("items")->as_array().size(), quotas.size());
  for (size_t i = 0; i < quotas.size(); ++i) {
    const json::Value& shown = list.Find("items")->as_array()[i];
    EXPECT_EQ(shown.Find("objectMeta")->GetString("name"),
              quotas[i].Find("metadata")->GetString("name"));
    std::set<std::string> hard, listed;
    for (const auto& [resource, q] : quotas[i].Find("status")->Find("hard")->as_object()) {
      hard.insert(resource);
    }
    for (const auto& [resource, s] : shown.Find("statusList")->as_object()) {
      listed.insert(resource);
    }
    EXPECT_EQ(listed, hard) << shown.Dump();
  }
  // cpu is limited but not used yet: used 0; memory is used but not limited: not shown.
  const json::Value& compute = *list.Find("items")->as_array()[0].Find("statusList");
  EXPECT_EQ(compute.Find("cpu")->Dump(), R"({"used":"0","hard":"2"})");
  EXPECT_EQ(compute.Find("memory"), nullptr);

  struct Item {
    std::string type, resource, json;
  };
  // "twice" has two Container entries: only the later one's memory minimum is kept.
  const std::vector<Item> want = {
      {"Container", "cpu",
       R"({"resourceName":"cpu","resourceType":"Container","min":"100m",)"
       R"("max":"2","maxLimitRequestRatio":"4"})"},
      {"Container", "memory",
       R"({"resourceName":"memory","resourceType":"Container",)"
       R"("min":"64Mi","default":"512Mi","defaultRequest":"256Mi"})"},
      {"Pod", "memory", R"({"resourceName":"memory","resourceType":"Pod","max":"8Gi"})"},
      {"Container", "memory",
       R"({"resourceName":"memory","resourceType":"Container","min":"32Mi"})"},
  };
  const json::Value::Array& items = d.Find("resourceLimits")->as_array();
  ASSERT_EQ(items.size(), want.size()) << d.Find("resourceLimits")->Dump();
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(items[i].Dump(), want[i].json) << i;
}

TEST_F(NamespaceViews, DetailWithoutQuotasOrLimitRangesAndOfAMissingNamespace) {
  json::Value r = Get("/v1/namespace/ns2");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  const json::Value& d = Data(r);
  EXPECT_EQ(d.Find("phase")->as_string(), "Active");
  EXPECT_EQ(d.Find("resourceQuotaList")->Dump(), R"({"listMeta":{"totalItems":0},"items":[]})");
  EXPECT_EQ(d.Find("resourceLimits")->Dump(), "[]");
  EXPECT_EQ(d.Find("errors")->Dump(), "[]");

  ExpectError(Get("/v1/namespace/nope"), "namespaces \"nope\" not found");
  // Events are listed, not the namespace read: a missing one has none.
  json::Value events = Get("/v1/namespace/nope/event");
  ASSERT_EQ(Code(events), 200) << events.Dump();
  EXPECT_EQ(Data(events).Find("events")->Dump(), "[]");
}

TEST_F(NamespaceViews, EventsOfTheNamespaceAreThoseKubectlShows) {
  for (const std::string ns : {"ns1", "ns2"}) {
    std::set<std::string> want;
    for (const json::Value& e : KubectlItems("events", ns)) {
      want.insert(e.Find("metadata")->GetString("name"));
    }
    json::Value r = Get("/v1/namespace/" + ns + "/event");
    ASSERT_EQ(Code(r), 200) << r.Dump();
    std::vector<std::string> names = ListedNames(Data(r).Find("events"));
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), want) << ns;
    EXPECT_EQ(Total(Data(r)), static_cast<int64_t>(want.size())) << ns;
    EXPECT_TRUE(Data(r).Find("errors")->is_null());
  }
  json::Value paged = Get("/v1/namespace/ns1/event?sortBy=a,name&itemsPerPage=2&page=1");
  EXPECT_EQ(ListedNames(Data(paged).Find("events")),
            (std::vector<std::string>{"agent-b.1", "agent.1"}));
}

TEST_F(NamespaceViews, RefusedQuotaOrLimitRangeListsAreCarriedOtherFailuresFailTheDetail) {
  struct Case {
    const char* faults;
    const char* quotas;  // resourceQuotaList as shown
    bool limits_null;
    std::vector<std::string> errors;  // the reasons of the error entries
  };
  const Case cases[] = {
      {"GET /api/v1/namespaces/ns1/resourcequotas 403 Forbidden quotas are forbidden\n",
       R"({"listMeta":{"totalItems":0},"items":[]})",
       false,
       {"Forbidden"}},
      {"GET /api/v1/namespaces/ns1/limitranges 401 Unauthorized\n",
       nullptr,
       true,
       {"Unauthorized"}},
      {"GET /api/v1/namespaces/ns1/resourcequotas 403 Forbidden quotas are forbidden\n"
       "GET /api/v1/namespaces/ns1/limitranges 403 Forbidden limits are forbidden\n",
       R"({"listMeta":{"totalItems":0},"items":[]})",
       true,
       {"Forbidden", "Forbidden"}},
  };
  for (const Case& c : cases) {
    SetFaults(c.faults);
    json::Value r = Get("/v1/namespace/ns1");
    ASSERT_EQ(Code(r), 200) << c.faults << r.Dump();
    const json::Value& d = Data(r);
    if (c.quotas) {
      EXPECT_EQ(d.Find("resourceQuotaList")->Dump(), c.quotas) << c.faults;
    } else {
      EXPECT_EQ(Total(*d.Find("resourceQuotaList")), 2) << c.faults;
    }
    EXPECT_EQ(d.Find("resourceLimits")->is_null(), c.limits_null) << c.faults;
    std::vector<std::string> reasons;
    for (const json::Value& e : d.Find("errors")->as_array()) {
      reasons.push_back(e.Find("ErrStatus")->GetString("reason"));
    }
    EXPECT_EQ(reasons, c.errors) << c.faults;
  }

  SetFaults("GET /api/v1/namespaces/ns1/limitranges 500 InternalError etcd is unavailable\n");
  ExpectError(Get("/v1/namespace/ns1"), "etcd is unavailable");
  SetFaults("GET /api/v1/namespaces 500 InternalError etcd is unavailable\n");
  ExpectError(Get("/v1/namespace"), "etcd is unavailable");
  SetFaults("GET /api/v1/namespaces 403 Forbidden namespaces is forbidden\n");
  json::Value refused = Get("/v1/namespace");
  ASSERT_EQ(Code(refused), 200) << refused.Dump();
  EXPECT_EQ(Data(refused).Find("namespaces")->Dump(), "[]");
  EXPECT_EQ(Data(refused).Find("errors")->as_array().size(), 1u);
}

}  // namespace
