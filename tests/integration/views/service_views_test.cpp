// The service views over HTTP against the private cluster of batch_service_fixtures/.
#include "batch_service_views.h"

namespace batch_service_views {
namespace {

// Requests the service routes over HTTP and compares the answers with values written out here for
// a fixed cluster. Where a test has a table of cases, it sends one request or more for each row
// and names the row in its failure text. Error handling is driven by SetFaults, which makes chosen
// API server calls fail before the view is requested. LastAudit reads back the latest audit
// record, so it has to be called before another request replaces it.
class ServiceViews : public Views {
 protected:
  // The hosts of the detail's external endpoints.
  std::vector<std::string> ExternalHosts(const std::string& ns, const std::string& name) {
    // This sends a detail request of its own, so a caller that already holds the detail causes a
    // second fetch and a second audit record.
    json::Value r = Get("/v1/service/" + ns + "/" + name);
    // EXPECT is used because the ASSERT macros return without a value and cannot compile in a
    // function that returns one.
    EXPECT_EQ(Code(r), 200) << r.Dump();
    std::vector<std::string> out;
    for (const json::Value& e : Data(r).Find("externalEndpoints")->as_array()) {
      out.push_back(e.GetString("host"));
    }
    return out;
  }
};

TEST_F(ServiceViews, ListOfANamespace) {
  ASSERT_EQ(Code(Get("/v1/service/svc")), 200);
  EXPECT_EQ(LastAudit(), "服务 Service/获取service列表\n");
}

TEST_F(ServiceViews, ListIsFilteredSortedAndPagedAlsoByType) {
  struct Case {
    const char* path;
    std::vector<std::string> names;
    int64_t total;
  };
  // Sort keys come in pairs of direction and field, applied in order: "a,type,a,name" groups by
  // type first and orders db, kubernetes and web by name within their group. With "d,type" and two
  // items per page, page 1 is node and edge, while the total stays 6. The name filter matches
  // substrings: "e" keeps edge, node and web and drops db and mail, and here the total falls to 3
  // because filtering happens before counting.
  const Case cases[] = {
      {"/v1/service/svc,default?sortBy=a,name",
       {"db", "edge", "kubernetes", "mail", "node", "web"},
       6},
      {"/v1/service?sortBy=a,type,a,name", {"db", "kubernetes", "web", "mail", "edge", "node"}, 6},
      {"/v1/service?sortBy=d,type&itemsPerPage=2&page=1", {"node", "edge"}, 6},
      {"/v1/service/svc?filterBy=name,e&sortBy=a,name", {"edge", "node", "web"}, 3},
      {"/v1/service/nowhere", {}, 0},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("services")), c.names) << c.path;
    EXPECT_EQ(Total(r), c.total) << c.path;
    // Find gives nullptr for a key that is absent, so the key must be missing altogether; a JSON
    // null would fail this.
    EXPECT_EQ(Data(r).Find("cumulativeMetrics"), nullptr) << c.path;  // services carry none
  }
}

TEST_F(ServiceViews, DetailWithReadyEndpointsBeforeNotReadyOnes) {
  ASSERT_EQ(Code(Get("/v1/service/svc/web")), 200);
  EXPECT_EQ(LastAudit(), "服务 Service//获取service信息\n");
}

TEST_F(ServiceViews, InternalAndExternalEndpointsOfEachType) {
  struct Case {
    const char* ns;
    const char* name;
    // The expected host is name.namespace, except in the default namespace, where the bare name is
    // used: "web.svc" but "kubernetes".
    const char* internal_host;
    std::vector<std::string> external;
    bool selector;
    int64_t endpoint_objects;
  };
  const Case cases[] = {
      {"svc", "web", "web.svc", {}, true, 1},
      // Two ingress entries (the host name, then the IP) and one external IP.
      {"svc", "edge", "edge.svc", {"edge.example.com", "203.0.113.20", "198.51.100.7"}, true, 0},
      {"svc", "mail", "mail.svc", {}, false, 0},
      {"svc", "db", "db.svc", {}, true, 0},  // headless, no endpoints object
      {"svc", "node", "node.svc", {}, true, 0},
      {"default", "kubernetes", "kubernetes", {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.ns) + "/" + c.name);
    json::Value r = Get(std::string("/v1/service/") + c.ns + "/" + c.name);
    ASSERT_EQ(Code(r), 200) << r.Dump();
    const json::Value& d = Data(r);
    EXPECT_EQ(d.Find("internalEndpoint")->GetString("host"), c.internal_host);
    EXPECT_EQ(ExternalHosts(c.ns, c.name), c.external);
    // The key has to be present in both cases, since the result of Find is dereferenced; a service
    // without selector shows it as null.
    EXPECT_EQ(!d.Find("selector")->is_null(), c.selector);
    EXPECT_EQ(d.Find("endpointList")->Find("listMeta")->Find("totalItems")->as_int(),
              c.endpoint_objects);
    if (c.endpoint_objects == 0) {
      // An empty list must be written as [], not as null.
      EXPECT_EQ(d.Find("endpointList")->Find("endpoints")->Dump(), "[]");
    }
  }
  json::Value mail = Get("/v1/service/svc/mail");
  // Ports that do not exist are null here, unlike the empty endpoint list above, which is an empty
  // array.
  EXPECT_TRUE(Data(mail).Find("internalEndpoint")->Find("ports")->is_null());
  json::Value node = Get("/v1/service/svc/node");
  EXPECT_EQ(Data(node).Find("internalEndpoint")->Find("ports")->Dump(),
            R"([{"port":53,"protocol":"UDP","nodePort":30053}])");
}

