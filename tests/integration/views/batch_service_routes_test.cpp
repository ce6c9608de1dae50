// Every route of the job, cron job and service controllers with the audit record it stores,
// the PUT routes these controllers have no action for, and the views of the demo cluster
// compared with what the real kubectl lists.
#include <map>
#include <set>

#include "batch_service_views.h"

namespace batch_service_views {
namespace {

// Checks the workload and service views by sending table-driven requests and comparing the JSON
// with an independent source: the stored audit record, kubectl's output or fixed names. For the
// kubectl comparison, both sides are reduced to "namespace/name" keys, so their order does not
// matter. The first two fixtures start their environment once per suite, while the last test runs
// its own simulated cluster because it needs a different start option.
class BatchServiceRoutes : public Views {};

TEST_F(BatchServiceRoutes, EveryRouteStoresItsAuditRecordAlsoWhenItFails) {
  // The segment after the resource is the namespace, so /v1/cronjob/jobs/tick/job asks for the
  // jobs of cron job tick in namespace jobs. The unknown names give 400 and must still leave the
  // same record as a successful request.
  struct Case {
    const char* path;
    int64_t code;
    const char* audit;
  };
  const Case cases[] = {
      {"/v1/job", 200, "工作负载 Job/获取job列表"},
      {"/v1/job/jobs", 200, "工作负载 Job/获取job列表"},
      {"/v1/job/jobs/runner/yaml", 200, "工作负载 Job/获取job列表"},
      {"/v1/job/jobs/runner", 200, "工作负载 Job/获取job详情"},
      {"/v1/job/jobs/nope", 400, "工作负载 Job/获取job详情"},
      {"/v1/job/jobs/runner/pod", 200, "工作负载 Job/获取job内pod列表"},
      {"/v1/job/jobs/runner/event", 200, "工作负载 Job/获取job内event列表"},
      {"/v1/cronjob", 200, "工作负载 CronJob/获取cronjob列表"},
      {"/v1/cronjob/jobs", 200, "工作负载 CronJob/获取cronjob列表"},
      {"/v1/cronjob/jobs/tick", 200, "工作负载 CronJob/获取cronjob详情"},
      {"/v1/cronjob/jobs/tick/job", 200, "工作负载 CronJob/获取cronjob内jobs信息"},
      {"/v1/cronjob/jobs/nope/job", 400, "工作负载 CronJob/获取cronjob内jobs信息"},
      {"/v1/cronjob/jobs/tick/event", 200, "工作负载 CronJob/获取cronjob内event信息"},
      {"/v1/service", 200, "服务 Service/获取service列表"},
      {"/v1/service/svc", 200, "服务 Service/获取service列表"},
      {"/v1/service/svc/web", 200, "服务 Service//获取service信息"},
      {"/v1/service/svc/nope", 400, "服务 Service//获取service信息"},
      {"/v1/service/svc/web/pod", 200, "服务 Service/获取service内pod列表"},
      {"/v1/service/svc/web/event", 200, "服务 Service/获取service内event列表"},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    EXPECT_EQ(Code(r), c.code) << c.path << r.Dump();
    // The record is read right after its own request, because the next request would add a newer
    // one. The newline belongs to the query output.
    EXPECT_EQ(LastAudit(), std::string(c.audit) + "\n") << c.path;
  }
}

TEST_F(BatchServiceRoutes, PutOnAJobOrAServiceIsNotAllowedAndNotAudited) {
  for (const char* path : {"/v1/job/jobs/runner", "/v1/service/svc/web"}) {
    // The count is taken anew for each path, so a record written by one PUT is not blamed on the
    // other.
    std::string before = AuditCount();
    testing_support::HttpResponse r = client_->Put(path, R"({"kind":"Service"})");
    // The refusal is an HTTP status with plain text and not a JSON envelope, so the raw response
    // is checked.
    EXPECT_EQ(r.status, 405) << path;
    EXPECT_EQ(r.body, "Method Not Allowed") << path;
    EXPECT_EQ(AuditCount(), before) << path;
  }
}

// The demo cluster: the job, cron job and service lists name the same objects as kubectl,
// each cron job's jobs are those that name it as owner, and each service's endpoint
// entries are the addresses of kubectl's endpoints object.
class DemoBatchServices : public testing_support::ViewTest {
 protected:
  static void SetUpTestSuite() { Start({}); }
  // Lists the resource across all namespaces. The array is returned by value because the parsed
  // document it comes from is gone once the return statement ends.
  static json::Value::Array KubectlItems(const std::string& resource) {
    testing_support::CommandResult r = kubesim_->Kubectl({"get", resource, "-A", "-o", "json"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::Parse(r.out).Find("items")->as_array();
  }
  // Includes the namespace because objects in different namespaces may share a name.
  static std::string Key(const json::Value& meta) {
    return meta.GetString("namespace") + "/" + meta.GetString("name");
  }
  // The caller names the metadata member, as the server calls it objectMeta and kubectl calls it
  // metadata.
  static std::set<std::string> Keys(const json::Value::Array& objects, const char* meta_key) {
    std::set<std::string> out;
    for (const json::Value& o : objects) out.insert(Key(*o.Find(meta_key)));
    return out;
  }
};

TEST_F(DemoBatchServices, ListsAgreeWithKubectl) {
  HttpClient client = server_->AdminClient();
  struct Case {
    const char* resource;
    const char* path;
    const char* items;
  };
  const Case cases[] = {
      {"jobs", "/v1/job", "jobs"},
      {"cronjobs", "/v1/cronjob", "items"},
      {"services", "/v1/service", "services"},
  };
  for (const Case& c : cases) {
    json::Value::Array want = KubectlItems(c.resource);
    // Two empty lists would agree without proving anything, so the cluster must have at least one
    // object of each kind.
    ASSERT_FALSE(want.empty()) << c.resource;
    json::Value r = client.Get(c.path).Json();
    ASSERT_EQ(r.Find("code")->as_int(), 200) << r.Dump();
    const json::Value& data = *r.Find("data");
    EXPECT_EQ(Keys(data.Find(c.items)->as_array(), "objectMeta"), Keys(want, "metadata"))
        << c.resource;
    // Compared with the size of the array and not of the key set, since a set would hide
    // duplicates.
    EXPECT_EQ(data.Find("listMeta")->Find("totalItems")->as_int(),
              static_cast<int64_t>(want.size()))
        << c.resource;
  }
}

TEST_F(DemoBatchServices, CronJobJobsAndServiceEndpointsAgreeWithKubectl) {
  HttpClient client = server_->AdminClient();
  const json::Value::Array jobs = KubectlItems("jobs");
  for (const json::Value& cj : KubectlItems("cronjobs")) {
    const json::Value& meta = *cj.Find("metadata");
    SCOPED_TRACE(Key(meta));
    // The server splits a cron job's jobs in two, and these sets rebuild that split from kubectl's
    // data.
    std::set<std::string> active, finished;
    for (const json::Value& j : jobs) {
      const json::Value* refs = j.Find("metadata")->Find("ownerReferences");
      bool owned = false;
      for (const json::Value& ref : refs ? refs->as_array() : json::Value::Array{}) {
        // Ownership is matched by uid, as a deleted and recreated cron job can have the same name
        // but not the same uid. Jobs without owner references go through an empty array and are
        // skipped.
        owned = owned || ref.GetString("uid") == meta.GetString("uid");
      }
      if (!owned) continue;
      // A job counts as active when status.active is above 0. A missing member or 0 puts it among
      // the finished ones, whether it succeeded or failed.
      const json::Value* n = j.Find("status")->Find("active");
      ((n && n->as_int() > 0) ? active : finished).insert(Key(*j.Find("metadata")));
    }
    const std::string base =
        "/v1/cronjob/" + meta.GetString("namespace") + "/" + meta.GetString("name") + "/job";
    // Without a query the server must list the active jobs, and with active=false the others. An
    // empty expected set is a valid result.
    for (const auto& [query, want] :
         {std::pair{"", &active}, std::pair{"?active=false", &finished}}) {
      json::Value r = client.Get(base + query).Json();
      ASSERT_EQ(r.Find("code")->as_int(), 200) << r.Dump();
      EXPECT_EQ(Keys(r.Find("data")->Find("jobs")->as_array(), "objectMeta"), *want) << query;
    }
  }

  // A multiset keeps repeated addresses, because the same IP may appear in several subsets and the
  // number of entries has to agree too.
  std::map<std::string, std::multiset<std::string>> addresses;  // "ns/name" -> "ip ready"
  for (const json::Value& ep : KubectlItems("endpoints")) {
    // The lookup creates an entry even for an endpoints object without subsets. The checks below
    // need this to tell an object without addresses from no object at all.
    auto& entries = addresses[Key(*ep.Find("metadata"))];
    const json::Value* subsets = ep.Find("subsets");
    for (const json::Value& s : subsets ? subsets->as_array() : json::Value::Array{}) {
      for (const auto& [key, ready] :
           {std::pair{"addresses", "true"}, std::pair{"notReadyAddresses", "false"}}) {
        const json::Value* list = s.Find(key);
        for (const json::Value& a : list ? list->as_array() : json::Value::Array{}) {
          entries.insert(a.GetString("ip") + " " + ready);
        }
      }
    }
  }
  for (const json::Value& svc : KubectlItems("services")) {
    // An endpoints object has the namespace and name of its service, so one key serves for the
    // path and for the lookup.
    const std::string key = Key(*svc.Find("metadata"));
    SCOPED_TRACE(key);
    json::Value r = client.Get("/v1/service/" + key).Json();
    ASSERT_EQ(r.Find("code")->as_int(), 200) << r.Dump();
    const json::Value& list = *r.Find("data")->Find("endpointList");
    std::multiset<std::string> got;
    for (const json::Value& e : list.Find("endpoints")->as_array()) {
      got.insert(e.GetString("host") + " " + (e.Find("ready")->as_bool() ? "true" : "false"));
    }
    auto it = addresses.find(key);
    EXPECT_EQ(got, it == addresses.end() ? std::multiset<std::string>{} : it->second);
    // The total counts endpoints objects and not addresses: a service whose object holds three
    // addresses still reports 1.
    EXPECT_EQ(list.Find("listMeta")->Find("totalItems")->as_int(), it == addresses.end() ? 0 : 1);
  }
}

}  // namespace
}  // namespace batch_service_views

namespace batch_service_views {
namespace {

// Servers from Kubernetes 1.25 on serve cron jobs from batch/v1 only.
TEST(CronJobsWithoutBatchV1beta1, ListDetailAndJobsAreReadFromBatchV1) {
  // The simulated cluster has to start first, since the server is given its kubeconfig.
  // Destruction runs in reverse order, so the server stops before the cluster does.
  KubesimProcess sim({.args = {"--no-batch-v1beta1"}});
  ServerProcess server(ServerOptions{.conf = {{"kubeconfig_file", sim.kubeconfig()}}});
  HttpClient client = server.AdminClient();
  struct Case {
    const char* path;
    const char* items;  // nullptr: a detail
    std::vector<std::string> names;
  };
  // The two job cases return different names, which shows that the active filter also works on
  // data read through batch/v1.
  const Case cases[] = {
      {"/v1/cronjob/demo", "items", {"nightly-backup"}},
      {"/v1/cronjob/demo/nightly-backup", nullptr, {"nightly-backup"}},
      {"/v1/cronjob/demo/nightly-backup/job", "jobs", {"nightly-backup-28991640"}},
      {"/v1/cronjob/demo/nightly-backup/job?active=false", "jobs", {"nightly-backup-28990200"}},
  };
  for (const Case& c : cases) {
    json::Value r = client.Get(c.path).Json();
    ASSERT_EQ(r.Find("code")->as_int(), 200) << c.path << r.Dump();
    const json::Value& data = *r.Find("data");
    // A list is compared by all its names, while a detail has a single object, whose name is
    // checked against the first entry.
    if (c.items) {
      EXPECT_EQ(ListedNames(data.Find(c.items)), c.names) << c.path;
    } else {
      EXPECT_EQ(data.Find("objectMeta")->GetString("name"), c.names[0]);
      EXPECT_EQ(data.GetString("concurrencyPolicy"), "Forbid");
    }
  }
}

}  // namespace
}  // namespace batch_service_views
