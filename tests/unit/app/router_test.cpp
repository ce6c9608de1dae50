/*
 * Checks that the router built from the application's route table sends each request to the
 * expected controller and action with the expected path parameters. One table lists a request per
 * registered route, and a shared fixture builds the router once for the tests that use the real
 * table. Those tests only look routes up, so no controller action runs and their order doesn't
 * matter. The last test builds a small router of its own to show how matching backs out of a dead
 * end and how a repeated route is refused.
 */
#include "app/router.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Holds a request and the match it must give. The keys of params keep the leading colon of the
// pattern, as in :name, and an empty map means that the route must capture nothing, because the
// tests compare whole maps.
struct RouteCase {
  const char* method;
  const char* path;
  const char* controller;
  const char* action;
  std::map<std::string, std::string> params;
};

// One request per route of the table (89), with the controller, action and parameters
// it must reach.
const std::vector<RouteCase>& AllRoutes() {
  // Built on the first call and kept until the process ends, so callers may hold the returned
  // reference. Some requests begin like a more specific route: /v1/namespace/name/kube-system
  // first fits the namespace routes with "name" as the namespace, finds no "kube-system" below it
  // and must end at the generic :kind route. A new route needs a case here and new counts in
  // EveryRouteReachesItsAction.
  static const std::vector<RouteCase> cases = {
      {"POST", "/v1/deploybyyaml", "GlobalActionController", "Post", {}},
      {"DELETE",
       "/v1/deployment/namespace/default/name/web",
       "GlobalActionController",
       "Delete",
       {{":kind", "deployment"}, {":namespace", "default"}, {":name", "web"}}},
      {"DELETE",
       "/v1/node/name/n1",
       "GlobalActionController",
       "Delete",
       {{":kind", "node"}, {":name", "n1"}}},
      {"GET",
       "/v1/pod/namespace/ns/name/p",
       "GlobalActionController",
       "GetYaml",
       {{":kind", "pod"}, {":namespace", "ns"}, {":name", "p"}}},
      {"GET",
       "/v1/namespace/name/kube-system",
       "GlobalActionController",
       "GetYaml",
       {{":kind", "namespace"}, {":name", "kube-system"}}},
      {"PUT",
       "/v1/configmap/namespace/ns/name/c",
       "GlobalActionController",
       "Put",
       {{":kind", "configmap"}, {":namespace", "ns"}, {":name", "c"}}},
      {"PUT",
       "/v1/node/name/n1",
       "GlobalActionController",
       "Put",
       {{":kind", "node"}, {":name", "n1"}}},
      {"POST", "/v1/user/login", "UserController", "Login", {}},
      {"GET", "/v1/user/logout", "UserController", "Logout", {}},
      {"PUT", "/v1/user/changepassword", "UserController", "ChangePassword", {}},
      {"GET", "/v1/user", "UserController", "Get", {}},
      {"GET", "/v1/user/42", "UserController", "Detail", {{":id", "42"}}},
      {"POST", "/v1/user", "UserController", "Post", {}},
      {"PUT", "/v1/user/42", "UserController", "Put", {{":id", "42"}}},
      {"PUT", "/v1/user/getuser", "UserController", "GetUserFromLdap", {}},
      {"GET", "/v1/log", "SystemLogController", "Get", {}},
      {"GET", "/v1/cluster/info", "ClusterController", "GetClusterInfo", {}},
      {"GET", "/v1/cluster/event", "ClusterController", "GetClusterEventList", {}},
      {"POST", "/v1/cluster/create", "ClusterController", "ClusterCreate", {}},
      {"POST", "/v1/cluster/deploy/7", "ClusterController", "ClusterDeploy", {{":id", "7"}}},
      {"GET", "/v1/cluster/status/7", "ClusterController", "GetClusterStatus", {{":id", "7"}}},
      {"POST", "/v1/cluster/join/7", "ClusterController", "JoinWorkerNodes", {{":id", "7"}}},
      {"GET",
       "/v1/cluster/joinstatus/7",
       "ClusterController",
       "GetJoinWorkerStatus",
       {{":id", "7"}}},
      {"GET", "/v1/cluster/deploylog/7", "ClusterController", "GetActualTimeLog", {{":id", "7"}}},
      {"GET",
       "/v1/cluster/pod/ns/p/c/bash/ws",
       "ClusterController",
       "PodExec",
       {{":namespace", "ns"}, {":pod", "p"}, {":container", "c"}, {":shell", "bash"}}},
      {"GET", "/v1/cluster/pod/terminal", "ClusterController", "Terminal", {}},
      {"GET", "/v1/node", "NodeController", "Get", {}},
      {"GET", "/v1/node/n1", "NodeController", "Detail", {{":name", "n1"}}},
      {"GET", "/v1/node/n1/pod", "NodeController", "GetNodePodList", {{":name", "n1"}}},
      {"GET", "/v1/node/n1/event", "NodeController", "GetNodeEventList", {{":name", "n1"}}},
      {"POST", "/v1/node/n1/bmc/config", "BMCController", "Post", {{":name", "n1"}}},
      {"POST", "/v1/node/n1/bmc/update", "BMCController", "Update", {{":name", "n1"}}},
      {"GET", "/v1/node/n1/bmc/info", "BMCController", "GetBMCInfo", {{":name", "n1"}}},
      {"POST", "/v1/node/n1/bmc/poweron", "BMCController", "PowerOn", {{":name", "n1"}}},
      {"POST", "/v1/node/n1/bmc/poweroff", "BMCController", "PowerOff", {{":name", "n1"}}},
      {"POST", "/v1/node/n1/bmc/status", "BMCController", "BMCTest", {{":name", "n1"}}},
      {"POST", "/v1/node/n1/bmc/state", "BMCController", "BMCTest", {{":name", "n1"}}},
      {"POST", "/v1/node/n1/ssh", "NodeController", "SSHTest", {{":name", "n1"}}},
      {"POST", "/v1/node/n1/post", "NodeController", "NodePost", {{":name", "n1"}}},
      {"GET", "/v1/node/n1/get", "NodeController", "NodeGet", {{":name", "n1"}}},
      {"PATCH", "/v1/node/n1/patch", "NodeController", "NodePatch", {{":name", "n1"}}},
      {"GET",
       "/v1/node/n1/terminal/common/ws",
       "NodeController",
       "NodeTerminalDirect",
       {{":name", "n1"}}},
      {"GET", "/v1/node/n1/terminal/ws", "NodeController", "NodeTerminal", {{":name", "n1"}}},
      {"GET", "/v1/node/n1/ip", "NodeController", "GetNodeIp", {{":name", "n1"}}},
      {"GET", "/v1/namespace", "NamespaceController", "Get", {}},
      {"GET", "/v1/namespace/demo", "NamespaceController", "GetDetail", {{":name", "demo"}}},
      {"GET",
       "/v1/namespace/demo/event",
       "NamespaceController",
       "GetNamespaceEventList",
       {{":name", "demo"}}},
      {"GET", "/v1/deployment", "DeploymentController", "Get", {}},
      {"GET", "/v1/deployment/ns", "DeploymentController", "Get", {{":namespace", "ns"}}},
      {"GET",
       "/v1/deployment/ns/d",
       "DeploymentController",
       "Detail",
       {{":namespace", "ns"}, {":name", "d"}}},
      {"GET",
       "/v1/deployment/ns/d/pod",
       "DeploymentController",
       "GetDeploymentPodList",
       {{":namespace", "ns"}, {":name", "d"}}},
      {"GET",
       "/v1/deployment/ns/d/event",
       "DeploymentController",
       "GetDeploymentEventList",
       {{":namespace", "ns"}, {":name", "d"}}},
      {"GET", "/v1/daemonset", "DaemonSetController", "Get", {}},
      {"GET", "/v1/daemonset/ns", "DaemonSetController", "Get", {{":namespace", "ns"}}},
      {"GET",
       "/v1/daemonset/ns/d",
       "DaemonSetController",
       "Detail",
       {{":namespace", "ns"}, {":name", "d"}}},
      {"GET",
       "/v1/daemonset/ns/d/pod",
       "DaemonSetController",
       "GetDaemonSetPodList",
       {{":namespace", "ns"}, {":name", "d"}}},
      {"GET",
       "/v1/daemonset/ns/d/event",
       "DaemonSetController",
       "GetDaemonSetventList",
       {{":namespace", "ns"}, {":name", "d"}}},
      {"GET",
       "/v1/daemonset/ns/d/service",
       "DaemonSetController",
       "GetDaemonSetServiceList",
       {{":namespace", "ns"}, {":name", "d"}}},
      {"GET", "/v1/statefulset", "StatefulSetController", "Get", {}},
      {"GET", "/v1/statefulset/ns", "StatefulSetController", "Get", {{":namespace", "ns"}}},
      {"GET",
       "/v1/statefulset/ns/s",
       "StatefulSetController",
       "Detail",
       {{":namespace", "ns"}, {":name", "s"}}},
      {"GET",
       "/v1/statefulset/ns/s/pod",
       "StatefulSetController",
       "GetStatefulSetPodList",
       {{":namespace", "ns"}, {":name", "s"}}},
      {"GET",
       "/v1/statefulset/ns/s/event",
       "StatefulSetController",
       "GetStatefulSetEventList",
       {{":namespace", "ns"}, {":name", "s"}}},
      {"GET", "/v1/job", "JobController", "Get", {}},
      {"GET", "/v1/job/ns", "JobController", "Get", {{":namespace", "ns"}}},
      {"GET", "/v1/job/ns/j", "JobController", "Detail", {{":namespace", "ns"}, {":name", "j"}}},
      {"GET", "/v1/job/ns/j/yaml", "JobController", "Get", {{":namespace", "ns"}, {":name", "j"}}},
      {"PUT", "/v1/job/ns/j", "JobController", "Put", {{":namespace", "ns"}, {":name", "j"}}},
      {"GET",
       "/v1/job/ns/j/pod",
       "JobController",
       "GetJobPodList",
       {{":namespace", "ns"}, {":name", "j"}}},
      {"GET",
       "/v1/job/ns/j/event",
       "JobController",
       "GetJobEventList",
       {{":namespace", "ns"}, {":name", "j"}}},
      {"GET", "/v1/cronjob", "CronJobController", "Get", {}},
      {"GET", "/v1/cronjob/ns", "CronJobController", "Get", {{":namespace", "ns"}}},
      {"GET",
       "/v1/cronjob/ns/c",
       "CronJobController",
       "Detail",
       {{":namespace", "ns"}, {":name", "c"}}},
      {"GET",
       "/v1/cronjob/ns/c/job",
       "CronJobController",
       "GetCronJobJobs",
       {{":namespace", "ns"}, {":name", "c"}}},
      {"GET",
       "/v1/cronjob/ns/c/event",
       "CronJobController",
       "GetCronJobEventList",
       {{":namespace", "ns"}, {":name", "c"}}},
      {"GET", "/v1/service", "ServiceController", "Get", {}},
      {"GET", "/v1/service/ns", "ServiceController", "Get", {{":namespace", "ns"}}},
      {"GET",
       "/v1/service/ns/s",
       "ServiceController",
       "Detail",
       {{":namespace", "ns"}, {":name", "s"}}},
      {"PUT",
       "/v1/service/ns/s",
       "ServiceController",
       "Put",
       {{":namespace", "ns"}, {":name", "s"}}},
      {"GET",
       "/v1/service/ns/s/pod",
       "ServiceController",
       "GetServicePodList",
       {{":namespace", "ns"}, {":name", "s"}}},
      {"GET",
       "/v1/service/ns/s/event",
       "ServiceController",
       "GetServiceEventList",
       {{":namespace", "ns"}, {":name", "s"}}},
      {"GET", "/v1/configmap", "ConfigMapController", "Get", {}},
      {"GET", "/v1/configmap/ns", "ConfigMapController", "Get", {{":namespace", "ns"}}},
      {"GET",
       "/v1/configmap/ns/c",
       "ConfigMapController",
       "Detail",
       {{":namespace", "ns"}, {":name", "c"}}},
      {"GET", "/v1/secret", "SecretController", "Get", {}},
      {"GET", "/v1/secret/ns", "SecretController", "Get", {{":namespace", "ns"}}},
      {"GET",
       "/v1/secret/ns/s",
       "SecretController",
       "Detail",
       {{":namespace", "ns"}, {":name", "s"}}},
      {"GET", "/v1/persistentvolume", "PersistentVolumesController", "Get", {}},
      {"GET",
       "/v1/persistentvolume/pv1",
       "PersistentVolumesController",
       "Detail",
       {{":name", "pv1"}}},
  };
  return cases;
}

