// The whole /v1 URL space in one place: each handler group's table, in the order of the
// route table. A group not built yet answers code 501 from its pending table.
#include "app/router.h"

#include "app/pending_routes.h"
#include "controllers/bmc_controller.h"
#include "controllers/cluster_controller.h"
#include "controllers/configmap_controller.h"
#include "controllers/daemonset_controller.h"
#include "controllers/deployment_controller.h"
#include "controllers/global_action_controller.h"
#include "controllers/log_controller.h"
#include "controllers/namespace_controller.h"
#include "controllers/node_controller.h"
#include "controllers/persistentvolume_controller.h"
#include "controllers/secret_controller.h"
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
  Register(r, "JobController", pending::kJobController);
  Register(r, "CronJobController", pending::kCronJobController);
  Register(r, "ServiceController", pending::kServiceController);
  Register(r, "ConfigMapController", ConfigMapController::Routes());
  Register(r, "SecretController", SecretController::Routes());
  Register(r, "PersistentVolumesController", PersistentVolumesController::Routes());
  return r;
}

}  // namespace app
