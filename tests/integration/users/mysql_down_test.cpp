// The server outlives its database: started while MySQL is down it answers with an error
// and recovers once MySQL is back, without a restart. This test runs
// its own MariaDB (not the shared one) so it can stop and start it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/command.h"
#include "support/ports.h"
#include "support/server_fixture.h"
#include "util/file.h"

namespace binnacle_test {
namespace {

using testing_support::HttpClient;
using testing_support::ServerProcess;

// A private mariadbd on 127.0.0.1:<port> with a datadir that survives stop/start. The port
// is checked free and lies below the ephemeral range, so nothing takes it while the
// database is down.
class PrivateMariaDb {
 public:
  PrivateMariaDb() {
    dir_ = testing_support::MakeTempDir("binnacle-mdb");
    port_ = testing_support::FreeServerPort();
    testing_support::CommandResult install =
        testing_support::RunCommand({"/usr/bin/mariadb-install-db", "--no-defaults", "--user=root",
                                     "--datadir=" + dir_ + "/data",
                                     "--auth-root-authentication-method=normal", "--skip-test-db"},
                                    120);
    if (install.exit_code != 0) {
      throw std::runtime_error("mariadb-install-db failed:\n" + install.out + install.err);
    }
    Start();
    Root(
        "CREATE DATABASE app CHARACTER SET utf8mb4; CREATE USER 'app'@'%' IDENTIFIED BY "
        "'app-pw'; GRANT ALL PRIVILEGES ON app.* TO 'app'@'%';");
  }
  ~PrivateMariaDb() {
    Stop();
    std::filesystem::remove_all(dir_);
  }

  void Start() {
    std::string datadir = "--datadir=" + dir_ + "/data";
    std::string port = "--port=" + std::to_string(port_);
    std::string sock = "--socket=" + dir_ + "/sock";
    std::string err = "--log-error=" + dir_ + "/error.log";
    std::string pidf = "--pid-file=" + dir_ + "/mysqld.pid";
    pid_ = fork();
    if (pid_ == 0) {
      execlp("mariadbd", "mariadbd", "--no-defaults", "--user=root", datadir.c_str(),
             "--bind-address=127.0.0.1", port.c_str(), sock.c_str(), err.c_str(), pidf.c_str(),
             "--character-set-server=utf8mb4", "--collation-server=utf8mb4_general_ci",
             "--skip-name-resolve", "--skip-log-bin", "--innodb-buffer-pool-size=16M",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      if (Admin({"ping"}).exit_code == 0) return;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        throw std::runtime_error("mariadbd exited at start-up:\n" + ErrorLog());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("mariadbd did not answer within 60 s:\n" + ErrorLog());
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  void Root(const std::string& sql) {
    testing_support::CommandResult r = testing_support::RunCommand(
        {"/usr/bin/mariadb", "--no-defaults", "--protocol=TCP", "-h127.0.0.1",
         "-P" + std::to_string(port_), "-uroot", "-e", sql});
    if (r.exit_code != 0) throw std::runtime_error("sql failed: " + sql + "\n" + r.err);
  }

  int port() const { return port_; }
  std::string ErrorLog() const { return util::ReadFile(dir_ + "/error.log"); }

 private:
  testing_support::CommandResult Admin(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/usr/bin/mariadb-admin",
                                     "--no-defaults",
                                     "--protocol=TCP",
                                     "--connect-timeout=2",
                                     "-h127.0.0.1",
                                     "-P" + std::to_string(port_),
                                     "-uroot"};
    argv.insert(argv.end(), args.begin(), args.end());
    return testing_support::RunCommand(argv, 10);
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

testing_support::ServerOptions OptionsFor(const PrivateMariaDb& mdb) {
  testing_support::ServerOptions o;
  o.mysql = false;
  o.conf = {{"mysqladdr", "127.0.0.1"}, {"mysqlport", std::to_string(mdb.port())},
            {"mysqlusername", "app"},   {"mysqlpassword", "app-pw"},
            {"mysqldbname", "app"},     {"mysqlmaxIdle", "2"},
            {"mysqlmaxConn", "4"}};
  return o;
}

std::string LoginBody() {
  return std::string("{\"username\":\"") + ServerProcess::kAdminUser + "\",\"password\":\"" +
         ServerProcess::kAdminPassword + "\"}";
}

json::Value Login(HttpClient& c) { return c.Post("/v1/user/login", LoginBody()).Json(); }

TEST(MysqlDown, ServerStartsWithoutTheDatabaseAndRecoversWithoutRestart) {
  PrivateMariaDb mdb;
  {
    // A first run creates the tables and the first user, as an installed server would have.
    ServerProcess first(OptionsFor(mdb));
    HttpClient c = first.Client();
    ASSERT_EQ(Login(c).Find("code")->as_int(), 200);
  }
  mdb.Stop();

  ServerProcess server(OptionsFor(mdb));  // starts although MySQL is down
  HttpClient c = server.Client();
  // Issue 9: someone who has not logged in gets a fixed text; the database's own text
  // (its address) stays in the server's log.
  testing_support::HttpResponse raw = c.Post("/v1/user/login", LoginBody());
  json::Value down = raw.Json();
  EXPECT_EQ(down.Find("code")->as_int(), 400);
  EXPECT_EQ(down.GetString("message"), "数据库错误");
  EXPECT_EQ(raw.body.find(std::to_string(mdb.port())), std::string::npos) << raw.body;
  EXPECT_NE(server.ReadLog().find("Can't connect"), std::string::npos);

  mdb.Start();
  json::Value back = Login(c);
  ASSERT_EQ(back.Find("code")->as_int(), 200) << back.Dump();
  EXPECT_EQ(c.Get("/v1/log").Json().Find("code")->as_int(), 200);

  // The database goes away under a running server and comes back: the pooled
  // connections are replaced.
  mdb.Stop();
  json::Value gone = c.Get("/v1/log").Json();
  EXPECT_EQ(gone.Find("code")->as_int(), 400);
  EXPECT_FALSE(gone.GetString("message").empty());
  json::Value users_gone = c.Get("/v1/user").Json();
  EXPECT_EQ(users_gone.Find("code")->as_int(), 400);
  mdb.Start();
  EXPECT_EQ(c.Get("/v1/log").Json().Find("code")->as_int(), 200);
  EXPECT_EQ(c.Get("/v1/user").Json().Find("code")->as_int(), 200);
}

}  // namespace
}  // namespace binnacle_test
