// The config-map, secret and persistent-volume views over HTTP: a private kubesim holding
// fixtures/storage (three namespaces, objects with and without data, volumes bound, free,
// failed and without source), the real server in front of it. Listed objects are compared
// with what kubectl shows, and faults are injected into kubesim for the error paths (the
// answers' bytes are checked in golden_test.cpp).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "integration/views/view_clusters.h"

namespace {

// "namespace/name" of each listed item, in order ("/name" for volumes).
std::vector<std::string> Keys(const json::Value* items) {
  // A null pointer or a value that is not an array gives an empty vector, so a wrong answer shows
  // up as a key mismatch in the caller instead of a crash here.
  std::vector<std::string> out;
  if (!items || !items->is_array()) return out;
  for (const json::Value& item : items->as_array()) {
    // Every item must carry objectMeta, since the pointer is dereferenced unchecked. The namespace
    // may be absent: a volume named pv-bound then becomes "/pv-bound".
    const json::Value& m = *item.Find("objectMeta");
    const json::Value* ns = m.Find("namespace");
    out.push_back((ns ? ns->as_string() : "") + "/" + m.GetString("name"));
  }
  return out;
}

// The cluster and server start once for the whole suite, so the tests share one set of fixture
// objects and the expected keys and totals below depend on exactly those objects. The tests only
// read them; what changes between requests is the fault list set in the error test.
class StorageViews : public testing_support::ViewTest {
 protected:
  static void SetUpTestSuite() { Start(view_clusters::Storage()); }

  // Reads the view's own count, which covers the items left after namespace and name filtering but
  // before paging. It can therefore be larger than the number of items in the answer.
  static int64_t Total(const json::Value& v) {
    return Data(v).Find("listMeta")->Find("totalItems")->as_int();
  }

