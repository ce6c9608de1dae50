// The server outlives its database: started while MySQL is down it answers with the
// database's error and recovers once MySQL is back, without a restart. This test runs
// its own MariaDB (not the shared one) so it can stop and start it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "support/server_fixture.h"

namespace binnacle_test {
namespace {

using testing_support::HttpClient;
using testing_support::ServerProcess;

// A private mariadbd on 127.0.0.1:<port> with a datadir that survives stop/start.
class PrivateMariaDb {
 public:
  PrivateMariaDb() {
    dir_ = testing_support::MakeTempDir("binnacle-mdb");
    port_ = 34000 + int(getpid() % 2000);
    std::string cmd = "mariadb-install-db --no-defaults --user=root --datadir=" + dir_ +
                      "/data --auth-root-authentication-method=normal --skip-test-db > " + dir_ +
                      "/install.log 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("mariadb-install-db failed");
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
    pid_ = fork();
    if (pid_ == 0) {
      std::string datadir = "--datadir=" + dir_ + "/data";
      std::string port = "--port=" + std::to_string(port_);
      std::string sock = "--socket=" + dir_ + "/sock";
      std::string err = "--log-error=" + dir_ + "/error.log";
      std::string pidf = "--pid-file=" + dir_ + "/mysqld.pid";
      execlp("mariadbd", "mariadbd", "--no-defaults", "--user=root", datadir.c_str(),
             "--bind-address=127.0.0.1", port.c_str(), sock.c_str(), err.c_str(), pidf.c_str(),
             "--character-set-server=utf8mb4", "--collation-server=utf8mb4_general_ci",
             "--skip-name-resolve", "--skip-log-bin", "--innodb-buffer-pool-size=16M",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      std::string ping = "mariadb-admin --no-defaults --protocol=TCP -h127.0.0.1 -P" +
                         std::to_string(port_) + " -uroot ping > /dev/null 2>&1";
      if (std::system(ping.c_str()) == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    throw std::runtime_error("mariadbd did not start");
  }

  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  void Root(const std::string& sql) {
    std::string cmd = "mariadb --no-defaults --protocol=TCP -h127.0.0.1 -P" +
                      std::to_string(port_) + " -uroot -e \"" + sql + "\"";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("sql failed: " + sql);
  }

  int port() const { return port_; }

 private:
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
  json::Value down = Login(c);
  EXPECT_EQ(down.Find("code")->as_int(), 400);
  EXPECT_NE(down.GetString("message").find("Can't connect"), std::string::npos)
      << down.GetString("message");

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
