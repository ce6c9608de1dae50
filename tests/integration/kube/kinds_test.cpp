// The generic list and get of kube/kinds.h against private kubesims with the demo cluster,
// checked against what kubectl lists from the same server.
#include "kube/kinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kube/config.h"
#include "support/kubesim_process.h"

namespace {

using testing_support::KubesimProcess;

// "namespace/name" of each item, sorted ("/name" for cluster-scoped kinds).
template <class T>
std::vector<std::string> Names(kube::Client& client, std::string_view ns,
                               const kube::ListOptions& options) {
  std::vector<std::string> out;
  // The range is a member of the returned list, and binding the loop to it keeps a list returned
  // by value alive until the loop ends.
  for (const T& item : kube::ListObjects<T>(client, ns, options).items) {
    // The slash goes in even when the namespace is empty, so a node becomes "/worker-1".
    // EveryKindListsWhatKubectlLists relies on that leading slash to tell cluster-scoped kinds
    // from namespaced ones.
    out.push_back(item.metadata.namespace_ + "/" + item.metadata.name);
  }
  // Both sides are sorted, so the order in which the server answers does not matter. They stay
  // vectors rather than sets, so an object listed twice still makes the comparison fail.
  std::sort(out.begin(), out.end());
  return out;
}

// The same from kubectl's custom columns ("<none>" is its empty namespace).
std::vector<std::string> KubectlNames(const KubesimProcess& sim, std::vector<std::string> args) {
  // The arguments are taken by value, so the caller's list is unchanged. {"pods", "-A"} runs as
  // "get pods -A" followed by the two output flags below.
  args.insert(args.begin(), "get");
  args.push_back("-o=custom-columns=NS:.metadata.namespace,NAME:.metadata.name");
  // With headers on, the line "NS NAME" would be read below as an object called "NS/NAME".
  args.push_back("--no-headers");
  testing_support::CommandResult r = sim.Kubectl(args);
  // This is EXPECT because gtest's ASSERT macros return without a value and cannot be used in a
  // function that returns a vector. After a failure the output is still parsed.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> out;
  std::istringstream lines(r.out);
  std::string ns, name;
  while (lines >> ns >> name) out.push_back((ns == "<none>" ? "" : ns) + "/" + name);
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the call and returns the StatusError it threw, so that a test can check its code and text
// afterwards. If nothing is thrown, the test is marked failed but goes on with a
// default-constructed error. Exceptions of other types pass through to gtest.
kube::StatusError Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const kube::StatusError& e) {
    return e;
  }
  ADD_FAILURE() << "no StatusError";
  return {};
}

// Both servers are started once and shared by the whole suite. That works because the tests only
// list and get; a test that changed objects here would alter what the others see.
class KindsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    sim_ = std::make_unique<KubesimProcess>();
    // A 1.25+ server (no batch/v1beta1) where listing events is forbidden.
    newer_ = std::make_unique<KubesimProcess>(testing_support::KubesimOptions{
        .args = {"--no-batch-v1beta1", "--fault",
                 "GET /api/v1/events 403 Forbidden events is forbidden: User \"u\" cannot list "
                 "resource \"events\" in API group \"\" at the cluster scope"}});
  }
  // The pointers are static, so without these resets the two servers would live until the program
  // exits instead of ending with the suite.
  static void TearDownTestSuite() {
    sim_.reset();
    newer_.reset();
  }

  static kube::Client ClientOf(const KubesimProcess& sim) {
    return kube::Client(kube::LoadKubeconfig(sim.kubeconfig()));
  }

  static std::unique_ptr<KubesimProcess> sim_;
  static std::unique_ptr<KubesimProcess> newer_;
};

std::unique_ptr<KubesimProcess> KindsTest::sim_;
std::unique_ptr<KubesimProcess> KindsTest::newer_;

