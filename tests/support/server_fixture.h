// Runs the real `binnacle` executable for a test: writes an app.conf into a temp dir,
// starts the server with BINNACLE_CONFIG pointing at it (port 0), waits for its port,
// and stops it (SIGTERM, then SIGKILL) when destroyed. Its standard output and error go
// to log_path() for tests that grep the log.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/http_client.h"

namespace testing_support {

struct ServerOptions {
  // Extra "key = value" lines for app.conf (override the defaults below).
  std::map<std::string, std::string> conf{};
  // Use a fresh MySQL database from the test MariaDB (CreateTestDatabase).
  bool mysql = true;
  // Environment additions, e.g. {"PATH", "/tmp/x:" + PATH}.
  std::map<std::string, std::string> env{};
  // Working directory of the server; a fresh temp dir (with data/) when empty.
  std::string workdir{};
  // Create `data/` in the fresh working directory.
  bool make_data_dir = true;
  // Wait for the port; false to test start-up failures (then see exit_code()).
  bool expect_start = true;
};

class ServerProcess {
 public:
  explicit ServerProcess(ServerOptions opts = {});
  ~ServerProcess();

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& workdir() const { return workdir_; }
  const std::string& database() const { return database_; }
  const std::string& conf_path() const { return conf_path_; }
  std::string log_path() const { return dir_ + "/server.log"; }
  std::string ReadLog() const;

  // A client for this server (own cookie jar).
  HttpClient Client() const { return HttpClient("127.0.0.1", port_); }
  // A client logged in as the configured admin ("admin" / "Admin12345").
  HttpClient AdminClient() const;

  // Stops the server; returns its exit status (or the signal as 128+n).
  int Stop();
  // Waits for the process to exit by itself (start-up failure); returns its status.
  int WaitExit(int timeout_ms = 20000);

  static constexpr const char* kAdminUser = "admin";
  static constexpr const char* kAdminPassword = "Admin12345";

 private:
  ServerOptions opts_;
  std::string dir_;
  std::string workdir_;
  std::string conf_path_;
  std::string database_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Writes a kubeconfig whose server is unreachable (port 1): enough for a server that does
// not need a cluster. Returns its path inside `dir`.
std::string WriteDummyKubeconfig(const std::string& dir);

// A fresh temporary directory (removed by the OS's tmp cleaning, not by tests).
std::string MakeTempDir(const std::string& prefix = "binnacle-test");

}  // namespace testing_support