// Shares one router among its tests, which call just routes() and Match() on it. A test that adds
// routes should build its own router, or it would change the table for the tests that run after
// it.
class RouteTableTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the tests can use router_ without a null
  // check.
  static void SetUpTestSuite() { router_ = new web::Router(app::BuildRouter(services_)); }
  static void TearDownTestSuite() { delete router_; }
  // Default construction is enough because no action is called. Static storage makes it outlive
  // router_, which is deleted at the end of the suite, so whatever the router refers to in it
  // stays valid.
  static inline controllers::Services services_;
  static web::Router* router_;
};
// Unlike the inline services_, this static member needs a definition outside the class. It stays
// null until SetUpTestSuite runs.
web::Router* RouteTableTest::router_ = nullptr;

// Proves that requests and routes pair up one to one. With 89 cases, 89 registered routes and 89
// distinct routes reached, none is left out and no two cases share one; if two cases fell on the
// same route, the set would end with 88 entries.
TEST_F(RouteTableTest, EveryRouteReachesItsAction) {
  // Checks the test's own table first and stops on a mismatch, because the later counts mean
  // nothing if a case is missing.
  ASSERT_EQ(AllRoutes().size(), 89u);
  // A route that is registered without a case in AllRoutes shows up here.
  EXPECT_EQ(router_->routes().size(), 89u);
  // Collects addresses rather than names because names repeat: bmc/status and bmc/state both lead
  // to BMCTest, and the route pointer tells the two registrations apart.
  std::set<const web::Route*> reached;
  for (const auto& c : AllRoutes()) {
    auto m = router_->Match(c.method, c.path);
    // Has to stop the test when there is no match, since the checks below dereference m.
    ASSERT_TRUE(m.has_value()) << c.method << " " << c.path;
    EXPECT_EQ(m->route->controller, c.controller) << c.path;
    EXPECT_EQ(m->route->action, c.action) << c.path;
    // Comparing the whole map makes a missing, wrong or extra capture fail, including one left
    // over from a branch that the matcher tried and gave up.
    EXPECT_EQ(m->params, c.params) << c.path;
    reached.insert(m->route);
  }
  EXPECT_EQ(reached.size(), 89u) << "every registered route is reached by exactly one case";
}

