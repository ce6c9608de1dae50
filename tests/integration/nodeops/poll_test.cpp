// The rpm-ostree poll in-process: a private kubesim whose nodes point at the loopback sshd of
// scripts/services.sh (a stand-in rpm-ostree on each address's PATH), an address where
// nothing listens, one that accepts and never answers, and a test database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "client/cluster.h"
#include "envelope.h"
#include "integration/db/db_fixture.h"
#include "nodeops/rpm_ostree.h"
#include "support/kubesim_process.h"
#include "support/ports.h"
#include "support/server_fixture.h"
#include "support/services.h"
#include "util/config.h"
#include "util/log.h"
#include "util/shell_quote.h"

namespace binnacle_test {
namespace {

using testing_support::RequireServiceEnv;

// Two deployments on the first host, one on the second (as rpm-ostree status prints them).
constexpr const char* kStatusAlpha =
    "State: idle\n"
    "● fedora:fedora/x86_64/coreos/stable\n"
    "                   Version: 38.20230902.3.0 (2023-09-18T17:51:21Z)\n"
    "  fedora:fedora/x86_64/coreos/stable\n"
    "                   Version: 38.20230819.3.0 (2023-09-05T15:27:42Z)\n";
constexpr const char* kStatusBeta =
    "State: idle\n"
    "● fedora:fedora/x86_64/coreos/next\n"
    "                   Version: 39.20231101.1.0 (2023-11-01T10:00:00Z)\n";

// Loopback addresses whose port 22 was free when the suite began: nothing listens on the
// dead one; the silent one gets a listener that never answers in the test that needs it.
std::string* dead_address = nullptr;
std::string* silent_address = nullptr;

std::string FreeLoopback(int host) {
  std::string address;
  close(testing_support::ListenOnFreeLoopback(22, host, &address));
  return address;
}

std::string NodeYaml(const std::string& name, const std::string& address) {
  std::string y = "---\napiVersion: v1\nkind: Node\nmetadata:\n  name: " + name + "\nstatus:\n";
  if (address.empty()) return y + "  phase: Running\n";
  return y + "  addresses:\n  - type: InternalIP\n    address: " + address +
         "\n  - type: Hostname\n    address: " + name + "\n";
}

// A TCP listener on port 22 of an address that completes connections (the kernel does) and
// never says a word: a node whose sshd hangs.
class SilentListener {
 public:
  explicit SilentListener(const std::string& address) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(22);
    inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd_, 8) == 0;
  }
  ~SilentListener() { Close(); }
  bool ok() const { return ok_; }
  // Whether a connection came in (the kernel completes them without an accept).
  bool Connected() {
    int c = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return false;
    close(c);
    return true;
  }
  // Pending connections are reset: the hung login fails at once.
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
};

class PollTest : public DbTest {
 protected:
  static void SetUpTestSuite() {
    fixtures_ = new std::string(testing_support::MakeTempDir("poll-fixtures"));
    dead_address = new std::string(FreeLoopback(254));
    silent_address = new std::string(FreeLoopback(253));
    std::ofstream f(*fixtures_ + "/nodes.yaml");
    f << NodeYaml("n-alpha", RequireServiceEnv("SSH_HOST"))
      << NodeYaml("n-beta", RequireServiceEnv("SSH_HOST2")) << NodeYaml("n-down", *dead_address)
      << NodeYaml("n-noaddr", "") << NodeYaml("n-silent", *silent_address);
    f.close();
    kubesim_ = new testing_support::KubesimProcess(
        {.demo_fixtures = false, .args = {"--fixtures", *fixtures_}});
  }
  static void TearDownTestSuite() {
    delete kubesim_;
    delete fixtures_;
  }

  void SetUp() override {
    DbTest::SetUp();
    logs::SetLevel(logs::kDebug);
    Configure(true);
    client_ = client::GetK8sClientByKubeconfig(conf_);
    WriteStatus(RequireServiceEnv("SSH_HOST"), kStatusAlpha);
    WriteStatus(RequireServiceEnv("SSH_HOST2"), kStatusBeta);
  }

