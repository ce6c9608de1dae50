/*
 * Answers the persistent volume list and one volume through the shared list and detail patterns,
 * with lambdas that leave out the namespace.
 */
#include "controllers/persistentvolume_controller.h"

#include "resource/persistentvolume/persistentvolume.h"

namespace controllers {

namespace {
constexpr std::string_view kStorage = "存储";
}  // namespace

void PersistentVolumesController::Get() {
  // No namespace to read and no metrics to ask for.
  ServeList(kStorage, "存储卷/获取PV列表", Metrics::kNone,
            [](kube::Client& client, const dataselect::NamespaceQuery&,
               const dataselect::DataSelectQuery& query) {
              return resource::GetPersistentVolumeList(client, query);
            });
}

void PersistentVolumesController::Detail() {
  // The namespace argument is ignored. The string views point at strings that ServeDetail holds
  // until the operation has returned.
  ServeDetail(kStorage, "存储卷/获取PV详情",
              [](kube::Client& client, std::string_view, std::string_view name) {
                return resource::GetPersistentVolumeDetail(client, name);
              });
}

}  // namespace controllers
