/*
 * Answers process-status requests on a small web server that runs beside the caller. The
 * constructor binds the port and starts a thread that runs the server loop; each request goes to a
 * handler that picks its reply by path and keeps no state between requests. The destructor stops
 * the loop before joining the thread.
 */
#include "app/admin.h"

#include <unistd.h>

#include <chrono>
#include <fstream>

#include "json/writer.h"
#include "util/log.h"
#include "util/task_group.h"
#include "web/server.h"

namespace app {
namespace {

// Set during static initialisation, so uptime counts from program load, not from the listener's
// creation; a steady clock ignores wall-clock changes.
const auto kStarted = std::chrono::steady_clock::now();

void Handle(web::Context& ctx) {
  const std::string& path = ctx.req.path;
  web::Response& resp = ctx.resp;
  if (path == "/healthcheck") {
    resp.content_type = "text/plain; charset=utf-8";
    resp.body = "ok\n";
    return;
  }
  if (path == "/" || path == "/status") {
    json::Writer w(true);
    w.BeginObject();
    w.Field("pid", static_cast<int64_t>(getpid()));
    w.Field("uptime_seconds", static_cast<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                                       std::chrono::steady_clock::now() - kStarted)
                                                       .count()));
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      // Dropping the 8-character label from "Threads:\t12" leaves "\t12"; stoll skips the tab and
      // gives 12.
      if (line.rfind("Threads:", 0) == 0)
        w.Field("threads", static_cast<int64_t>(std::stoll(line.substr(8))));
      if (line.rfind("VmRSS:", 0) == 0)
        w.Field("rss", line.substr(6).substr(line.substr(6).find_first_not_of(" \t")));
    }
    w.EndObject();
    resp.body = w.Take();
    return;
  }
  resp.status = 404;
  resp.content_type = "text/plain; charset=utf-8";
  resp.body = "404 page not found\n";
}

}  // namespace

struct AdminListener::Impl {
  std::unique_ptr<web::Server> server;
  util::TaskGroup thread;  // declared last: joined before the server goes
};

AdminListener::AdminListener(const std::string& addr, int port) : impl_(std::make_unique<Impl>()) {
  web::ServerOptions opts;
  opts.addr = addr;
  opts.port = port;
  opts.max_connections = 8;
  opts.max_idle_connections = 8;
  auto server = std::make_unique<web::Server>(opts, Handle);
  try {
    server->Listen();
  } catch (const std::exception& e) {
    // Returning here destroys the local server and leaves impl_->server null, which active() and
    // the destructor test.
    LOG_WARN("admin listener not started:", e.what());
    return;
  }
  LOG_INFO("admin server Running on http://" + server->address());
  impl_->server = std::move(server);
  // The raw pointer stays valid because Impl keeps the server until the thread is joined.
  impl_->thread.Start([s = impl_->server.get()] { s->Run(); });
}

AdminListener::~AdminListener() {
  if (impl_->server) {
    impl_->server->Stop();
    impl_->thread.Join();
  }
}

bool AdminListener::active() const { return impl_->server != nullptr; }

}  // namespace app