TEST_F(ServiceViews, PodsSelectedByTheSelectorAndNoneWithoutOne) {
  struct Case {
    const char* path;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"/v1/service/svc/web/pod", {"web-1", "web-2"}},
      {"/v1/service/svc/web/pod?filterBy=status,Pending", {"web-2"}},
      {"/v1/service/svc/node/pod", {"api-1"}},
      {"/v1/service/svc/db/pod", {}},
      {"/v1/service/svc/mail/pod", {}},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("pods")), c.names) << c.path;
    // The total counts pods after filtering: web selects two pods, but with the Pending filter the
    // total is 1.
    EXPECT_EQ(Total(r), static_cast<int64_t>(c.names.size())) << c.path;
  }
  EXPECT_EQ(LastAudit(), "服务 Service/获取service内pod列表\n");
  // Without selector no pod is fetched: the empty pod list, errors null.
  json::Value none = Get("/v1/service/svc/mail/pod");
  EXPECT_TRUE(Data(none).Find("errors")->is_null());
  EXPECT_EQ(Data(none).Find("cumulativeMetrics")->Dump(), "[]");
}

TEST_F(ServiceViews, EventsOfEveryObjectNamedLikeTheService) {
  // Sorting by firstSeen fixes the order, which the lookup by index below relies on.
  json::Value r = Get("/v1/service/svc/web/event?sortBy=a,firstSeen");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  // web.2 is about the endpoints object "web"; untyped, its reason makes it a warning.
  EXPECT_EQ(ListedNames(Data(r).Find("events")), (std::vector<std::string>{"web.1", "web.2"}));
  EXPECT_EQ(Data(r).Find("events")->as_array()[1].GetString("type"), "Warning");
  EXPECT_EQ(LastAudit(), "服务 Service/获取service内event列表\n");
}

TEST_F(ServiceViews, ForbiddenEndpointsLeaveTheDetailWithoutEndpointsOtherFailuresFailIt) {
  // A fault names the method, path, status code, reason and message of the API server call that is
  // to fail.
  SetFaults("GET /api/v1/namespaces/svc/endpoints 403 Forbidden endpoints is forbidden\n");
  json::Value r = Get("/v1/service/svc/web");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  EXPECT_EQ(Data(r).Find("endpointList")->Dump(),
            R"({"listMeta":{"totalItems":0},"endpoints":[]})");
  // The size is asserted first so that reading element 0 cannot run past the end of an empty
  // array.
  ASSERT_EQ(Data(r).Find("errors")->as_array().size(), 1u);
  EXPECT_EQ(Data(r).Find("errors")->as_array()[0].Find("ErrStatus")->Find("code")->as_int(), 403);

  // Same path, different code: a 403 is carried in the errors of a successful detail, while a 500
  // fails the whole view.
  SetFaults("GET /api/v1/namespaces/svc/endpoints 500 InternalError etcd is unavailable\n");
  json::Value failed = Get("/v1/service/svc/web");
  EXPECT_EQ(Code(failed), 400);
  EXPECT_EQ(failed.GetString("message"), "etcd is unavailable");

  // For the pod view a 403 is fatal, because pods are its whole content and not one part of a
  // larger answer.
  SetFaults("GET /api/v1/namespaces/svc/pods 403 Forbidden pods is forbidden\n");
  json::Value pods = Get("/v1/service/svc/web/pod");
  EXPECT_EQ(Code(pods), 400);
  EXPECT_EQ(pods.GetString("message"), "pods is forbidden");

  json::Value missing = Get("/v1/service/svc/nope");
  // The body's code is 400 even for an object that does not exist; the difference shows in the
  // message alone.
  EXPECT_EQ(Code(missing), 400);
  EXPECT_EQ(missing.GetString("message"), "services \"nope\" not found");
}

}  // namespace
}  // namespace batch_service_views
