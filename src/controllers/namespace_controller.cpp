/*
 * Answers the namespace views by adapting the shared serving patterns to a kind that is itself the
 * namespace.
 */
#include "controllers/namespace_controller.h"

#include <iostream>

#include "resource/event/event.h"
#include "resource/namespace/namespace.h"

namespace controllers {

namespace {
constexpr std::string_view kCluster = "集群";
}  // namespace

// Namespaces are not namespaced: the patterns' namespace parameter is absent here and the
// path's :name names the namespace itself.

void NamespaceController::Get() {
  // The lambda drops the namespace query that ServeList parses, because GetNamespaceList takes
  // only the client and the query.
  ServeList(kCluster, "命名空间/获取命名空间列表", Metrics::kNone,
            [](kube::Client& client, const dataselect::NamespaceQuery&,
               const dataselect::DataSelectQuery& query) {
              std::cout << "test namespace" << std::endl;
              return resource::GetNamespaceList(client, query);
            });
}

void NamespaceController::GetDetail() {
  ServeDetail(kCluster, "命名空间/获取命名空间详情",
              [](kube::Client& client, const std::string&, const std::string& name) {
                return resource::GetNamespaceDetail(client, name);
              });
}

void NamespaceController::GetNamespaceEventList() {
  // The lambda has no metric client parameter, so ServeSubList picks its four-argument call. The
  // third argument, the absent namespace, is dropped and the path's :name goes on to
  // GetNamespaceEvents.
  ServeSubList(
      kCluster, "命名空间/获取namespace event信息",
      [](kube::Client& client, const dataselect::DataSelectQuery& query, const std::string&,
         const std::string& name) { return resource::GetNamespaceEvents(client, query, name); });
}

}  // namespace controllers