  void Configure(bool with_login, bool with_key = true) {
    std::string conf = "kubeconfig_file = " + kubesim_->kubeconfig() +
                       "\nknown_hosts_file = " + RequireServiceEnv("SSH_KNOWN_HOSTS") + "\n";
    if (with_login) {
      conf += "ssh_username = " + RequireServiceEnv("SSH_USER") + "\n";
      if (with_key) conf += "privatekey_file = " + RequireServiceEnv("SSH_KEY") + "\n";
    }
    conf_ = util::Config::Parse(conf);
  }

  static std::string StandIn(const std::string& host) {
    return RequireServiceEnv("SSH_RPM_OSTREE_DIR") + "/" + host;
  }
  static void WriteStatus(const std::string& host, const std::string& text) {
    std::ofstream(StandIn(host) + "/status") << text;
  }

  // The poll with the log it wrote.
  std::string Poll(size_t concurrency = nodeops::kPollConcurrency) {
    ::testing::internal::CaptureStdout();
    nodeops::GetOSRpmostreeVersion(pool(), conf_, client_, {}, concurrency);
    return ::testing::internal::GetCapturedStdout();
  }

  // What the real ssh client prints for the same command on a pseudo-terminal.
  static std::string SshOutput(const std::string& host) {
    std::string cmd =
        "ssh -F none -tt -o BatchMode=yes -o IdentitiesOnly=yes -o "
        "StrictHostKeyChecking=yes -o UserKnownHostsFile=" +
        util::ShellQuote(RequireServiceEnv("SSH_KNOWN_HOSTS")) + " -i " +
        util::ShellQuote(RequireServiceEnv("SSH_KEY")) + " " +
        util::ShellQuote(RequireServiceEnv("SSH_USER") + "@" + host) + " " +
        util::ShellQuote(nodeops::kRpmOstreeCommand) + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  }

  std::string Version(const std::string& hostname) {
    std::string v =
        Sql("SELECT HEX(rpm_ostree_version) FROM node WHERE hostname = '" + hostname + "'");
    if (v.empty()) return "<no row>";
    v.pop_back();
    std::string raw;
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      raw.push_back(static_cast<char>(std::stoi(v.substr(i, 2), nullptr, 16)));
    }
    return raw;
  }

  static std::string* fixtures_;
  static testing_support::KubesimProcess* kubesim_;
  std::shared_ptr<kube::Client> client_;
  util::Config conf_;
};

std::string* PollTest::fixtures_ = nullptr;
testing_support::KubesimProcess* PollTest::kubesim_ = nullptr;

TEST_F(PollTest, StoresEveryReachableNodesVersionsAndSkipsTheRest) {
  Sql("INSERT INTO node (created_at, updated_at, hostname, ip, user, password, port, "
      "rpm_ostree_version) VALUES (NOW(), NOW(), 'n-alpha', '10.0.0.1', 'ops', 'pw', 22, 'old')");
  std::string log = Poll();

  std::string alpha = Version("n-alpha");
  EXPECT_EQ(alpha, SshOutput(RequireServiceEnv("SSH_HOST")));  // exactly as received
  EXPECT_EQ(alpha,
            "38.20230902.3.0 (2023-09-18T17:51:21Z)\r\n"
            "38.20230819.3.0 (2023-09-05T15:27:42Z)\r\n");
  // Only the version changed on the existing record.
  EXPECT_EQ(Sql("SELECT COUNT(*), MIN(ip), MIN(user), MIN(password), MIN(port) FROM node WHERE "
                "hostname = 'n-alpha'"),
            "1\t10.0.0.1\tops\tpw\t22\n");
  // A node without a record gets one with its host name and version only.
  EXPECT_EQ(Version("n-beta"), "39.20231101.1.0 (2023-11-01T10:00:00Z)\r\n");
  EXPECT_EQ(Sql("SELECT ip, user, password, port FROM node WHERE hostname = 'n-beta'"),
            "\t\t\t0\n");
  EXPECT_EQ(Version("n-down"), "<no row>");
  EXPECT_EQ(Version("n-silent"), "<no row>");  // connection reset or refused: nothing stored
  EXPECT_EQ(Version("n-noaddr"), "<no row>");

  EXPECT_NE(log.find("节点rpm-ostree版本已新增 n-beta"), std::string::npos) << log;
  EXPECT_NE(log.find("节点rpm-ostree版本已更新 n-alpha 38.20230902.3.0"), std::string::npos) << log;
  EXPECT_NE(log.find("ssh to host failed: " + *dead_address), std::string::npos) << log;
  EXPECT_NE(log.find("远程执行命令失败: n-down rpm-ostree status"), std::string::npos) << log;
  EXPECT_EQ(log.find("n-noaddr"), std::string::npos) << log;

  // The next run updates in place: no second record.
  WriteStatus(RequireServiceEnv("SSH_HOST2"),
              "State: idle\n  x\n                   Version: 40.1 (2024-04-01T00:00:00Z)\n");
  Poll(1);  // one node after the other gives the same result
  EXPECT_EQ(Version("n-beta"), "40.1 (2024-04-01T00:00:00Z)\r\n");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM node WHERE hostname = 'n-beta'"), "1\n");
}

