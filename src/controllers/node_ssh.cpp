// The SSH test and the node address of NodeController: both read the node's addresses from
// the cluster; the test logs in to the first one with the server's key.
#include "client/cluster.h"
#include "controllers/node_controller.h"
#include "nodeops/node_address.h"
#include "nodeops/node_login.h"
#include "nodeops/ssh_client.h"
#include "util/log.h"

namespace controllers {

std::string NodeController::NodeAddressOrAnswer() {
  auto k8s = client::GetK8sClientByKubeconfig();
  if (!k8s.ok()) {
    LOG_ERROR(k8s.error);
    ErrorDataAndReturn(k8s.error);
  }
  try {
    return nodeops::FirstNodeAddress(*k8s.value, Param(":name"));
  } catch (const nodeops::ActionError& e) {
    LOG_ERROR(Param(":name"), e.what());
    ErrorMessageAndReturn(e.what(), e.code);
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    ErrorDataAndReturn(e);
  }
}

void NodeController::SSHTest() {
  RecordSyslog("集群", "节点/节点登录测试");
  const std::string address = NodeAddressOrAnswer();
  nodeops::NodeInfo info;
  try {
    info = nodeops::ReadNodeInfo(Body());
  } catch (const nodeops::ActionError& e) {
    ErrorDataAndReturn(e, e.code);
  }
  // The body's password is only validated: the login uses the server's key.
  models::Node login;
  login.HostName = Param(":name");
  login.IpAddress = address;
  login.User = info.User;
  login.Port = 22;
  if (!nodeops::NewSshClient(login)) {
    LOG_ERROR("ssh test failed:", login.HostName, login.IpAddress, login.User);
    ErrorMessageAndReturn("SSH连接失败");
  }
  SuccessDataAndReturn(json::Value("SSH连接测试成功"));
}

void NodeController::GetNodeIp() { SuccessDataAndReturn(json::Value(NodeAddressOrAnswer())); }

}  // namespace controllers
