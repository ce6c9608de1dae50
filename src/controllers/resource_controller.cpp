#include "controllers/resource_controller.h"

#include "client/cluster.h"
#include "util/log.h"

namespace controllers {

std::shared_ptr<kube::Client> ResourceController::ClientOrAnswer() {
  auto client = client::GetK8sClientByKubeconfig();
  if (!client.ok()) AnswerError(client.error);
  return std::move(client.value);
}

parser::QueryLookup ResourceController::QueryParams() const {
  return [this](std::string_view name) { return Query(name); };
}

void ResourceController::AnswerError(std::string_view text, std::string_view log_prefix) {
  if (log_prefix.empty()) {
    LOG_ERROR(text);
  } else {
    LOG_ERROR(log_prefix, text);
  }
  ErrorDataAndReturn(text);
}

}  // namespace controllers
