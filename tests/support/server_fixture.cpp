/*
 * Runs the server binary as a child process with a generated configuration and follows it through
 * its log. The constructor prepares directories, an optional database and app.conf, then forks,
 * and reads the chosen port from the line the server prints. Stop and WaitExit share pid_, which
 * goes back to -1 once the child is reaped, so later calls return -1 at once. The destructor stops
 * the server before it drops the database.
 */
#include "support/server_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/services.h"
#include "util/file.h"

namespace testing_support {

std::string MakeTempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, NUL-terminated copy.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  return std::string(buf.data());
}

std::string WriteDummyKubeconfig(const std::string& dir) {
  std::string path = dir + "/dummy-kubeconfig";
  std::ofstream f(path);
  f << "apiVersion: v1\nkind: Config\ncurrent-context: dummy\n"
       "clusters:\n- name: dummy\n  cluster:\n    server: https://127.0.0.1:1\n"
       "    insecure-skip-tls-verify: true\n"
       "users:\n- name: dummy\n  user:\n    token: dummy-token\n"
       "contexts:\n- name: dummy\n  context:\n    cluster: dummy\n    user: dummy\n";
  return path;
}

ServerProcess::ServerProcess(ServerOptions opts) : opts_(std::move(opts)) {
  dir_ = MakeTempDir("binnacle-server");
  workdir_ = opts_.workdir.empty() ? dir_ + "/work" : opts_.workdir;
  std::filesystem::create_directories(workdir_);
  // A working directory supplied by the test is left as it is, without an added data folder.
  if (opts_.workdir.empty() && opts_.make_data_dir)
    std::filesystem::create_directories(workdir_ + "/data");

  std::map<std::string, std::string> conf = {
      {"appname", "server"},
      {"HTTPAddr", "127.0.0.1"},
      {"HTTPPort", "0"},
      {"RunMode", "dev"},
      {"CopyRequestBody", "true"},
      {"LogLevel", "7"},
      {"sessionname", "binnaclesession"},
      {"sessiontime", "3600"},
      {"SessionProvider", "memory"},
      {"admin_username", kAdminUser},
      {"admin_password", kAdminPassword},
      {"kubeconfig_file", WriteDummyKubeconfig(dir_)},
      {"AdminPort", "0"},
  };
  if (opts_.mysql) {
    database_ = CreateTestDatabase();
    conf["mysqladdr"] = RequireServiceEnv("MYSQL_HOST");
    conf["mysqlport"] = RequireServiceEnv("MYSQL_PORT");
    conf["mysqlusername"] = RequireServiceEnv("MYSQL_USER");
    conf["mysqlpassword"] = ServiceEnv("MYSQL_PASSWORD");
    conf["mysqldbname"] = database_;
    conf["mysqlmaxIdle"] = "5";
    conf["mysqlmaxConn"] = "20";
  }
  // Applied last, so a test's own values replace both the defaults and the database settings
  // above.
  for (const auto& [k, v] : opts_.conf) conf[k] = v;
  conf_path_ = dir_ + "/app.conf";
  {
    // The enclosing block closes the stream, so the file is complete before the child starts
    // reading it.
    std::ofstream f(conf_path_);
    for (const auto& [k, v] : conf) f << k << " = " << v << "\n";
  }

  std::string log = log_path();
  pid_ = fork();
  if (pid_ == 0) {
    int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Both outputs share one open file and therefore one offset, so neither overwrites the other's
    // text.
    dup2(fd, 1);
    dup2(fd, 2);
    // _exit leaves the child without running the exit handlers or flushing the stdio buffers it
    // inherited from the test process.
    if (chdir(workdir_.c_str()) != 0) _exit(126);
    setenv("BINNACLE_CONFIG", conf_path_.c_str(), 1);
    for (const auto& [k, v] : opts_.env) setenv(k.c_str(), v.c_str(), 1);
    // Leak reports of the server under test go to its log, not into our exit status.
    setenv("ASAN_OPTIONS", "detect_leaks=0", 0);
    // Returns only on failure; status 127 then follows, as a shell gives for a command it cannot
    // run.
    execl(BINNACLE_BINARY, BINNACLE_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  // The child may still be running here and port_ stays 0; the test calls WaitExit for the status.
  if (!opts_.expect_start) return;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = ReadLog();
    size_t p = text.find("binnacle listening on port ");
    if (p != std::string::npos) {
      // 27 is the length of the phrase searched for, so parsing starts at the digits. If none have
      // been written yet, atoi gives 0 and the loop polls again.
      port_ = std::atoi(text.c_str() + p + 27);
      if (port_ > 0) return;
    }
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("server exited at start-up:\n" + ReadLog());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  throw std::runtime_error("server did not start:\n" + ReadLog());
}

ServerProcess::~ServerProcess() {
  Stop();
  if (!database_.empty()) DropTestDatabase(database_);
}

std::string ServerProcess::ReadLog() const { return util::ReadFile(log_path()); }

// Polls every 20 ms, so 15000 allows 750 checks. On timeout it returns -1 and keeps pid_, which is
// how Stop knows the process still needs killing. Death by SIGTERM (15) is reported as 143.
int ServerProcess::WaitExit(int timeout_ms) {
  if (pid_ < 0) return -1;
  for (int waited = 0; waited < timeout_ms; waited += 20) {
    int status;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

int ServerProcess::Stop() {
  if (pid_ < 0) return -1;
  kill(pid_, SIGTERM);
  int rc = WaitExit(15000);
  if (rc < 0 && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    // 128 + 9, the form WaitExit uses for a process ended by SIGKILL.
    rc = 137;
  }
  return rc;
}

HttpClient ServerProcess::AdminClient() const {
  HttpClient c = Client();
  auto r = c.Post("/v1/user/login", std::string("{\"username\":\"") + kAdminUser +
                                        "\",\"password\":\"" + kAdminPassword + "\"}");
  auto j = r.Json();
  // Success is judged by the code field in the JSON body, not by the HTTP status. The returned
  // client carries the cookies from this login.
  if (j.Find("code") == nullptr || j.Find("code")->as_int() != 200) {
    throw std::runtime_error("admin login failed: " + r.body);
  }
  return c;
}

}  // namespace testing_support