TEST_F(KindsTest, EveryKindListsWhatKubectlLists) {
  using NamesFn =
      std::vector<std::string> (*)(kube::Client&, std::string_view, const kube::ListOptions&);
  // Each instantiation of Names has the same signature, because the object type appears only as
  // the template argument. One table of plain function pointers can therefore cover all the kinds.
  // A suffix such as ".batch" tells kubectl which API group is meant.
  struct Row {
    const char* resource;
    NamesFn names;
  } rows[] = {
      {"pods", Names<kube::Pod>},
      {"nodes", Names<kube::Node>},
      {"namespaces", Names<kube::Namespace>},
      {"events", Names<kube::Event>},
      {"services", Names<kube::Service>},
      {"endpoints", Names<kube::Endpoints>},
      {"configmaps", Names<kube::ConfigMap>},
      {"secrets", Names<kube::Secret>},
      {"persistentvolumes", Names<kube::PersistentVolume>},
      {"persistentvolumeclaims", Names<kube::PersistentVolumeClaim>},
      {"resourcequotas", Names<kube::ResourceQuota>},
      {"limitranges", Names<kube::LimitRange>},
      {"deployments.apps", Names<kube::Deployment>},
      {"replicasets.apps", Names<kube::ReplicaSet>},
      {"daemonsets.apps", Names<kube::DaemonSet>},
      {"statefulsets.apps", Names<kube::StatefulSet>},
      {"jobs.batch", Names<kube::Job>},
      {"cronjobs.batch", Names<kube::CronJob>},
  };
  kube::Client client = ClientOf(*sim_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.resource);
    std::vector<std::string> ours = row.names(client, "", {});
    // Two empty lists would compare equal, so an empty result is a failure of its own: the demo
    // cluster must hold at least one object of each kind in the table.
    EXPECT_FALSE(ours.empty());
    // An empty namespace means all namespaces and is the counterpart of kubectl's -A.
    EXPECT_EQ(ours, KubectlNames(*sim_, {row.resource, "-A"}));
    // One namespace (the demo's, where every namespaced kind has objects).
    if (ours.front().front() != '/') {
      EXPECT_EQ(row.names(client, "demo", {}), KubectlNames(*sim_, {row.resource, "-n", "demo"}));
    }
  }
}

TEST_F(KindsTest, SelectorsNarrowTheListAsForKubectl) {
  // Each row states one query twice, as list options and as kubectl flags, so the two must be
  // changed together: "" goes with -A and "demo" with -n demo. A comma in a label selector means
  // "and", and a bare "app" asks only that the label exists. The last row expects both lists to be
  // empty.
  struct Case {
    const char* ns;
    kube::ListOptions options;
    std::vector<std::string> kubectl;
  } cases[] = {
      {"", {.label_selector = "app=web", .field_selector = ""}, {"-A", "-l", "app=web"}},
      {"demo",
       {.label_selector = "app in (web,api),tier!=db", .field_selector = ""},
       {"-n", "demo", "-l", "app in (web,api),tier!=db"}},
      {"",
       {.label_selector = "", .field_selector = "spec.nodeName=worker-2"},
       {"-A", "--field-selector", "spec.nodeName=worker-2"}},
      {"demo",
       {.label_selector = "app", .field_selector = "status.phase=Running"},
       {"-n", "demo", "-l", "app", "--field-selector", "status.phase=Running"}},
      {"",
       {.label_selector = "no-such-label", .field_selector = ""},
       {"-A", "-l", "no-such-label"}},
  };
  kube::Client client = ClientOf(*sim_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.label_selector + " " + c.options.field_selector);
    std::vector<std::string> args = c.kubectl;
    args.insert(args.begin(), "pods");
    EXPECT_EQ(Names<kube::Pod>(client, c.ns, c.options), KubectlNames(*sim_, args));
  }
}

TEST_F(KindsTest, GetGivesTheTypedObject) {
  kube::Client client = ClientOf(*sim_);
  kube::DeploymentList all = kube::ListObjects<kube::Deployment>(client, "demo");
  // This must be an ASSERT, since calling front() on an empty vector is undefined. The reference
  // taken next points into the list, which has to outlive it.
  ASSERT_FALSE(all.items.empty());
  const kube::Deployment& listed = all.items.front();
  kube::Deployment d = kube::GetObject<kube::Deployment>(client, "demo", listed.metadata.name);
  EXPECT_EQ(d.type_meta.kind, "Deployment");
  EXPECT_EQ(d.metadata.uid, listed.metadata.uid);
  EXPECT_EQ(d.spec.replicas, listed.spec.replicas);
  // The uid is compared with a third source besides the list and the get. The jsonpath output ends
  // without a newline, so it can be compared without trimming.
  EXPECT_EQ(d.metadata.uid, sim_->Kubectl({"get", "deployment", "-n", "demo", d.metadata.name,
                                           "-o=jsonpath={.metadata.uid}"})
                                .out);

  // A cluster-scoped kind ignores the namespace.
  kube::Node n = kube::GetObject<kube::Node>(client, "ignored", "worker-1");
  EXPECT_EQ(n.metadata.name, "worker-1");
  EXPECT_FALSE(n.status.capacity.empty());
}