TEST_F(PollTest, ANodeWithoutRpmOstreeKeepsItsVersion) {
  Poll();
  std::string before = Version("n-beta");
  ASSERT_NE(before, "<no row>");
  std::string standin = StandIn(RequireServiceEnv("SSH_HOST2")) + "/rpm-ostree";
  ASSERT_EQ(chmod(standin.c_str(), 0644), 0);  // `which` no longer finds it
  WriteStatus(RequireServiceEnv("SSH_HOST2"), "  Version: 99 (x)\n");
  std::string log = Poll();
  chmod(standin.c_str(), 0755);
  EXPECT_EQ(Version("n-beta"), before);
  EXPECT_NE(log.find("远程执行命令失败: n-beta rpm-ostree status Process exited with status 1"),
            std::string::npos)
      << log;
}

TEST_F(PollTest, WithoutTheLoginSettingsNothingIsStored) {
  Configure(false);
  std::string log = Poll();
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM node"), "0\n");
  EXPECT_NE(log.find("远程执行命令失败: n-alpha"), std::string::npos) << log;
  EXPECT_NE(log.find("远程执行命令失败: n-beta"), std::string::npos) << log;
}

// Without a key the poll logged in to every node with an empty password.
TEST_F(PollTest, WithoutAKeyNoNodeIsLoggedInTo) {
  Configure(true, false);
  SilentListener silent(*silent_address);  // n-silent's port 22: sees every connection
  ASSERT_TRUE(silent.ok());
  std::string log = Poll();
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM node"), "0\n");
  EXPECT_NE(log.find("rpm-ostree poll: privatekey_file is not set: no node is logged in to"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("远程执行命令失败: n-alpha rpm-ostree status ssh: no private key configured"),
            std::string::npos)
      << log;
  EXPECT_FALSE(silent.Connected());
}

// A node that accepts the connection and never answers holds up only itself: the others are
// stored while its login is still waiting.
TEST_F(PollTest, ASilentNodeDoesNotHoldUpTheOthers) {
  SilentListener silent(*silent_address);
  ASSERT_TRUE(silent.ok());
  std::atomic<bool> done{false};
  ::testing::internal::CaptureStdout();
  std::thread run([&] {
    nodeops::GetOSRpmostreeVersion(pool(), conf_, client_, {}, 4);
    done = true;
  });
  bool others_stored = WaitFor([&] {
    return done || (Version("n-alpha") != "<no row>" && Version("n-beta") != "<no row>");
  });
  bool still_waiting = !done;
  silent.Close();
  run.join();
  std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_TRUE(others_stored);
  EXPECT_TRUE(still_waiting) << "the run ended before the silent node was released";
  EXPECT_NE(Version("n-alpha"), "<no row>");
  EXPECT_NE(Version("n-beta"), "<no row>");
  EXPECT_EQ(Version("n-silent"), "<no row>");
  EXPECT_NE(log.find("远程执行命令失败: n-silent"), std::string::npos) << log;
}

}  // namespace
}  // namespace binnacle_test
