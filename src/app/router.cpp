// The whole /v1 URL space in one place: each handler group's table, in the order of the
// route table.
#include "app/router.h"

#include "controllers/bmc_controller.h"
#include "controllers/cluster_controller.h"
#include "controllers/configmap_controller.h"
#include "controllers/console_controller.h"
#include "controllers/cronjob_controller.h"
#include "controllers/daemonset_controller.h"
#include "controllers/deployment_controller.h"
#include "controllers/global_action_controller.h"
#include "controllers/job_controller.h"
#include "controllers/log_controller.h"
#include "controllers/namespace_controller.h"
#include "controllers/node_controller.h"
#include "controllers/persistentvolume_controller.h"
#include "controllers/secret_controller.h"
#include "controllers/service_controller.h"
#include "controllers/statefulset_controller.h"
#include "controllers/user_controller.h"
#include "web/action.h"

namespace app {

web::Router BuildRouter() {
  using namespace controllers;
  using web::Register;
  web::Router r;
  Register(r, "GlobalActionController", GlobalActionController::Routes());
  Register(r, "UserController", UserController::Routes());
  Register(r, "SystemLogController", SystemLogController::Routes());
  Register(r, "ClusterController", ClusterController::Routes());
  Register(r, "NodeController", NodeController::Routes());
  Register(r, "BMCController", BMCController::Routes());
  Register(r, "NamespaceController", NamespaceController::Routes());
  Register(r, "DeploymentController", DeploymentController::Routes());
  Register(r, "DaemonSetController", DaemonSetController::Routes());
  Register(r, "StatefulSetController", StatefulSetController::Routes());
  Register(r, "JobController", JobController::Routes());
  Register(r, "CronJobController", CronJobController::Routes());
  Register(r, "ServiceController", ServiceController::Routes());
  Register(r, "ConfigMapController", ConfigMapController::Routes());
  Register(r, "SecretController", SecretController::Routes());
  Register(r, "PersistentVolumesController", PersistentVolumesController::Routes());
  r.SetNotFound(ServeNotFound);
  return r;
}

}  // namespace app
