// NewSshClient against the loopback sshd of scripts/services.sh: key login with the
// server's key, host keys checked, and each way it refuses, with its log line.
#include "nodeops/ssh_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/server_fixture.h"
#include "support/services.h"
#include "util/config.h"
#include "util/log.h"

namespace binnacle_test {
namespace {

using testing_support::RequireServiceEnv;

// Logs in to a real sshd through NewSshClient and checks both the session and the log text. A test
// first calls Configure to choose key and known hosts, then passes a Record to Connect, which
// returns the session, null on refusal, together with the output captured during the attempt.
class NewSshClientTest : public ::testing::Test {
 protected:
  void SetUp() override { logs::SetLevel(logs::kDebug); }
  void Configure(const std::string& key, const std::string& known_hosts) {
    conf_ = util::Config::Parse("privatekey_file = " + key + "\nknown_hosts_file = " + known_hosts +
                                "\n");
  }
  models::Node Record(const std::string& user = "") const {
    models::Node n;
    n.HostName = "n1";
    n.IpAddress = RequireServiceEnv("SSH_HOST");
    n.User = user.empty() ? RequireServiceEnv("SSH_USER") : user;
    // A marker text: the refusal test searches the log for it to show that the record's password
    // is not written there.
    n.Password = "not used for the login";
    n.Port = 22;
    return n;
  }
  // The client (or nullptr) and what it logged.
  std::pair<std::unique_ptr<ssh::Session>, std::string> Connect(const models::Node& n) {
    ::testing::internal::CaptureStdout();
    // The capture must be ended after every attempt, since googletest allows only one stdout
    // capture at a time and the refusal loop starts a new one per case.
    auto s = nodeops::NewSshClient(conf_, n);
    return {std::move(s), ::testing::internal::GetCapturedStdout()};
  }
  util::Config conf_;
};

TEST_F(NewSshClientTest, LogsInWithTheServersKey) {
  Configure(RequireServiceEnv("SSH_KEY"), RequireServiceEnv("SSH_KNOWN_HOSTS"));
  auto [session, log] = Connect(Record());
  // The session is dereferenced below, so a failed login must end the test here.
  ASSERT_NE(session, nullptr) << log;
  EXPECT_NE(
      log.find("SSH info: " + RequireServiceEnv("SSH_HOST") + " " + RequireServiceEnv("SSH_KEY")),
      std::string::npos)
      << log;
  // No pseudo-terminal yet: the caller asks for the one it needs.
  session->RequestPty("linux", 60, 80, ssh::TerminalModes());
  // stty prints rows before columns, so "80 60" means the 60 passed first became the width and the
  // 80 the height. The terminal turns the newline into "\r\n".
  ssh::ExecResult r = session->Exec("stty size");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.output, "80 60\r\n");
}

TEST_F(NewSshClientTest, AKeyPathUnderHomeIsExpanded) {
  std::string home = testing_support::MakeTempDir("ssh-home");
  std::filesystem::create_directories(home + "/.ssh");
  std::filesystem::copy_file(RequireServiceEnv("SSH_KEY"), home + "/.ssh/id");
  std::string old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // HOME belongs to the whole process, so it is changed only around the login and put back before
  // the result is checked.
  setenv("HOME", home.c_str(), 1);
  Configure("~/.ssh/id", RequireServiceEnv("SSH_KNOWN_HOSTS"));
  auto [session, log] = Connect(Record());
  setenv("HOME", old_home.c_str(), 1);
  EXPECT_NE(session, nullptr) << log;
}

TEST_F(NewSshClientTest, RefusalsAreLoggedAndReturnNothing) {
  std::string dir = testing_support::MakeTempDir("ssh-refusals");
  // The file exists but lists no host, so the login fails on the unknown key and not on a missing
  // file.
  std::ofstream(dir + "/empty_known_hosts") << "";
  struct Case {
    std::string name, key, known_hosts, user, log;
  };
  const std::string kh = RequireServiceEnv("SSH_KNOWN_HOSTS");
  // Each case spoils one input of an otherwise working login. An empty user means the configured
  // one. The expected text is matched as a substring, so the last case can stop before the error
  // detail.
  const Case cases[] = {
      {"unknown host key", RequireServiceEnv("SSH_KEY"), dir + "/empty_known_hosts", "",
       "Failed to ssh connect:  " + RequireServiceEnv("SSH_HOST") + " " +
           RequireServiceEnv("SSH_USER") +
           " login type: key Error: ssh: host key verification "
           "failed"},
      {"key with a pass phrase", RequireServiceEnv("SSH_KEY_ENC"), kh, "",
       "ssh key signer failed ssh: this private key is passphrase protected"},
      {"no key file", dir + "/missing", kh, "",
       "ssh key file read failed open " + dir + "/missing"},
      {"other user's home", "~nobody/.ssh/id", kh, "", "find key's home dir failed"},
      {"user the key is not for", RequireServiceEnv("SSH_KEY"), kh, "nosuchuser",
       "Failed to ssh connect:  " + RequireServiceEnv("SSH_HOST") + " nosuchuser login type: key"},
  };
  for (const Case& c : cases) {
    Configure(c.key, c.known_hosts);
    auto [session, log] = Connect(Record(c.user));
    EXPECT_EQ(session, nullptr) << c.name;
    EXPECT_NE(log.find(c.log), std::string::npos) << c.name << ":\n" << log;
    EXPECT_EQ(log.find("not used for the login"), std::string::npos);
  }
}

}  // namespace
}  // namespace binnacle_test
