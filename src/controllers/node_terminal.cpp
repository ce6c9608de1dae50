// The node terminals of NodeController: a login shell on a node over SSH, bridged to the
// browser's WebSocket. NodeTerminal logs in to the node's first address as the configured
// ssh_username; NodeTerminalDirect uses the node's stored login record.
#include "terminal/node_terminal.h"

#include <memory>

#include "controllers/node_controller.h"
#include "nodeops/node_login.h"
#include "nodeops/ssh_client.h"
#include "terminal/ws_connection.h"
#include "util/action_error.h"
#include "util/config.h"
#include "util/log.h"
#include "web/websocket.h"

namespace controllers {
namespace {

constexpr const char* kModule = "集群";
constexpr const char* kOperation = "节点/执行 node 终端";

// The handshake is checked before the audit row and the SSH login: a request that can never
// become a WebSocket (a foreign page's, a plain GET) must cause neither.
bool HandshakeAcceptable(web::Context& ctx) {
  std::string error;
  if (web::CheckUpgrade(ctx, &error)) return true;
  LOG_ERROR(error);
  return false;
}

}  // namespace

void NodeController::NodeTerminal() {
  if (!HandshakeAcceptable(ctx())) return;
  RecordSyslog(kModule, kOperation);
  models::Node login;
  login.HostName = Param(":name");
  login.IpAddress = NodeAddressOrAnswer();
  login.User = Conf().String("ssh_username");
  login.Port = 22;
  Terminal(login);
}

void NodeController::NodeTerminalDirect() {
  if (!HandshakeAcceptable(ctx())) return;
  RecordSyslog(kModule, kOperation);
  models::Node login;
  try {
    login = nodeops::GetNodeLogin(Pool(), Param(":name"));
  } catch (const util::ActionError&) {
    throw util::ActionError(400, "新建节点信息").Unlogged();
  }
  // The password must be on record although the login uses the server's key.
  if (login.Password.empty() || login.User.empty() || login.IpAddress.empty()) {
    throw util::ActionError(400, "节点信息错误").Unlogged();
  }
  Terminal(login);
}

void NodeController::Terminal(const models::Node& login) {
  std::unique_ptr<ssh::Session> session = nodeops::NewSshClient(Conf(), login);
  if (!session) {
    throw util::ActionError(400, "SSH连接失败").Unlogged();  // NewSshClient has logged why
  }
  std::string error;
  std::unique_ptr<web::WebSocket> ws =
      web::Upgrade(ctx(), &error, {.max_message = terminal::kMaxInputMessage});
  if (!ws) {
    LOG_ERROR(error);
    return;  // the SSH connection closes with `session`
  }
  terminal::WsConnection conn(*ws, std::make_shared<terminal::SshWindow>(*session));
  terminal::ServeTerminal(conn, [&] { terminal::StartNodeProcess(*session, conn); });
  // Leaving closes the WebSocket, then the channel and the SSH connection (`session`).
}

}  // namespace controllers
