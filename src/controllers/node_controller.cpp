#include "controllers/node_controller.h"

#include "nodeops/node_login.h"

namespace controllers {
namespace {

constexpr const char* kModule = "集群";

web::Payload NodeJson(const models::Node& n) {
  return [n](json::Writer& w) { n.ToJson(w); };
}

}  // namespace

void NodeController::NodePost() {
  RecordSyslog(kModule, "节点/配置节点登录信息");
  try {
    nodeops::NodeInfo info = nodeops::ReadNodeInfo(Body());
    SuccessDataAndReturn(NodeJson(nodeops::CreateNodeLogin(Param(":name"), info)));
  } catch (const nodeops::ActionError& e) {
    ErrorDataAndReturn(e, e.code);
  }
}

void NodeController::NodeGet() {
  try {
    SuccessDataAndReturn(NodeJson(nodeops::GetNodeLogin(Param(":name"))));
  } catch (const nodeops::ActionError& e) {
    ErrorMessageAndReturn(e.what(), e.code);
  }
}

void NodeController::NodePatch() {
  RecordSyslog(kModule, "节点/更新节点登录信息");
  try {
    nodeops::NodeInfo info = nodeops::ReadNodeInfo(Body());
    SuccessDataAndReturn(NodeJson(nodeops::PatchNodeLogin(Param(":name"), info)));
  } catch (const nodeops::ActionError& e) {
    ErrorDataAndReturn(e, e.code);
  }
}

}  // namespace controllers