  // The object as kubectl reads it.
  static json::Value Kubectl(const std::vector<std::string>& args) {
    // EXPECT is used because gtest's fatal ASSERT macros only work in functions returning void. A
    // failing kubectl is recorded with its error output, and parsing still goes on with whatever
    // was printed.
    testing_support::CommandResult r = kubesim_->Kubectl(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return json::Parse(r.out);
  }
};

// Takes kubectl's view of the same cluster as the expected result, so no object names are repeated
// here. The row's last field is needed because secrets are listed under "secrets" while the other
// two kinds use "items".
TEST_F(StorageViews, ListsHoldWhatKubectlShows) {
  struct Case {
    const char* path;
    const char* resource;
    const char* items;
  };
  const Case cases[] = {
      {"/v1/configmap", "configmaps", "items"},
      {"/v1/secret", "secrets", "secrets"},
      {"/v1/persistentvolume", "persistentvolumes", "items"},
  };
  for (const Case& c : cases) {
    // A multiset ignores the order of the two listings but still counts repeats, so an object
    // listed twice by the view would not compare equal.
    std::multiset<std::string> want;
    // The parsed output needs a name: Find returns a pointer into it, and a temporary in the loop
    // header would be gone before the first iteration.
    const json::Value kubectl = Kubectl({"get", c.resource, "-A", "-o", "json"});
    for (const json::Value& o : kubectl.Find("items")->as_array()) {
      const json::Value& m = *o.Find("metadata");
      const json::Value* ns = m.Find("namespace");
      want.insert((ns ? ns->as_string() : "") + "/" + m.GetString("name"));
    }
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    std::vector<std::string> keys = Keys(Data(r).Find(c.items));
    EXPECT_EQ(std::multiset<std::string>(keys.begin(), keys.end()), want) << c.path;
    EXPECT_EQ(Total(r), static_cast<int64_t>(want.size())) << c.path;
    // Guards against a vacuous pass, because two empty listings would also compare equal.
    EXPECT_GE(want.size(), 4u) << c.path;
  }
}

// Covers one namespace, several, unknown ones and untidy segments. An unknown name adds nothing
// and is no error, so "shop,nowhere" gives just the shop secrets; "%20ops%20,," shows that blanks
// around a name and empty entries are dropped.
TEST_F(StorageViews, NamespaceSegmentSelectsItsNamespacesOnly) {
  struct Case {
    const char* path;
    const char* items;
    std::vector<std::string> keys;
  };
  // sortBy takes pairs of direction and property, here ascending namespace and then ascending
  // name. This fixes the order, so keys can be compared as a vector: "ops/settings" comes before
  // "shop/app-config", which comes before "shop/binary-only".
  const std::string sorted = "?sortBy=a,namespace,a,name";
  const Case cases[] = {
      // Two namespaces are asked of the API server as all namespaces, then narrowed.
      {"/v1/configmap/shop,ops", "items", {"ops/settings", "shop/app-config", "shop/binary-only"}},
      {"/v1/secret/shop,ops", "secrets", {"ops/placeholder", "shop/db-pass", "shop/shop-tls"}},
      {"/v1/secret/shop,nowhere", "secrets", {"shop/db-pass", "shop/shop-tls"}},
      {"/v1/configmap/dev", "items", {"dev/flags"}},
      {"/v1/secret/dev", "secrets", {"dev/registry"}},
      {"/v1/configmap/%20ops%20,,", "items", {"ops/settings"}},
      {"/v1/secret/%20ops%20,,", "secrets", {"ops/placeholder"}},
      {"/v1/configmap/nowhere", "items", {}},
      {"/v1/secret/nowhere", "secrets", {}},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path + sorted);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(Keys(Data(r).Find(c.items)), c.keys) << c.path;
    // The total must be that of the narrowed list. For "shop,ops" it is 3, although the cluster
    // holds 4 config maps.
    EXPECT_EQ(Total(r), static_cast<int64_t>(c.keys.size())) << c.path;
  }
}

// Exercises filter, sort and paging through the query string. With 4 config maps and 3 per page,
// page 1 holds three keys and page 2 the remaining one, while both report a total of 4. A name
// filter matches part of the name, as "config" finds app-config, and a page past the end is empty
// with the total unchanged.
TEST_F(StorageViews, ListsAreFilteredCountedSortedAndPaged) {
  struct Case {
    const char* path;
    const char* items;
    std::vector<std::string> keys;
    // Kept apart from keys because paging shortens the list but not the count: page 3 of the
    // secrets at 2 per page has no keys and a total of 4.
    int64_t total;
  };
  const Case cases[] = {
      {"/v1/configmap?sortBy=d,creationTimestamp&itemsPerPage=3&page=1",
       "items",
       {"dev/flags", "ops/settings", "shop/binary-only"},
       4},
      {"/v1/configmap?sortBy=d,creationTimestamp&itemsPerPage=3&page=2",
       "items",
       {"shop/app-config"},
       4},
      {"/v1/configmap?filterBy=name,config", "items", {"shop/app-config"}, 1},
      {"/v1/secret?filterBy=namespace,shop&sortBy=d,name",
       "secrets",
       {"shop/shop-tls", "shop/db-pass"},
       2},
      {"/v1/secret?itemsPerPage=2&page=3", "secrets", {}, 4},
      {"/v1/secret?filterBy=type,Opaque", "secrets", {}, 0},  // no such property
      // Every volume has the same (empty) namespace: the next key decides.
      {"/v1/persistentvolume?sortBy=d,namespace,a,name",
       "items",
       {"/pv-bare", "/pv-bound", "/pv-free", "/pv-released"},
       4},
      {"/v1/persistentvolume?filterBy=namespace,shop", "items", {}, 0},
      {"/v1/persistentvolume?filterBy=name,pv-b&sortBy=d,creationTimestamp",
       "items",
       {"/pv-bare", "/pv-bound"},
       2},
      {"/v1/persistentvolume?sortBy=a,name&itemsPerPage=1&page=2", "items", {"/pv-bound"}, 4},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(Keys(Data(r).Find(c.items)), c.keys) << c.path;
    EXPECT_EQ(Total(r), c.total) << c.path;
  }
}

// Checks that detail views pass the data map through unchanged, and that the two kinds differ when
// there is none.
TEST_F(StorageViews, DetailsShowDataAsKubernetesHoldsIt) {
  // The values as kubectl reads them: config texts, and secret bytes in padded Base64.
  struct Case {
    const char* path;
    std::vector<std::string> kubectl;
  };
  const Case cases[] = {
      {"/v1/configmap/shop/app-config", {"get", "configmap", "app-config", "-n", "shop"}},
      {"/v1/configmap/ops/settings", {"get", "configmap", "settings", "-n", "ops"}},
      {"/v1/secret/shop/db-pass", {"get", "secret", "db-pass", "-n", "shop"}},
      {"/v1/secret/dev/registry", {"get", "secret", "registry", "-n", "dev"}},
  };
  for (const Case& c : cases) {
    // The row is const, so its arguments are copied before the output format is appended.
    std::vector<std::string> args = c.kubectl;
    args.insert(args.end(), {"-o", "json"});
    // Copies the data value out within this statement, because the parsed document it points into
    // is a temporary that ends with it.
    json::Value want = *Kubectl(args).Find("data");
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    // Both sides are compared in serialized form, so a secret value that was decoded on the way
    // would differ from kubectl's Base64 text.
    EXPECT_EQ(Data(r).Find("data")->Dump(), want.Dump()) << c.path;
  }

  // Without data: a config map leaves the key out, a secret shows null.
  json::Value binary_only = Get("/v1/configmap/shop/binary-only");
  ASSERT_EQ(Code(binary_only), 200) << binary_only.Dump();
  // A null pointer from Find means the key is absent, unlike the placeholder secret below, where
  // the key is present and its value serializes as "null".
  EXPECT_EQ(Data(binary_only).Find("data"), nullptr) << binary_only.Dump();
  EXPECT_EQ(Data(binary_only).Find("binaryData"), nullptr) << binary_only.Dump();
  json::Value placeholder = Get("/v1/secret/ops/placeholder");
  ASSERT_EQ(Code(placeholder), 200) << placeholder.Dump();
  EXPECT_EQ(Data(placeholder).Find("data")->Dump(), "null");
  EXPECT_EQ(Data(placeholder).GetString("type"), "Opaque");
}

// Each row is checked twice, against the volume's detail and against its entry in the list. The
// claim is written as "namespace/name" and is empty for an unclaimed volume; a volume without
// mount options shows null, and one without a source shows an empty object.
TEST_F(StorageViews, VolumesShowTheirClaimMountOptionsAndSource) {
  struct Case {
    const char* name;
    const char* claim;
    // This and source hold serialized JSON that is compared as text, so spacing and key order in
    // the rows must match what Dump writes.
    const char* mount_options;
    const char* source;
  };
  const Case cases[] = {
      {"pv-bound", "shop/data", R"(["hard","nfsvers=4.1"])",
       R"({"nfs":{"server":"10.0.0.5","path":"/exports/data"}})"},
      {"pv-free", "", "null",
       R"({"hostPath":{"path":"/mnt/disks/free","type":"DirectoryOrCreate"}})"},
      {"pv-released", "ops/old-logs", "null",
       R"({"csi":{"driver":"ebs.csi.aws.com","volumeHandle":"vol-0f1e2d"}})"},
      {"pv-bare", "", "null", "{}"},
  };
  json::Value list = Get("/v1/persistentvolume");
  ASSERT_EQ(Code(list), 200) << list.Dump();
  for (const Case& c : cases) {
    json::Value r = Get(std::string("/v1/persistentvolume/") + c.name);
    ASSERT_EQ(Code(r), 200) << c.name << r.Dump();
    const json::Value& d = Data(r);
    EXPECT_EQ(d.GetString("claim"), c.claim) << c.name;
    EXPECT_EQ(d.Find("mountOptions")->Dump(), c.mount_options) << c.name;
    EXPECT_EQ(d.Find("persistentVolumeSource")->Dump(), c.source) << c.name;
    // The list's summary is the detail's head.
    for (const json::Value& item : Data(list).Find("items")->as_array()) {
      // Picks the list entry for this row by name, because the order of the unsorted list is not
      // relied on.
      if (item.Find("objectMeta")->GetString("name") != c.name) continue;
      EXPECT_EQ(item.GetString("claim"), c.claim) << c.name;
      EXPECT_EQ(item.Find("mountOptions")->Dump(), c.mount_options) << c.name;
      // The source belongs to the detail only, so the key must be missing from list entries
      // altogether, not merely null.
      EXPECT_EQ(item.Find("persistentVolumeSource"), nullptr) << c.name;
    }
  }
}

// A lookup that fails gives code 400 with the API server's message and null data. The rows for
// dev/app-config and dev/db-pass name objects that exist in shop, which proves that the namespace
// takes part in the lookup.
TEST_F(StorageViews, MissingObjectsAnswerTheApiNotFoundText) {
  struct Case {
    const char* path;
    const char* message;
  };
  const Case cases[] = {
      {"/v1/configmap/shop/nope", "configmaps \"nope\" not found"},
      {"/v1/configmap/dev/app-config", "configmaps \"app-config\" not found"},
      {"/v1/secret/shop/nope", "secrets \"nope\" not found"},
      {"/v1/secret/dev/db-pass", "secrets \"db-pass\" not found"},
      {"/v1/persistentvolume/nope", "persistentvolumes \"nope\" not found"},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    EXPECT_EQ(Code(r), 400) << c.path;
    EXPECT_EQ(r.GetString("message"), c.message) << c.path;
    EXPECT_TRUE(Data(r).is_null()) << c.path;
  }
}

// A 403 on the list call still gives code 200, with an empty list and the API status under
// "errors", whereas a 500 gives code 400 and no data. Both halves run for every path, so the two
// outcomes are compared on the same route.
TEST_F(StorageViews, ForbiddenListsCarryTheErrorWhileOtherFailuresFailTheView) {
  struct Case {
    const char* path;
    const char* fault;  // for both the cluster-wide and the namespaced list
    const char* items;
  };
  const Case cases[] = {
      {"/v1/configmap", "configmaps", "items"},
      {"/v1/configmap/shop", "configmaps", "items"},
      {"/v1/secret", "secrets", "secrets"},
      {"/v1/secret/shop,ops", "secrets", "secrets"},
      {"/v1/secret/ops", "secrets", "secrets"},
      {"/v1/persistentvolume", "persistentvolumes", "items"},
  };
  for (const Case& c : cases) {
    const std::string resource = c.fault;
    const std::string text =
        resource + " is forbidden: User \"viewer\" cannot list resource \"" + resource + "\"";
    // Each fault line gives method, path, status, reason and message. Both list URLs are covered
    // because the route decides which one is called: one namespace uses the namespaced list, while
    // "shop,ops" or no namespace uses the cluster-wide one.
    SetFaults("GET /api/v1/" + resource + " 403 Forbidden " + text + "\nGET /api/v1/namespaces/*/" +
              resource + " 403 Forbidden " + text + "\n");
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(Data(r).Find(c.items)->Dump(), "[]") << c.path;
    EXPECT_EQ(Total(r), 0) << c.path;
    const json::Value& errors = *Data(r).Find("errors");
    // Must hold before the first element is read below. It also shows that the one failed list is
    // reported once.
    ASSERT_EQ(errors.as_array().size(), 1u) << c.path << r.Dump();
    const json::Value& status = *errors.as_array()[0].Find("ErrStatus");
    EXPECT_EQ(status.Find("code")->as_int(), 403) << c.path;
    EXPECT_EQ(status.GetString("reason"), "Forbidden") << c.path;
    EXPECT_EQ(status.GetString("message"), text) << c.path;

    // The same two URLs now answer 500, so only the kind of failure differs from the request
    // above.
    SetFaults("GET /api/v1/" + resource + " 500 InternalError etcd is unavailable\n" +
              "GET /api/v1/namespaces/*/" + resource + " 500 InternalError etcd is unavailable\n");
    json::Value failed = Get(c.path);
    EXPECT_EQ(Code(failed), 400) << c.path;
    EXPECT_EQ(failed.GetString("message"), "etcd is unavailable") << c.path;
    EXPECT_TRUE(Data(failed).is_null()) << c.path;
  }
}

// Every route stores its audit record first, failing ones too.
TEST_F(StorageViews, EveryRouteIsAuditedWithItsModuleAndOperation) {
  struct Case {
    const char* path;
    const char* audit;
  };
  const Case cases[] = {
      {"/v1/configmap", "存储 ConfigMap/获取configmap信息"},
      {"/v1/configmap/shop", "存储 ConfigMap/获取configmap信息"},
      {"/v1/configmap/shop/app-config", "存储 ConfigMap/获取configmap详情信息"},
      {"/v1/configmap/shop/nope", "存储 ConfigMap/获取configmap详情信息"},
      {"/v1/secret", "存储 Secret/获取secret列表"},
      {"/v1/secret/shop", "存储 Secret/获取secret列表"},
      {"/v1/secret/shop/db-pass", "存储 Secret/获取secret详情"},
      {"/v1/secret/shop/nope", "存储 Secret/获取secret详情"},
      {"/v1/persistentvolume", "存储 存储卷/获取PV列表"},
      {"/v1/persistentvolume/pv-bound", "存储 存储卷/获取PV详情"},
      {"/v1/persistentvolume/nope", "存储 存储卷/获取PV详情"},
  };
  for (const Case& c : cases) {
    // The answer is ignored on purpose: the "nope" rows fail, yet must leave the same audit text
    // as a successful detail request.
    Get(c.path);
    // Compares the newest record after each request, so every row must be read back before the
    // next request is sent. The appended newline is part of what LastAudit returns.
    EXPECT_EQ(LastAudit(), std::string(c.audit) + "\n") << c.path;
  }
}

TEST_F(StorageViews, SecretValuesNeverReachTheServerLog) {
  // Every secret route, at debug level (the fixture's server logs requests in "dev").
  const char* paths[] = {"/v1/secret",
                         "/v1/secret/shop",
                         "/v1/secret/shop,dev",
                         "/v1/secret/shop/db-pass",
                         "/v1/secret/shop/shop-tls",
                         "/v1/secret/dev/registry",
                         "/v1/secret/ops/placeholder"};
  for (const char* path : paths) {
    json::Value r = Get(path);
    ASSERT_EQ(Code(r), 200) << path << r.Dump();
  }
  // Read only after all the requests have been answered, so that one snapshot covers every route
  // above.
  const std::string log = server_->ReadLog();
  ASSERT_NE(log.find("Getting details of db-pass secret in shop namespace"), std::string::npos)
      << "the views' log lines are missing: is the log read at all?";
  // The values as stored (Base64) and as the bytes they stand for.
  const char* values[] = {
      "c2hvcA==",
      "cDRzc3dvcmQtb2Ytc2hvcA==",
      "p4ssword-of-shop",
      "a2V5LW9mLXRoZS1zaG9wLXRscw==",
      "key-of-the-shop-tls",
      "eyJhdXRocyI6eyJyZWcuZXhhbXBsZSI6eyJhdXRoIjoiWkdWMk9tUmxkaTF3WVhOeiJ9fX0=",
      "ZGV2OmRldi1wYXNz",
      "dev-pass"};
  for (const char* value : values) {
    EXPECT_EQ(log.find(value), std::string::npos) << value << " is in the server log";
  }
}

}  // namespace
