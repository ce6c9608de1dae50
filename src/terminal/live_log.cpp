#include "terminal/live_log.h"

#include <memory>

#include "json/writer.h"
#include "terminal/bridge.h"
#include "util/file_follower.h"
#include "util/log.h"

namespace terminal {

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
  Bridge sender("live log", [&] {
    follower->Stop();
    ws.Close();
  });
  bool started = sender.Start([&] {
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
  if (!started) return;
  while (ws.Read()) {
    // Messages from the browser are not used.
  }
  follower->Stop();
  sender.Join();
  ws.Close();
}

}  // namespace terminal
