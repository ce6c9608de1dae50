// Every route of the namespace, daemon set and stateful set handlers stores its audit
// record (module and operation) before it works, so a request that fails is recorded too.
#include <string>

#include "integration/views/sets_fixture.h"

namespace {

class SetsAudit : public sets_views::SetsViews {};

TEST_F(SetsAudit, EachRouteStoresItsModuleAndOperationWhetherItSucceedsOrFails) {
  struct Case {
    std::string path;
    std::string audit;
  };
  const Case cases[] = {
      {"/v1/namespace", "集群 命名空间/获取命名空间列表"},
      {"/v1/namespace/ns1", "集群 命名空间/获取命名空间详情"},
      {"/v1/namespace/ns1/event", "集群 命名空间/获取namespace event信息"},
      {"/v1/daemonset", "工作负载 DaemonSet/获取daemoset列表"},
      {"/v1/daemonset/ns1", "工作负载 DaemonSet/获取daemoset列表"},
      {"/v1/daemonset/ns1/agent", "工作负载 DaemonSet/获取daemoset详情"},
      {"/v1/daemonset/ns1/agent/pod", "工作负载 DaemonSet/获取daemoset内pod信息"},
      {"/v1/daemonset/ns1/agent/event", "工作负载 DaemonSet/获取daemoset内event信息"},
      {"/v1/daemonset/ns1/agent/service", "工作负载 DaemonSet/获取daemoset内sevice信息"},
      {"/v1/statefulset", "工作负载 StatefulSet/获取statefulset列表"},
      {"/v1/statefulset/ns1", "工作负载 StatefulSet/获取statefulset列表"},
      {"/v1/statefulset/ns1/db", "工作负载 StatefulSet/获取statefulset详情"},
      {"/v1/statefulset/ns1/db/pod", "工作负载 StatefulSet/获取statefulset内pod信息"},
      {"/v1/statefulset/ns1/db/event", "工作负载 StatefulSet/获取statefulset内event信息"},
  };
  for (const bool failing : {false, true}) {
    // Every call to the API server fails: each view answers 400, after its record.
    SetFaults(failing ? "* /** 500 InternalError etcd is unavailable\n" : "");
    for (const Case& c : cases) {
      json::Value r = Get(c.path);
      EXPECT_EQ(Code(r), failing ? 400 : 200) << c.path << r.Dump();
      EXPECT_EQ(LastAudit(), c.audit + "\n") << c.path;
    }
  }
}

}  // namespace
