/*
 * Supplies the untemplated steps behind the serving patterns: the request's client, its query
 * lookup and the 400 error.
 */
#include "controllers/resource_controller.h"

#include "client/cluster.h"

namespace controllers {

std::shared_ptr<kube::Client> ResourceController::ClientOrAnswer() {
  return client::GetK8sClientByKubeconfig(Conf());
}

parser::QueryLookup ResourceController::QueryParams() const {
  // The lookup captures this, so it must not outlive the controller.
  return [this](std::string_view name) { return Query(name); };
}

util::ActionError ResourceController::Failure(std::string_view text, std::string_view log_prefix) {
  util::ActionError e(400, std::string(text));
  if (!log_prefix.empty()) e.Log(log_prefix, text);
  return e;
}

}  // namespace controllers
