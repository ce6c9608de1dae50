// kubectl against kubesim: every command must be accepted by the real client and show
// what kubesim holds (the demo cluster unless a test changes it).
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json/value.h"
#include "support/kubesim_process.h"

namespace kubesim_test {

using testing_support::CommandResult;
using testing_support::RunCommand;
using Kubesim = testing_support::KubesimProcess;
namespace {

using Names = std::set<std::string>;

// Collects names without their namespaces, so two objects with the same name in different
// namespaces count once. DemoFixtureNames merges them in the same way, which keeps the two
// comparable. The text must be a list with an "items" array.
Names ItemNames(const std::string& list_json) {
  Names out;
  json::Value v = json::Parse(list_json);
  for (const auto& item : v.Find("items")->as_array())
    out.insert(item.Find("metadata")->GetString("name"));
  return out;
}

// The path starts from the source root set at build time, so the tests do not depend on the
// directory they are run from.
const std::filesystem::path kDemoDir =
    std::filesystem::path(BINNACLE_SOURCE_ROOT) / "tools/kubesim/fixtures/demo";

// The names of the demo fixtures' objects by kind, read from the manifests themselves, so
// that kubesim's lists are checked against what the files hold rather than a copy of it.
std::map<std::string, Names> DemoFixtureNames() {
  std::map<std::string, Names> out;
  // The lambda takes itself as a parameter because it cannot refer to its own name while its type
  // is still being deduced. It needs the recursion to step into list objects.
  auto add = [&out](const YAML::Node& obj, auto& self) -> void {
    // Skips documents that hold no object, such as the empty one left by a stray "---".
    if (!obj.IsMap() || !obj["kind"]) return;
    const std::string kind = obj["kind"].as<std::string>();
    // A kind such as "PodList" is unpacked, and each item is recorded under the kind it states
    // itself, so the list never shows up as an object.
    if (kind.size() > 4 && kind.ends_with("List")) {
      for (const auto& item : obj["items"]) self(item, self);
      return;
    }
    out[kind].insert(obj["metadata"]["name"].as<std::string>());
  };
  // Directory order is unspecified, which is harmless because the results go into sets.
  // Subdirectories are not entered, and files with another extension, ".yml" included, are
  // ignored.
  for (const auto& e : std::filesystem::directory_iterator(kDemoDir)) {
    if (e.path().extension() != ".yaml") continue;
    // A manifest may hold several documents separated by "---"; loading only the first would miss
    // the rest.
    for (const auto& doc : YAML::LoadAllFromFile(e.path().string())) add(doc, add);
  }
  return out;
}

// A fixture directory holding only the named demo files: tests that pin exact selector
// results keep to these, so new demo objects elsewhere do not change their answers.
std::string DemoSubset(const std::string& name, const std::vector<std::string>& files) {
  const auto dir = std::filesystem::path(testing::TempDir()) / name;
  // A directory left by an earlier run is removed first. copy_file throws if the target exists,
  // and an old file no longer in the list would otherwise still be loaded as a fixture.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& f : files) std::filesystem::copy_file(kDemoDir / f, dir / f);
  return dir.string();
}

// Puts the exit code and both streams into one text for failure messages, since kubectl's reason
// for failing is usually on stderr while the tests mostly read stdout.
std::string Describe(const CommandResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
}

TEST(KubectlTest, VersionShowsServerVersion) {
  Kubesim sim({.args = {"--server-version", "v1.31.7"}});
  CommandResult r = sim.Kubectl({"version", "-o", "json"});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  json::Value v = json::Parse(r.out);
  const json::Value* server = v.Find("serverVersion");
  ASSERT_NE(server, nullptr) << r.out;
  // The server has to split the version it was given: "v1.31.7" must come back whole and also as
  // major "1" and minor "31".
  EXPECT_EQ(server->GetString("gitVersion"), "v1.31.7");
  EXPECT_EQ(server->GetString("major"), "1");
  EXPECT_EQ(server->GetString("minor"), "31");
}

TEST(KubectlTest, ApiResourcesListsServedGroupsAndCustomResources) {
  Kubesim sim;
  CommandResult r = sim.Kubectl({"api-resources", "--no-headers"});
  ASSERT_EQ(r.exit_code, 0) << Describe(r);
  for (const char* row :
       {"pods", "deployments", "cronjobs", "horizontalpodautoscalers", "ingresses", "clusterroles",
        "storageclasses", "customresourcedefinitions", "crontabs", "persistentvolumes"}) {
    // The newline before and the space after the name make it match a whole first column, so
    // "pods" is not found inside a longer word. The resource printed on the very first line has no
    // newline before it and cannot be checked this way.
    EXPECT_NE(r.out.find(std::string("\n") + row + " "), std::string::npos) << row << "\n" << r.out;
  }
  EXPECT_NE(r.out.find("stable.example.com/v1"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    bool v1beta1_served;
  };
  for (const Case& c : {Case{{}, true}, Case{{"--no-batch-v1beta1"}, false}}) {
    Kubesim s({.args = c.args});
    CommandResult v = s.Kubectl({"api-versions"});
    ASSERT_EQ(v.exit_code, 0) << Describe(v);
    // The newline is part of the search because "batch/v1" is also the beginning of
    // "batch/v1beta1".
    EXPECT_NE(v.out.find("batch/v1\n"), std::string::npos);
    EXPECT_EQ(v.out.find("batch/v1beta1\n") != std::string::npos, c.v1beta1_served) << v.out;
    // The form resource.version.group makes kubectl ask for exactly this version. With plain
    // "cronjobs" it could use batch/v1 and succeed on both servers.
    CommandResult cj = s.Kubectl({"get", "cronjobs.v1beta1.batch", "-n", "demo", "-o", "name"});
    EXPECT_EQ(cj.exit_code == 0, c.v1beta1_served) << Describe(cj);
    if (c.v1beta1_served) {
      EXPECT_EQ(cj.out, "cronjob.batch/nightly-backup\n");
    }
  }
}

TEST(KubectlTest, GetListsEveryKindOfTheDemoCluster) {
  Kubesim sim;
  const std::map<std::string, Names> fixtures = DemoFixtureNames();
  struct Case {
    std::string resource;
    std::string kind;
  };
  // The first column is what kubectl is asked for and the second is the kind under which
  // DemoFixtureNames files the objects. A new row needs at least one object of its kind in the
  // fixtures, or the ASSERT in the loop stops the test.
  const std::vector<Case> cases = {
      {"nodes", "Node"},
      {"namespaces", "Namespace"},
      {"deployments", "Deployment"},
      {"replicasets", "ReplicaSet"},
      {"daemonsets", "DaemonSet"},
      {"statefulsets", "StatefulSet"},
      {"jobs", "Job"},
      {"cronjobs", "CronJob"},
      {"services", "Service"},
      {"endpoints", "Endpoints"},
      {"configmaps", "ConfigMap"},
      {"secrets", "Secret"},
      {"persistentvolumes", "PersistentVolume"},
      {"persistentvolumeclaims", "PersistentVolumeClaim"},
      {"resourcequotas", "ResourceQuota"},
      {"limitranges", "LimitRange"},
      {"storageclasses", "StorageClass"},
      {"customresourcedefinitions", "CustomResourceDefinition"},
      {"crontabs", "CronTab"},
      {"pods", "Pod"},
      {"events", "Event"},
  };
  for (const auto& c : cases) {
    CommandResult r = sim.Kubectl({"get", c.resource, "-A", "-o", "json"});
    ASSERT_EQ(r.exit_code, 0) << c.resource << "\n" << Describe(r);
    // at() below throws for a missing kind, so this check comes first and names the kind in its
    // message.
    ASSERT_TRUE(fixtures.count(c.kind)) << c.kind << " is missing from the demo fixtures";
    EXPECT_EQ(ItemNames(r.out), fixtures.at(c.kind)) << c.resource;
  }
  // The table printer: a header with the namespace column under -A, then a line per pod.
  CommandResult pods = sim.Kubectl({"get", "pods", "-A"});
  ASSERT_EQ(pods.exit_code, 0) << Describe(pods);
  // Every pod takes one line and the header one more, so 12 pods would have to give 13 newlines.
  EXPECT_EQ(size_t(std::count(pods.out.begin(), pods.out.end(), '\n')),
            fixtures.at("Pod").size() + 1)
      << pods.out;
  // rfind with position 0 looks only at the start of the text, which makes this a "starts with"
  // test.
  EXPECT_EQ(pods.out.rfind("NAMESPACE", 0), 0u) << pods.out;

  // A single object comes back whole, with kind and apiVersion.
  CommandResult pod =
      sim.Kubectl({"get", "pod", "api-5f6c8d7b9a-h7v2n", "-n", "demo", "-o", "json"});
  ASSERT_EQ(pod.exit_code, 0) << Describe(pod);
  json::Value p = json::Parse(pod.out);
  EXPECT_EQ(p.GetString("kind"), "Pod");
  EXPECT_EQ(p.GetString("apiVersion"), "v1");
  EXPECT_EQ(p.Find("spec")->GetString("nodeName"), "worker-1");
  // The reference points into the parsed document above, which must stay in scope while it is
  // used.
  const json::Value& cs = p.Find("status")->Find("containerStatuses")->as_array().at(0);
  EXPECT_EQ(cs.Find("restartCount")->as_int(), 14);
  EXPECT_EQ(cs.Find("state")->Find("waiting")->GetString("reason"), "CrashLoopBackOff");
  EXPECT_EQ(p.Find("metadata")->Find("ownerReferences")->as_array().at(0).GetString("name"),
            "api-5f6c8d7b9a");

  CommandResult missing = sim.Kubectl({"get", "deployment", "nope", "-n", "demo"});
  EXPECT_NE(missing.exit_code, 0);
  EXPECT_NE(missing.err.find("Error from server (NotFound): deployments.apps \"nope\" not found"),
            std::string::npos)
      << Describe(missing);
}

TEST(KubectlTest, SelectorsFilterAsTheApiServerDoes) {
  // The standard demo set is switched off and a copied subset loaded in its place. A case that
  // needs an object from a further fixture file needs that file added to this list.
  Kubesim sim(
      {.demo_fixtures = false,
       .args = {"--fixtures",
                DemoSubset("selectors", {"00-namespaces.yaml", "01-nodes.yaml",
                                         "10-demo-workloads.yaml", "11-monitoring-workloads.yaml",
                                         "12-kube-system.yaml", "13-jobs.yaml", "20-services.yaml",
                                         "30-config.yaml", "60-crd.yaml", "70-events.yaml"})}});
  // A row fills in either the names or the error. An empty error text means that the command must
  // succeed, even if the name set were empty.
  struct Case {
    std::vector<std::string> args;
    Names names;        // expected on success
    std::string error;  // expected stderr text on failure
  };
  // Commas in both selector kinds mean "and". "!tier,app" therefore picks deployments that have an
  // app label but no tier label, and the two "!=" terms on the phase leave only pods that are
  // neither running nor pending. The last two rows use unknown fields, which must be refused with
  // an error and not treated as matching nothing.
  const std::vector<Case> cases = {
      {{"pods", "-n", "demo", "-l", "app=web"},
       {"web-7d4b9c8f6d-c4r7w", "web-7d4b9c8f6d-m9qzt", "web-7d4b9c8f6d-x2k8p"},
       ""},
      {{"deployments", "-A", "-l", "tier in (frontend,backend)"}, {"api", "web"}, ""},
      {{"deployments", "-A", "-l", "!tier,app"}, {"prometheus", "worker"}, ""},
      {{"pods", "-A", "--field-selector", "spec.nodeName=worker-2,status.phase=Running"},
       {"db-1", "node-exporter-tz6pd", "prometheus-84c6d9f7b5-k2j4m", "web-7d4b9c8f6d-m9qzt"},
       ""},
      {{"pods", "-A", "--field-selector", "status.phase!=Running,status.phase!=Pending"},
       {"db-migrate-9kq2x", "report-2025-03-01-w7c5t"},
       ""},
      {{"secrets", "-n", "demo", "--field-selector", "type=kubernetes.io/tls"}, {"web-tls"}, ""},
      {{"events", "-A", "--field-selector", "type=Warning,involvedObject.kind=Pod"},
       {"api-5f6c8d7b9a-h7v2n.182a1b2c3d4e5f62", "worker-6b8f9d5c7e-z5l9k.182a1b2c3d4e5f63"},
       ""},
      {{"services", "-A", "--field-selector", "spec.type=ExternalName"}, {"external-db"}, ""},
      {{"crontabs", "-A", "--field-selector", "spec.image=registry.example.com/demo/warmer:0.3"},
       {"cache-warmer"},
       ""},
      {{"configmaps", "-A", "--field-selector", "metadata.name=web-config"}, {"web-config"}, ""},
      {{"pods", "-n", "demo", "--field-selector", "foo=bar"},
       {},
       "Unable to find \"/v1, Resource=pods\" that match label selector \"\", field selector "
       "\"foo=bar\": field label not supported: foo"},
      {{"configmaps", "-n", "demo", "--field-selector", "data.x=1"},
       {},
       "\"data.x\" is not a known field selector: only \"metadata.name\", \"metadata.namespace\""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"get"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", "json"});
    CommandResult r = sim.Kubectl(args);
    // The first and last arguments are enough to identify a row in a failure message, as in "pods
    // app=web".
    std::string label = c.args[0] + " " + c.args.back();
    if (c.error.empty()) {
      ASSERT_EQ(r.exit_code, 0) << label << "\n" << Describe(r);
      EXPECT_EQ(ItemNames(r.out), c.names) << label;
    } else {
      EXPECT_NE(r.exit_code, 0) << label;
      EXPECT_NE(r.err.find("Error from server (BadRequest): "), std::string::npos) << Describe(r);
      EXPECT_NE(r.err.find(c.error), std::string::npos) << Describe(r);
    }
  }
}

TEST(KubectlTest, CreateReplaceAndForegroundDelete) {
  Kubesim sim;
  // kubectl creates the documents in file order, so the namespace has to come before the objects
  // placed in it.
  const std::string manifest = sim.WriteFile("shop.yaml", R"(apiVersion: v1
kind: Namespace
metadata:
  name: shop
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: settings
  namespace: shop
data:
  mode: "blue"
---
apiVersion: apps/v1
kind: Deployment
metadata:
  name: cart
  namespace: shop
  labels: {app: cart}
spec:
  replicas: 1
  selector: {matchLabels: {app: cart}}
  template:
    metadata: {labels: {app: cart}}
    spec:
      containers: [{name: cart, image: "nginx:1.27"}]
---
apiVersion: stable.example.com/v1
kind: CronTab
metadata:
  name: cleanup
  namespace: shop
spec: {cronSpec: "0 * * * *", image: "busybox:1.36", replicas: 1}
)");
  // With validation off, kubectl sends the manifest without first checking it against a schema
  // from the server.
  CommandResult created = sim.Kubectl({"create", "-f", manifest, "--validate=false"});
  ASSERT_EQ(created.exit_code, 0) << Describe(created);
  EXPECT_EQ(created.out,
            "namespace/shop created\nconfigmap/settings created\ndeployment.apps/cart created\n"
            "crontab.stable.example.com/cleanup created\n");
  CommandResult again = sim.Kubectl({"create", "-f", manifest, "--validate=false"});
  EXPECT_NE(again.exit_code, 0);
  // The second run fails for each document, and kubectl carries on after the namespace. Looking
  // for the config map's error also shows that it got past the first failure.
  EXPECT_NE(again.err.find("Error from server (AlreadyExists): error when creating \"" + manifest +
                           "\": configmaps \"settings\" already exists"),
            std::string::npos)
      << Describe(again);

  std::string text = R"(apiVersion: v1
kind: ConfigMap
metadata:
  name: settings
  namespace: shop
data:
  mode: "green"
)";
  // Written under a new name, so the first manifest stays as it was created. Only the data
  // differs, which makes "green" below proof that the object was replaced.
  const std::string changed = sim.WriteFile("shop-2.yaml", text);
  CommandResult replaced = sim.Kubectl({"replace", "-f", changed, "--validate=false"});
  ASSERT_EQ(replaced.exit_code, 0) << Describe(replaced);
  EXPECT_EQ(replaced.out, "configmap/settings replaced\n");
  CommandResult got = sim.Kubectl({"get", "configmap", "settings", "-n", "shop", "-o", "json"});
  ASSERT_EQ(got.exit_code, 0) << Describe(got);
  EXPECT_EQ(json::Parse(got.out).Find("data")->GetString("mode"), "green");

  // Foreground deletion of the web deployment takes its replica set and pods with it.
  CommandResult del = sim.Kubectl(
      {"delete", "deployment", "web", "-n", "demo", "--cascade=foreground", "--timeout=30s"});
  ASSERT_EQ(del.exit_code, 0) << Describe(del);
  EXPECT_EQ(del.out, "deployment.apps \"web\" deleted\n");
  CommandResult rs = sim.Kubectl({"get", "replicasets", "-n", "demo", "-o", "json"});
  ASSERT_EQ(rs.exit_code, 0) << Describe(rs);
  Names sets = ItemNames(rs.out);
  // Checks both sides of the cascade: the replica set of "web" is gone, while those of the other
  // deployments are untouched.
  EXPECT_FALSE(sets.count("web-7d4b9c8f6d"));
  EXPECT_TRUE(sets.count("api-5f6c8d7b9a") && sets.count("worker-6b8f9d5c7e"));
  CommandResult pods = sim.Kubectl({"get", "pods", "-n", "demo", "-l", "app", "-o", "json"});
  ASSERT_EQ(pods.exit_code, 0) << Describe(pods);
  Names left = ItemNames(pods.out);
  EXPECT_TRUE(std::none_of(left.begin(), left.end(),
                           [](const std::string& n) { return n.rfind("web-", 0) == 0; }));
  // none_of is also true for an empty list, so this check shows that pods are still listed and
  // that an unrelated one survived.
  EXPECT_TRUE(left.count("db-0"));

  // Orphaning keeps the dependents.
  CommandResult orphan =
      sim.Kubectl({"delete", "deployment", "api", "-n", "demo", "--cascade=orphan"});
  ASSERT_EQ(orphan.exit_code, 0) << Describe(orphan);
  CommandResult kept =
      sim.Kubectl({"get", "replicaset", "api-5f6c8d7b9a", "-n", "demo", "-o", "json"});
  ASSERT_EQ(kept.exit_code, 0) << Describe(kept);
  // The key itself must be gone after orphaning; an empty array would make Find return a pointer
  // and fail this check.
  EXPECT_EQ(json::Parse(kept.out).Find("metadata")->Find("ownerReferences"), nullptr);
}

// What kubectl shows of one object: "gone", or "live"/"deleting" with its finalizers and
// "unowned" when it has no owner references.
std::string Shown(Kubesim& sim, const std::string& what, const std::string& ns = "demo") {
  // The parts are joined in a fixed order, state, finalizers, "unowned", so an object can be
  // compared with one string such as: deleting ["foregroundDeletion"] unowned. Cluster-scoped
  // objects are asked for with an empty namespace.
  CommandResult r = sim.Kubectl({"get", what, "-n", ns, "-o", "json"});
  if (r.exit_code != 0) {
    // Only a NotFound answer counts as "gone". Any other failure is returned with its text, so a
    // broken command cannot pass for a deleted object.
    return r.err.find("(NotFound)") != std::string::npos ? "gone" : "error: " + r.err;
  }
  json::Value obj = json::Parse(r.out);
  const json::Value* meta = obj.Find("metadata");
  std::string s = meta->Find("deletionTimestamp") ? "deleting" : "live";
  if (const json::Value* f = meta->Find("finalizers")) s += " " + f->Dump();
  if (!meta->Find("ownerReferences")) s += " unowned";
  return s;
}

// Bodies for a JSON merge patch. Such a patch replaces an array as a whole, so the first leaves
// exactly one finalizer, and null removes the field.
std::string Hold(bool on) {
  return on ? R"({"metadata":{"finalizers":["example.com/hold"]}})"
            : R"({"metadata":{"finalizers":null}})";
}

// The three propagation policies, told apart by what kubectl shows while a finalizer
// holds one pod of the workload, and after it is released.
TEST(KubectlTest, DeletionPoliciesDifferInWhatStaysMeanwhile) {
  Kubesim sim;
  struct Case {
    std::string app, cascade;
    std::string deployment, replica_set, held_pod;  // shown while the pod is held
    bool other_pods_stay;
    std::string held_pod_after;  // once released
  };
  // In the foreground the owners wait, marked as deleting, until the held pod is gone. In the
  // background they vanish at once and only the pod lingers. Orphaning removes just the
  // deployment: the replica set lives on without an owner, while the pod is never deleted and
  // still belongs to the replica set, so it is not "unowned".
  const std::vector<Case> cases = {
      {"web", "foreground", R"(deleting ["foregroundDeletion"] unowned)",
       R"(deleting ["foregroundDeletion"])", R"(deleting ["example.com/hold"])", false, "gone"},
      {"api", "background", "gone", "gone", R"(deleting ["example.com/hold"])", false, "gone"},
      {"worker", "orphan", "gone", "live unowned", R"(live ["example.com/hold"])", true, "live"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cascade);
    CommandResult rs = sim.Kubectl({"get", "rs", "-n", "demo", "-l", "app=" + c.app, "-o", "name"});
    CommandResult pods =
        sim.Kubectl({"get", "pods", "-n", "demo", "-l", "app=" + c.app, "-o", "name"});
    ASSERT_EQ(rs.exit_code, 0) << Describe(rs);
    ASSERT_FALSE(pods.out.empty()) << Describe(pods);
    // "-o name" prints one "type/name" per line, a form that get and patch accept as it stands.
    // The first line is enough here.
    std::string replica_set = rs.out.substr(0, rs.out.find('\n'));
    std::string held = pods.out.substr(0, pods.out.find('\n'));
    // One line is the pod that will be held: three pods give 2 others.
    long others = std::count(pods.out.begin(), pods.out.end(), '\n') - 1;
    // The finalizer has to be in place before the delete, or the pod could be gone before its
    // state is looked at.
    CommandResult patch =
        sim.Kubectl({"patch", held, "-n", "demo", "--type=merge", "-p", Hold(true)});
    ASSERT_EQ(patch.exit_code, 0) << Describe(patch);

    // Without --wait=false kubectl would wait for the deletion to finish, which in the foreground
    // case cannot happen until the pod is released further down.
    CommandResult del = sim.Kubectl(
        {"delete", "deployment", c.app, "-n", "demo", "--cascade=" + c.cascade, "--wait=false"});
    ASSERT_EQ(del.exit_code, 0) << Describe(del);
    EXPECT_EQ(Shown(sim, "deployment/" + c.app), c.deployment);
    EXPECT_EQ(Shown(sim, replica_set), c.replica_set);
    EXPECT_EQ(Shown(sim, held), c.held_pod);
    CommandResult left =
        sim.Kubectl({"get", "pods", "-n", "demo", "-l", "app=" + c.app, "-o", "name"});
    // The held pod is still listed under each policy, so it is subtracted again. What remains must
    // be zero, or the earlier number when orphaning.
    EXPECT_EQ(std::count(left.out.begin(), left.out.end(), '\n') - 1,
              c.other_pods_stay ? others : 0)
        << left.out;

    // Removing the last finalizer completes a deletion that is already pending. The orphaned pod
    // has none pending, so the same patch leaves it "live".
    patch = sim.Kubectl({"patch", held, "-n", "demo", "--type=merge", "-p", Hold(false)});
    ASSERT_EQ(patch.exit_code, 0) << Describe(patch);
    EXPECT_EQ(Shown(sim, held), c.held_pod_after);
    // Only foreground owners were still present before the release, so only they have to be
    // checked for having disappeared since.
    if (c.cascade == "foreground") {
      EXPECT_EQ(Shown(sim, "deployment/" + c.app), "gone");
      EXPECT_EQ(Shown(sim, replica_set), "gone");
    }
  }
}

// A namespace being deleted stays Terminating, refusing new objects, until the objects in
// it are gone.
TEST(KubectlTest, NamespaceStaysTerminatingUntilItsObjectsAreGone) {
  Kubesim sim;
  // One config map has a finalizer and the other has none, so emptying the namespace removes the
  // second and gets stuck on the first.
  const std::string manifest = sim.WriteFile("shop.yaml", R"(apiVersion: v1
kind: Namespace
metadata: {name: shop}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: held, namespace: shop, finalizers: [example.com/hold]}
---
apiVersion: v1
kind: ConfigMap
metadata: {name: free, namespace: shop}
)");
  CommandResult created = sim.Kubectl({"create", "-f", manifest, "--validate=false"});
  ASSERT_EQ(created.exit_code, 0) << Describe(created);
  // Waiting would block here, as the namespace cannot go away while "held" keeps its finalizer.
  CommandResult del = sim.Kubectl({"delete", "namespace", "shop", "--wait=false"});
  ASSERT_EQ(del.exit_code, 0) << Describe(del);

  CommandResult ns = sim.Kubectl({"get", "namespace", "shop", "-o", "json"});
  ASSERT_EQ(ns.exit_code, 0) << Describe(ns);
  json::Value v = json::Parse(ns.out);
  EXPECT_EQ(v.Find("status")->GetString("phase"), "Terminating");
  EXPECT_NE(v.Find("metadata")->Find("deletionTimestamp"), nullptr);
  // The free object goes at once even though the namespace itself is still there; only the held
  // one is left, marked as deleting.
  EXPECT_EQ(Shown(sim, "configmap/free", "shop"), "gone");
  EXPECT_EQ(Shown(sim, "configmap/held", "shop"), R"(deleting ["example.com/hold"] unowned)");

  const std::string late = sim.WriteFile(
      "late.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: late, namespace: shop}\n");
  CommandResult refused = sim.Kubectl({"create", "-f", late, "--validate=false"});
  EXPECT_NE(refused.exit_code, 0);
  EXPECT_NE(refused.err.find("Error from server (Forbidden): error when creating \"" + late +
                             "\": configmaps \"late\" is forbidden: unable to create new "
                             "content in namespace shop because it is being terminated"),
            std::string::npos)
      << Describe(refused);

  // A namespace that is terminating refuses new objects but must still accept changes to existing
  // ones, or the finalizer could never be removed.
  CommandResult patch =
      sim.Kubectl({"patch", "configmap", "held", "-n", "shop", "--type=merge", "-p", Hold(false)});
  ASSERT_EQ(patch.exit_code, 0) << Describe(patch);
  // No second delete is sent: the namespace has to finish by itself once its last object is gone.
  // It is cluster-scoped, hence the empty namespace argument.
  EXPECT_EQ(Shown(sim, "namespace/shop", ""), "gone");
}

// The server serves a custom resource under the plural it accepted (the definition's
// status), which may lag its spec.
TEST(KubectlTest, CustomResourcesAreServedUnderTheirAcceptedPlural) {
  Kubesim sim({.args = {"--fixtures", std::string(BINNACLE_SOURCE_ROOT) +
                                          "/tools/kubesim/fixtures/renamed-crd"}});
  CommandResult got = sim.Kubectl({"get", "dbbackups", "-n", "demo", "-o", "name"});
  ASSERT_EQ(got.exit_code, 0) << Describe(got);
  // The request uses the plural, while "-o name" prints the singular with the group, so the two
  // words differ here.
  EXPECT_EQ(got.out, "backup.ops.example.com/nightly\n");
  // The other plural must not work as an alias: kubectl finds no such type in discovery and fails
  // before it asks for any object.
  CommandResult spec_plural = sim.Kubectl({"get", "backups", "-n", "demo"});
  EXPECT_NE(spec_plural.exit_code, 0);
  EXPECT_NE(spec_plural.err.find("the server doesn't have a resource type \"backups\""),
            std::string::npos)
      << Describe(spec_plural);
}

TEST(KubectlTest, CustomResourcesFollowTheirDefinition) {
  Kubesim sim({.args = {"--no-batch-v1beta1"}});
  // "ct" is a short name, which kubectl can resolve only if the server publishes it in discovery
  // along with the resource.
  CommandResult ct = sim.Kubectl({"get", "ct", "nightly-report", "-n", "demo", "-o", "json"});
  ASSERT_EQ(ct.exit_code, 0) << Describe(ct);
  json::Value v = json::Parse(ct.out);
  EXPECT_EQ(v.GetString("kind"), "CronTab");
  EXPECT_EQ(v.GetString("apiVersion"), "stable.example.com/v1");
  EXPECT_EQ(v.Find("spec")->GetString("cronSpec"), "0 3 * * *");

  // The scope is Cluster, so the widget below has no namespace and is listed without one. The open
  // schema allows its top-level "size" field.
  const std::string crd = sim.WriteFile("widgets.yaml", R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: widgets.example.org
spec:
  group: example.org
  scope: Cluster
  names: {plural: widgets, singular: widget, kind: Widget, listKind: WidgetList}
  versions:
  - name: v1alpha1
    served: true
    storage: true
    schema: {openAPIV3Schema: {type: object, x-kubernetes-preserve-unknown-fields: true}}
)");
  CommandResult made = sim.Kubectl({"create", "-f", crd, "--validate=false"});
  ASSERT_EQ(made.exit_code, 0) << Describe(made);
  const std::string widget = sim.WriteFile(
      "widget.json",
      R"({"apiVersion":"example.org/v1alpha1","kind":"Widget","metadata":{"name":"w1"},"size":3})");
  // There is no wait between creating the definition and the first object, so the new type must be
  // served as soon as the earlier command returns.
  CommandResult w = sim.Kubectl({"create", "-f", widget, "--validate=false"});
  ASSERT_EQ(w.exit_code, 0) << Describe(w);
  EXPECT_EQ(w.out, "widget.example.org/w1 created\n");
  CommandResult list = sim.Kubectl({"get", "widgets", "-o", "json"});
  ASSERT_EQ(list.exit_code, 0) << Describe(list);
  EXPECT_EQ(ItemNames(list.out), Names{"w1"});

  CommandResult gone = sim.Kubectl({"delete", "crd", "widgets.example.org"});
  ASSERT_EQ(gone.exit_code, 0) << Describe(gone);
  // Deleting the definition has to take the type out of discovery too, so kubectl now reports an
  // unknown type and not an empty list.
  CommandResult after = sim.Kubectl({"get", "widgets"});
  EXPECT_NE(after.exit_code, 0);
  EXPECT_NE(after.err.find("the server doesn't have a resource type \"widgets\""),
            std::string::npos)
      << Describe(after);
}

TEST(KubectlTest, AuthenticationNeedsAKnownTokenOrClientCertificate) {
  // The extra token is accepted in addition to the server's own one: the first row passes no flag
  // and uses the token from the kubeconfig, the second uses this one.
  Kubesim sim({.args = {"--token", "extra-token-123"}});
  const std::string token_kc = sim.dir() + "/kubeconfig-token";
  struct Case {
    std::vector<std::string> auth;
    bool ok;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{"--token", "extra-token-123"}, true},
      {{"--token", "wrong"}, false},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.auth;
    args.insert(args.end(), {"get", "namespaces", "-o", "name"});
    // The token kubeconfig is passed explicitly, and a --token flag takes the place of the token
    // stored in it.
    CommandResult r = sim.Kubectl(args, token_kc);
    if (c.ok) {
      EXPECT_EQ(r.exit_code, 0) << Describe(r);
      EXPECT_NE(r.out.find("namespace/demo"), std::string::npos);
    } else {
      EXPECT_NE(r.exit_code, 0);
      // Discovery fails first; kubectl words a 401 there as it does with a real cluster.
      EXPECT_NE(r.err.find("error: You must be logged in to the server ("), std::string::npos)
          << Describe(r);
    }
  }
  // curl trusts the CA but sends no credentials, and it shows the raw body that kubectl would
  // reword. The comparison is exact, so the order of the fields in the Status object matters as
  // well.
  CommandResult curl =
      RunCommand({"/usr/bin/curl", "-s", "--cacert", sim.dir() + "/ca.crt",
                  "https://127.0.0.1:" + std::to_string(sim.port()) + "/api/v1/pods"});
  EXPECT_EQ(
      curl.out,
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Unauthorized","reason":"Unauthorized","code":401})");
}

TEST(KubectlTest, FaultRulesAnswerTheConfiguredStatus) {
  // A rule is one string: method, path, status code, reason, and then the message, which takes up
  // the rest and may contain spaces and quotes.
  Kubesim sim(
      {.args = {"--fault",
                "GET /api/v1/namespaces/demo/secrets 403 Forbidden secrets is forbidden: User "
                "\"viewer\" cannot list "
                "resource \"secrets\" in API group \"\" in the namespace \"demo\""}});
  CommandResult r = sim.Kubectl({"get", "secrets", "-n", "demo"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("Error from server (Forbidden): secrets is forbidden: User \"viewer\" "
                       "cannot list resource"),
            std::string::npos)
      << Describe(r);
  // Another resource in the same namespace must still be answered normally, which shows that the
  // rule affects just the path it names.
  CommandResult other = sim.Kubectl({"get", "configmaps", "-n", "demo", "-o", "name"});
  EXPECT_EQ(other.exit_code, 0) << Describe(other);
}

}  // namespace
}  // namespace kubesim_test
