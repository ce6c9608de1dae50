// The pod terminal's two routes of ClusterController.
#include <fstream>
#include <sstream>

#include "client/cluster.h"
#include "controllers/cluster_controller.h"
#include "resource/pod/pod_containers.h"
#include "terminal/pod_terminal.h"
#include "terminal/ws_connection.h"
#include "util/action_error.h"
#include "util/config.h"
#include "util/log.h"
#include "util/text.h"
#include "web/websocket.h"

namespace controllers {

void ClusterController::PodExec() {
  const std::string ns = Param(":namespace");
  const std::string pod = Param(":pod");
  const std::string container = Param(":container");
  const std::string shell = Param(":shell");

  // A request that can never become a WebSocket is refused before the cluster is asked.
  std::string error;
  if (!web::CheckUpgrade(ctx(), &error)) {
    LOG_ERROR(error);
    return;
  }
  std::shared_ptr<kube::Client> k8s = client::GetK8sClientByKubeconfig(Conf());
  client::GetK8sConfig(Conf());  // a configuration that does not load is refused here too
  resource::PodContainerList list;
  try {
    list = resource::GetPodContainers(*k8s, ns, pod);
  } catch (const std::exception& e) {
    throw util::ActionError(400, e.what());
  }
  if (!util::StrInArray(container, list.containers)) {
    throw util::ActionError(400, "container is not in this pod").Unlogged();
  }

  std::unique_ptr<web::WebSocket> ws =
      web::Upgrade(ctx(), &error, {.max_message = terminal::kMaxInputMessage});
  if (!ws) {
    LOG_ERROR(error);
    return;
  }
  terminal::WsConnection conn(*ws);
  conn.Session = std::make_shared<terminal::TerminalSizeQueue>(conn.CloseChan);
  // The request ends once the shell, the reader and the writer have all ended.
  terminal::ServeTerminal(conn, [&, client = k8s] {
    terminal::WaitForTerminal(*client, conn, ns, pod, container, shell);
  });
}

void ClusterController::Terminal() {
  const std::string path = Conf().StringOr("ViewsPath", "views") + "/terminal.html";
  std::ifstream in(path, std::ios::binary);
  std::ostringstream page;
  if (!in || !(page << in.rdbuf())) {
    LOG_ERROR("template not found:", path);
    AnswerPlain(500, "template terminal.html not found");
    return;
  }
  web::Response& resp = ctx().resp;
  resp.status = 200;
  resp.content_type = "text/html; charset=utf-8";
  resp.body = page.str();
  resp.written = true;
}

}  // namespace controllers