// Covers requests that could be read in more than one way. For /v1/service/name/x the fixed branch
// completes as namespace "name" and name "x", so the generic route isn't used. For /v1/node/name/x
// the fixed branch takes "name" as the node, finds no node route ending in "x" and gives way to
// the generic route, where "node" is the kind and "x" the name.
TEST_F(RouteTableTest, MatchingRules) {
  struct Case {
    // A path registered only under another method counts as no match, as with PATCH on the POST
    // route /v1/node/n1/post.
    const char* method;
    const char* path;
    const char* controller;  // nullptr: no route
    const char* action;
    // Values are expected in decoded form, so a%2Fb arrives as a/b. The path has to be split at
    // its slashes before the segments are decoded, or this request would gain a segment and miss
    // its route.
    std::map<std::string, std::string> params;
  } cases[] = {
      // A trailing "/" changes nothing.
      {"GET", "/v1/node/", "NodeController", "Get", {}},
      {"GET", "v1/node", "NodeController", "Get", {}},
      // Fixed "service" wins over the generic :kind; node has no such shape.
      {"GET",
       "/v1/service/name/x",
       "ServiceController",
       "Detail",
       {{":namespace", "name"}, {":name", "x"}}},
      {"GET",
       "/v1/node/name/x",
       "GlobalActionController",
       "GetYaml",
       {{":kind", "node"}, {":name", "x"}}},
      // Digits only.
      {"GET", "/v1/user/abc", nullptr, nullptr, {}},
      {"GET", "/v1/user/12a", nullptr, nullptr, {}},
      {"POST", "/v1/cluster/deploy/x", nullptr, nullptr, {}},
      // Method matters.
      {"DELETE", "/v1/user/3", nullptr, nullptr, {}},
      {"PATCH", "/v1/node/n1/post", nullptr, nullptr, {}},
      // Case matters.
      {"GET", "/V1/node", nullptr, nullptr, {}},
      {"GET", "/v1/Node", nullptr, nullptr, {}},
      // The name of the yaml route is taken but not used.
      {"GET",
       "/v1/job/default/x/yaml",
       "JobController",
       "Get",
       {{":namespace", "default"}, {":name", "x"}}},
      // An encoded "/" stays inside its segment.
      {"GET",
       "/v1/deployment/namespace/a%2Fb/name/c",
       "GlobalActionController",
       "GetYaml",
       {{":kind", "deployment"}, {":namespace", "a/b"}, {":name", "c"}}},
      {"GET", "/v1/unknown", nullptr, nullptr, {}},
      {"GET", "/", nullptr, nullptr, {}},
  };
  for (const auto& c : cases) {
    auto m = router_->Match(c.method, c.path);
    // A null controller marks a request that must find nothing. It is handled before the
    // comparisons because m is then empty and action is null too.
    if (!c.controller) {
      EXPECT_FALSE(m.has_value()) << c.method << " " << c.path;
      continue;
    }
    ASSERT_TRUE(m.has_value()) << c.method << " " << c.path;
    EXPECT_EQ(m->route->controller, c.controller) << c.path;
    EXPECT_EQ(m->route->action, c.action) << c.path;
    EXPECT_EQ(m->params, c.params) << c.path;
  }
}

// Uses two patterns that part at the second segment. For /a/fixed/y the matcher follows "fixed",
// finds only "x" below it, steps back and takes :p with the value "fixed", under which "y" exists.
// A matcher that settled on the first fixed segment would report no match.
TEST(RouterTest, BacktracksToAParameterWhenTheFixedBranchDeadEnds) {
  web::Router r;
  // A null handler will do because the test looks routes up and doesn't call them.
  r.Add("GET", "/a/fixed/x", "C", "Fixed", nullptr);
  r.Add("GET", "/a/:p/y", "C", "Param", nullptr);
  auto m = r.Match("GET", "/a/fixed/y");
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->route->action, "Param");
  EXPECT_EQ(m->params.at(":p"), "fixed");
  // The same method and pattern can't be registered twice, even under another action name; the
  // second Add throws.
  EXPECT_THROW(r.Add("GET", "/a/:p/y", "C", "Dup", nullptr), std::invalid_argument);
}

}  // namespace
