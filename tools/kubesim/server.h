// The HTTPS transport: TLS 1.2+, optional client certificates verified against the CA,
// bearer tokens and basic auth; keep-alive connections served by a small thread pool.
// Requests pass the fault rules, then the upgrade routes (WebSocket handlers registered
// through upgrade.h), then Api::Handle.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "api.h"
#include "faults.h"
#include "pki.h"

namespace ksim {

struct ServerOptions {
  std::string addr = "127.0.0.1";
  unsigned short port = 0;
  Pki pki;
  std::set<std::string> tokens;
  std::map<std::string, std::string> basic_users;  // user -> password
  int threads = 4;
  bool verbose = false;
};

struct UpgradeRoutes;  // upgrade.h

class Server {
 public:
  // Binds the listening socket; throws std::runtime_error when it cannot.
  Server(ServerOptions opts, Api& api, Faults& faults);
  ~Server();
  unsigned short Port() const;
  UpgradeRoutes& upgrades();
  // Serves until SIGINT/SIGTERM or Stop().
  void Run();
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ksim
