#include "cluster/live_log.h"

#include <unistd.h>

#include <memory>
#include <system_error>
#include <thread>

#include "json/writer.h"
#include "util/file_follower.h"
#include "util/log.h"

namespace cluster {

std::string DeploymentLogPath(int64_t id) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
  return std::string(cwd) + "/data/" + std::to_string(id) + ".log";
}

void FollowLog(net::WebSocket& ws, const std::string& path) {
  std::unique_ptr<util::FileFollower> follower;
  try {
    follower = std::make_unique<util::FileFollower>(path);
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    ws.Close();
    return;
  }
  // This thread reads (to learn when the browser goes); the sender forwards lines. Either
  // side ending closes the socket, which ends the other.
  std::jthread sender;
  try {
    sender = std::jthread([&] {
      while (auto line = follower->Next()) {
        json::Writer w;
        w.BeginObject();
        w.Field("message", *line);
        w.EndObject();
        std::string msg = w.Take();
        msg.push_back('\n');
        if (!ws.WriteText(msg)) break;
      }
      ws.Close();
    });
  } catch (const std::system_error& e) {
    LOG_ERROR("live log: cannot start a thread", e.what());
    ws.Close();
    return;
  }
  while (ws.Read()) {
    // Messages from the browser are not used.
  }
  follower->Stop();
  sender.join();
  ws.Close();
}

}  // namespace cluster
