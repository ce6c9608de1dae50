// The whole /v1 URL space, in one place and in the order of the route table. Actions
// of handler groups that are not built yet answer code 501 after the session check.
#include "app/router.h"

#include "controllers/cluster_controller.h"
#include "controllers/global_action_controller.h"
#include "controllers/log_controller.h"
#include "controllers/user_controller.h"
#include "web/action.h"

namespace app {
namespace {

struct Table {
  web::Router& r;
  void Add(const char* method, const char* pattern, const char* controller, const char* action,
           web::ActionFn fn) {
    r.Add(method, pattern, controller, action, std::move(fn));
  }
  // A route whose action is still to be built.
  void Todo(const char* method, const char* pattern, const char* controller, const char* action) {
    r.Add(method, pattern, controller, action, web::NotImplemented());
  }
};

}  // namespace

web::Router BuildRouter() {
  web::Router router;
  Table t{router};
  using web::Action;

  // Generic resource actions.
  t.Add("POST", "/v1/deploybyyaml", "GlobalActionController", "Post",
        Action(&controllers::GlobalActionController::Post));
  t.Add("DELETE", "/v1/:kind/namespace/:namespace/name/:name", "GlobalActionController", "Delete",
        Action(&controllers::GlobalActionController::Delete));
  t.Add("DELETE", "/v1/:kind/name/:name", "GlobalActionController", "Delete",
        Action(&controllers::GlobalActionController::Delete));
  t.Add("GET", "/v1/:kind/namespace/:namespace/name/:name", "GlobalActionController", "GetYaml",
        Action(&controllers::GlobalActionController::GetYaml));
  t.Add("GET", "/v1/:kind/name/:name", "GlobalActionController", "GetYaml",
        Action(&controllers::GlobalActionController::GetYaml));
  t.Add("PUT", "/v1/:kind/namespace/:namespace/name/:name", "GlobalActionController", "Put",
        Action(&controllers::GlobalActionController::Put));
  t.Add("PUT", "/v1/:kind/name/:name", "GlobalActionController", "Put",
        Action(&controllers::GlobalActionController::Put));

  // /v1/user
  t.Add("POST", "/v1/user/login", "UserController", "Login",
        Action(&controllers::UserController::Login));
  t.Add("GET", "/v1/user/logout", "UserController", "Logout",
        Action(&controllers::UserController::Logout));
  t.Add("PUT", "/v1/user/changepassword", "UserController", "ChangePassword",
        Action(&controllers::UserController::ChangePassword));
  t.Add("GET", "/v1/user", "UserController", "Get", Action(&controllers::UserController::Get));
  t.Add("GET", "/v1/user/:id([0-9]+)", "UserController", "Detail",
        Action(&controllers::UserController::Detail));
  t.Add("POST", "/v1/user", "UserController", "Post", Action(&controllers::UserController::Post));
  t.Add("PUT", "/v1/user/:id([0-9]+)", "UserController", "Put",
        Action(&controllers::UserController::Put));
  t.Add("PUT", "/v1/user/getuser", "UserController", "GetUserFromLdap",
        Action(&controllers::UserController::GetUserFromLdap));

  // /v1/log
  t.Add("GET", "/v1/log", "SystemLogController", "Get",
        Action(&controllers::SystemLogController::Get));

  // /v1/cluster
  t.Todo("GET", "/v1/cluster/info", "ClusterController", "GetClusterInfo");
  t.Todo("GET", "/v1/cluster/event", "ClusterController", "GetClusterEventList");
  t.Add("POST", "/v1/cluster/create", "ClusterController", "ClusterCreate",
        Action(&controllers::ClusterController::ClusterCreate));
  t.Add("POST", "/v1/cluster/deploy/:id([0-9]+)", "ClusterController", "ClusterDeploy",
        Action(&controllers::ClusterController::ClusterDeploy));
  t.Add("GET", "/v1/cluster/status/:id([0-9]+)", "ClusterController", "GetClusterStatus",
        Action(&controllers::ClusterController::GetClusterStatus));
  t.Add("POST", "/v1/cluster/join/:id([0-9]+)", "ClusterController", "JoinWorkerNodes",
        Action(&controllers::ClusterController::JoinWorkerNodes));
  t.Add("GET", "/v1/cluster/joinstatus/:id([0-9]+)", "ClusterController", "GetJoinWorkerStatus",
        Action(&controllers::ClusterController::GetJoinWorkerStatus));
  t.Add("GET", "/v1/cluster/deploylog/:id([0-9]+)", "ClusterController", "GetActualTimeLog",
        Action(&controllers::ClusterController::GetActualTimeLog));
  t.Todo("GET", "/v1/cluster/pod/:namespace/:pod/:container/:shell/ws", "ClusterController",
         "PodExec");
  t.Todo("GET", "/v1/cluster/pod/terminal", "ClusterController", "Terminal");

  // /v1/node
  t.Todo("GET", "/v1/node", "NodeController", "Get");
  t.Todo("GET", "/v1/node/:name", "NodeController", "Detail");
  t.Todo("GET", "/v1/node/:name/pod", "NodeController", "GetNodePodList");
  t.Todo("GET", "/v1/node/:name/event", "NodeController", "GetNodeEventList");
  t.Todo("POST", "/v1/node/:name/bmc/config", "BMCController", "Post");
  t.Todo("POST", "/v1/node/:name/bmc/update", "BMCController", "Update");
  t.Todo("GET", "/v1/node/:name/bmc/info", "BMCController", "GetBMCInfo");
  t.Todo("POST", "/v1/node/:name/bmc/poweron", "BMCController", "PowerOn");
  t.Todo("POST", "/v1/node/:name/bmc/poweroff", "BMCController", "PowerOff");
  t.Todo("POST", "/v1/node/:name/bmc/status", "BMCController", "BMCTest");
  t.Todo("POST", "/v1/node/:name/bmc/state", "BMCController", "BMCTest");
  t.Todo("POST", "/v1/node/:name/ssh", "NodeController", "SSHTest");
  t.Todo("POST", "/v1/node/:name/post", "NodeController", "NodePost");
  t.Todo("GET", "/v1/node/:name/get", "NodeController", "NodeGet");
  t.Todo("PATCH", "/v1/node/:name/patch", "NodeController", "NodePatch");
  t.Todo("GET", "/v1/node/:name/terminal/common/ws", "NodeController", "NodeTerminalDirect");
  t.Todo("GET", "/v1/node/:name/terminal/ws", "NodeController", "NodeTerminal");
  t.Todo("GET", "/v1/node/:name/ip", "NodeController", "GetNodeIp");

  // /v1/namespace
  t.Todo("GET", "/v1/namespace", "NamespaceController", "Get");
  t.Todo("GET", "/v1/namespace/:name", "NamespaceController", "GetDetail");
  t.Todo("GET", "/v1/namespace/:name/event", "NamespaceController", "GetNamespaceEventList");

  // /v1/deployment
  t.Todo("GET", "/v1/deployment", "DeploymentController", "Get");
  t.Todo("GET", "/v1/deployment/:namespace", "DeploymentController", "Get");
  t.Todo("GET", "/v1/deployment/:namespace/:name", "DeploymentController", "Detail");
  t.Todo("GET", "/v1/deployment/:namespace/:name/pod", "DeploymentController",
         "GetDeploymentPodList");
  t.Todo("GET", "/v1/deployment/:namespace/:name/event", "DeploymentController",
         "GetDeploymentEventList");

  // /v1/daemonset
  t.Todo("GET", "/v1/daemonset", "DaemonSetController", "Get");
  t.Todo("GET", "/v1/daemonset/:namespace", "DaemonSetController", "Get");
  t.Todo("GET", "/v1/daemonset/:namespace/:name", "DaemonSetController", "Detail");
  t.Todo("GET", "/v1/daemonset/:namespace/:name/pod", "DaemonSetController", "GetDaemonSetPodList");
  t.Todo("GET", "/v1/daemonset/:namespace/:name/event", "DaemonSetController",
         "GetDaemonSetventList");
  t.Todo("GET", "/v1/daemonset/:namespace/:name/service", "DaemonSetController",
         "GetDaemonSetServiceList");

  // /v1/statefulset
  t.Todo("GET", "/v1/statefulset", "StatefulSetController", "Get");
  t.Todo("GET", "/v1/statefulset/:namespace", "StatefulSetController", "Get");
  t.Todo("GET", "/v1/statefulset/:namespace/:name", "StatefulSetController", "Detail");
  t.Todo("GET", "/v1/statefulset/:namespace/:name/pod", "StatefulSetController",
         "GetStatefulSetPodList");
  t.Todo("GET", "/v1/statefulset/:namespace/:name/event", "StatefulSetController",
         "GetStatefulSetEventList");

  // /v1/job
  t.Todo("GET", "/v1/job", "JobController", "Get");
  t.Todo("GET", "/v1/job/:namespace", "JobController", "Get");
  t.Todo("GET", "/v1/job/:namespace/:name", "JobController", "Detail");
  t.Todo("GET", "/v1/job/:namespace/:name/yaml", "JobController", "Get");
  t.Add("PUT", "/v1/job/:namespace/:name", "JobController", "Put", web::MethodNotAllowed());
  t.Todo("GET", "/v1/job/:namespace/:name/pod", "JobController", "GetJobPodList");
  t.Todo("GET", "/v1/job/:namespace/:name/event", "JobController", "GetJobEventList");

  // /v1/cronjob
  t.Todo("GET", "/v1/cronjob", "CronJobController", "Get");
  t.Todo("GET", "/v1/cronjob/:namespace", "CronJobController", "Get");
  t.Todo("GET", "/v1/cronjob/:namespace/:name", "CronJobController", "Detail");
  t.Todo("GET", "/v1/cronjob/:namespace/:name/job", "CronJobController", "GetCronJobJobs");
  t.Todo("GET", "/v1/cronjob/:namespace/:name/event", "CronJobController", "GetCronJobEventList");

  // /v1/service
  t.Todo("GET", "/v1/service", "ServiceController", "Get");
  t.Todo("GET", "/v1/service/:namespace", "ServiceController", "Get");
  t.Todo("GET", "/v1/service/:namespace/:name", "ServiceController", "Detail");
  t.Add("PUT", "/v1/service/:namespace/:name", "ServiceController", "Put", web::MethodNotAllowed());
  t.Todo("GET", "/v1/service/:namespace/:name/pod", "ServiceController", "GetServicePodList");
  t.Todo("GET", "/v1/service/:namespace/:name/event", "ServiceController", "GetServiceEventList");

  // /v1/configmap
  t.Todo("GET", "/v1/configmap", "ConfigMapController", "Get");
  t.Todo("GET", "/v1/configmap/:namespace", "ConfigMapController", "Get");
  t.Todo("GET", "/v1/configmap/:namespace/:name", "ConfigMapController", "Detail");

  // /v1/secret
  t.Todo("GET", "/v1/secret", "SecretController", "Get");
  t.Todo("GET", "/v1/secret/:namespace", "SecretController", "Get");
  t.Todo("GET", "/v1/secret/:namespace/:name", "SecretController", "Detail");

  // /v1/persistentvolume
  t.Todo("GET", "/v1/persistentvolume", "PersistentVolumesController", "Get");
  t.Todo("GET", "/v1/persistentvolume/:name", "PersistentVolumesController", "Detail");

  return router;
}

}  // namespace app
