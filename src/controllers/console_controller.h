// ConsoleController: the base of the console's controllers. Before an action it runs the
// session check (`Prepare`, or `Admit` without a throw: the login route exempt; otherwise the
// session's "User", and no action while the start-up cluster client is broken), reads the body with
// the login route's small limit, and offers the audit record of the request (`RecordSyslog`). Each
// controller is handed the console's Services before its session check.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "models/system_log.h"
#include "models/user.h"
#include "util/action_error.h"
#include "util/config.h"
#include "web/base_controller.h"

namespace db {
class Pool;
}
namespace kube {
class Client;
}
namespace integration {
class IntegrationManager;
}

namespace controllers {

// What start-up builds once and hands down to every request; read-only once the server
// runs.
struct Services {
  util::Config config;       // app.conf
  db::Pool* pool = nullptr;  // the stored records (owned by start-up; outlives the server)
  // `K8sClientSet`: the start-up Kubernetes client (may be null) and `K8sClusterError`,
  // the error met while building it (nullopt on success).
  std::shared_ptr<kube::Client> k8s_client_set;
  std::optional<std::string> k8s_cluster_error;
  // `IManager`: the integration manager (its metric manager serves the views' metrics).
  std::shared_ptr<integration::IntegrationManager> imanager;
};

class ConsoleController : public web::BaseController {
 public:
  // Hands the controller the console's services (before Prepare).
  void Attach(const Services& services) { services_ = &services; }

  // The session check; throws util::ActionError (401, or 400 for a broken start-up
  // cluster client) when the action must not run.
  void Prepare();
  // The same check answering the refusal itself (web::AnswerError); false when refused.
  bool Admit();
  // The login body is two short fields: 64 KiB at most; other requests the server's limit.
  bool ReadBody();

  // Writes one audit record for this request; storage errors are ignored.
  void RecordSyslog(std::string_view module, std::string_view operation);

  // Per-request copies filled by the session check.
  models::User User;
  models::SystemLog SysLog;
  std::shared_ptr<integration::IntegrationManager> IManager;
  std::shared_ptr<kube::Client> K8sClientSet;
  std::optional<std::string> K8sClusterError;

 protected:
  const Services& services() const;  // throws std::logic_error before Attach
  const util::Config& Conf() const { return services().config; }
  db::Pool& Pool() const;

 private:
  // The session check: the refusal, or nullopt once the per-request copies are filled.
  std::optional<util::ActionError> Refusal();

  const Services* services_ = nullptr;
};

// The answer to a path no route matches: "404 Page Not Found" after the session check
// (whose failure is answered with HTTP status 404).
void ServeNotFound(const Services& services, web::Context& ctx);

}  // namespace controllers
