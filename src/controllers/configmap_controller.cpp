/*
 * Serves the config-map list and single config maps by handing the matching resource function,
 * with its audit text, to the base class helpers.
 */
#include "controllers/configmap_controller.h"

#include "resource/configmap/configmap.h"

namespace controllers {

namespace {
constexpr std::string_view kStorage = "存储";
}  // namespace

void ConfigMapController::Get() {
  ServeList(kStorage, "ConfigMap/获取configmap信息", Metrics::kStandard,
            resource::GetConfigMapList);
}

void ConfigMapController::Detail() {
  ServeDetail(kStorage, "ConfigMap/获取configmap详情信息", resource::GetConfigMapDetail);
}

}  // namespace controllers
