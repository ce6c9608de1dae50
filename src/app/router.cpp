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

namespace {

// Every controller of a table is handed the services before its session check.
template <typename C>
void Register(web::Router& r, const char* name, const controllers::Services& services) {
  // A controller type used here must offer a static Routes(), read now without making a
  // controller, and an Attach() that takes the services. The lambda captures by reference the
  // caller's object, not this function's parameter, so it stays usable after Register returns, and
  // changes made to the services later are seen by later requests.
  web::Register(r, name, C::Routes(), web::Setup<C>([&services](C& c) { c.Attach(services); }));
}

}  // namespace

web::Router BuildRouter(const controllers::Services& services) {
  using namespace controllers;
  web::Router r;
  // The type selects the table and the string is only text: the compiler does not check that they
  // agree, so change both together. A new handler group needs its header above and a line here.
  Register<GlobalActionController>(r, "GlobalActionController", services);
  Register<UserController>(r, "UserController", services);
  Register<SystemLogController>(r, "SystemLogController", services);
  Register<ClusterController>(r, "ClusterController", services);
  Register<NodeController>(r, "NodeController", services);
  Register<BMCController>(r, "BMCController", services);
  Register<NamespaceController>(r, "NamespaceController", services);
  Register<DeploymentController>(r, "DeploymentController", services);
  Register<DaemonSetController>(r, "DaemonSetController", services);
  Register<StatefulSetController>(r, "StatefulSetController", services);
  Register<JobController>(r, "JobController", services);
  Register<CronJobController>(r, "CronJobController", services);
  Register<ServiceController>(r, "ServiceController", services);
  Register<ConfigMapController>(r, "ConfigMapController", services);
  Register<SecretController>(r, "SecretController", services);
  Register<PersistentVolumesController>(r, "PersistentVolumesController", services);
  // Not tied to a controller, so no Attach() happens here; the services are passed directly, again
  // by reference.
  r.SetNotFound([&services](web::Context& ctx) { ServeNotFound(services, ctx); });
  // Moving the router is fine, as app::Run does into the pipeline: the callbacks refer to the
  // services, not to r.
  return r;
}

}  // namespace app
