/*
 * Answers the secret list, with standard metrics requested, and one secret's detail through the
 * shared list and detail patterns.
 */
#include "controllers/secret_controller.h"

#include "resource/secret/secret.h"

namespace controllers {

namespace {
constexpr std::string_view kStorage = "存储";
}  // namespace

void SecretController::Get() {
  ServeList(kStorage, "Secret/获取secret列表", Metrics::kStandard, resource::GetSecretList);
}

void SecretController::Detail() {
  ServeDetail(kStorage, "Secret/获取secret详情", resource::GetSecretDetail);
}

}  // namespace controllers