TEST_F(KindsTest, FailuresAreStatusErrorsWithTheServersText) {
  kube::Client client = ClientOf(*sim_);
  // A code of 0 marks the rows that expect a StatusError without an HTTP status: the empty
  // namespace and the name containing "../". The rows with 400 and 404 expect a status code.
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
    std::string kubectl;  // the same request through kubectl; "" when kubectl cannot make it
  } cases[] = {
      {"missing object", [&] { kube::GetObject<kube::Pod>(client, "demo", "nope"); }, 404,
       "get pod -n demo nope"},
      // (kubectl would go on to report the missing namespace instead)
      {"object of a missing namespace",
       [&] { kube::GetObject<kube::ConfigMap>(client, "no-such-ns", "x"); }, 404, ""},
      {"unknown field selector",
       [&] {
         kube::ListObjects<kube::Pod>(client, "",
                                      {.label_selector = "", .field_selector = "spec.color=red"});
       },
       400, ""},
      {"malformed label selector",
       [&] {
         kube::ListObjects<kube::Pod>(client, "demo",
                                      {.label_selector = "a in (b", .field_selector = ""});
       },
       400, ""},
      {"empty namespace of a namespaced get",
       [&] { kube::GetObject<kube::Deployment>(client, "", "web"); }, 0, ""},
      {"a name that would change the path",
       [&] { kube::GetObject<kube::Secret>(client, "demo", "../nodes"); }, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kube::StatusError e = Fails(c.call);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_FALSE(e.message().empty());
    if (!c.kubectl.empty()) {
      int rc = 0;
      // kubectl puts its own prefix before the server's text, so the client's message is searched
      // for inside the output instead of being compared with all of it.
      std::string out = sim_->Kubectl(c.kubectl, &rc);
      EXPECT_NE(rc, 0);
      EXPECT_NE(out.find(e.message()), std::string::npos) << out << " vs " << e.message();
    }
  }

  kube::Client newer = ClientOf(*newer_);
  // Listing events in all namespaces requests /api/v1/events, the path named in the fault rule
  // given to this server.
  kube::StatusError forbidden = Fails([&] { kube::ListObjects<kube::Event>(newer, ""); });
  EXPECT_EQ(forbidden.code(), 403);
  EXPECT_EQ(forbidden.reason(), kube::kReasonForbidden);
}

// Cron jobs are asked as batch/v1beta1 and as batch/v1 where discovery no longer lists it.
TEST_F(KindsTest, CronJobsFallBackToBatchV1WhereV1beta1IsNotServed) {
  // The pointers do not own the servers. The table is built inside the test body because the
  // static pointers are still null before SetUpTestSuite has run.
  struct Case {
    const KubesimProcess* sim;
    std::string version;
  } cases[] = {{sim_.get(), "v1beta1"}, {newer_.get(), "v1"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    kube::Client client = ClientOf(*c.sim);
    EXPECT_EQ(kube::ServedVersion(client, kube::kKindOf<kube::CronJob>.info), c.version);
    kube::CronJobList list = kube::ListObjects<kube::CronJob>(client, "");
    // The version is checked on the list itself as well, which shows that the request used the
    // version that ServedVersion reported.
    EXPECT_EQ(list.type_meta.api_version, "batch/" + c.version);
    EXPECT_EQ(Names<kube::CronJob>(client, "", {}), KubectlNames(*c.sim, {"cronjobs.batch", "-A"}));
    ASSERT_FALSE(list.items.empty());
    const kube::CronJob& first = list.items.front();
    // The get is checked separately from the list, since it too has to pick the served version.
    // The name and namespace come from the list, so no fixture name is fixed here.
    kube::CronJob one =
        kube::GetObject<kube::CronJob>(client, first.metadata.namespace_, first.metadata.name);
    EXPECT_EQ(one.type_meta.api_version, "batch/" + c.version);
    EXPECT_EQ(one.spec.schedule, first.spec.schedule);
  }
  // Kinds without a fallback keep their version without asking discovery.
  kube::Client client = ClientOf(*newer_);
  EXPECT_EQ(kube::ServedVersion(client, kube::kKindOf<kube::Job>.info), "v1");
}

}  // namespace
