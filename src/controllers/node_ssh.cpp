// The SSH test and the node address of NodeController: both read the node's addresses from
// the cluster; the test logs in to the first one with the server's key.
#include "client/cluster.h"
#include "controllers/node_controller.h"
#include "nodeops/node_address.h"
#include "nodeops/node_login.h"
#include "nodeops/ssh_client.h"
#include "util/action_error.h"

namespace controllers {

std::string NodeController::NodeAddressOrAnswer() {
  std::shared_ptr<kube::Client> k8s = client::GetK8sClientByKubeconfig(Conf());
  try {
    return nodeops::FirstNodeAddress(*k8s, Param(":name"));
  } catch (util::ActionError& e) {
    throw e.Log(Param(":name"), e.what());
  } catch (const std::exception& e) {
    throw util::ActionError(400, e.what());
  }
}

void NodeController::SSHTest() {
  RecordSyslog("集群", "节点/节点登录测试");
  const std::string address = NodeAddressOrAnswer();
  nodeops::NodeInfo info = nodeops::ReadNodeInfo(Body());
  // The body's password is only validated: the login uses the server's key.
  models::Node login;
  login.HostName = Param(":name");
  login.IpAddress = address;
  login.User = info.User;
  login.Port = 22;
  if (!nodeops::NewSshClient(Conf(), login)) {
    throw util::ActionError(400, "SSH连接失败")
        .Log("ssh test failed:", login.HostName, login.IpAddress, login.User);
  }
  SuccessDataAndReturn(json::Value("SSH连接测试成功"));
}

void NodeController::GetNodeIp() { SuccessDataAndReturn(json::Value(NodeAddressOrAnswer())); }

}  // namespace controllers
