/*
 * Exercises the SSH session against a real sshd: logins by password and key, host key checks,
 * cipher choice, command execution, an interactive shell and cleanup of descriptors. The fixture
 * reads the connection data from the environment of the test services, and its two helpers either
 * return a live session or turn a failed connect into its message. One test starts a second sshd
 * of its own, limited to CBC ciphers. Two plain tests need no server.
 */
#include "ssh/session.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "support/command.h"
#include "support/fds.h"
#include "support/ports.h"
#include "support/server_fixture.h"
#include "support/services.h"

namespace {

// Connection data of the sshd started by scripts/services.sh (environment first).
std::string Env(const std::string& key) { return testing_support::ServiceEnv(key); }

using testing_support::OpenFds;

// Runs a shell command and returns its standard output. The exit status is dropped, so a failed
// command shows itself only through missing or short output.
std::string RunCapture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

class SshSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = Env("SSH_HOST");
    user_ = Env("SSH_USER");
    password_ = Env("SSH_PASSWORD");
    known_hosts_ = Env("SSH_KNOWN_HOSTS");
    // A fatal failure in SetUp keeps the test body from running, so a missing service gives this
    // hint and not a string of connection errors.
    ASSERT_FALSE(host_.empty()) << "ssh service not running: scripts/services.sh start ssh";
  }
  // Connects to the service on port 22. An empty known_hosts argument stands for the service's own
  // file, so tests of unknown hosts must pass a path.
  std::unique_ptr<ssh::Session> Connect(const std::string& password,
                                        const std::string& key_file = "",
                                        const std::vector<std::string>& ciphers = {},
                                        const std::string& known_hosts = "") {
    return ssh::SshConnect(user_, password, host_, key_file, 22, ciphers,
                           known_hosts.empty() ? known_hosts_ : known_hosts);
  }
  // Returns the message of a refused connect, or an empty string when it succeeded, in which case
  // the session is closed at once. Exceptions other than std::runtime_error pass through and fail
  // the test.
  std::string ConnectError(const std::string& password, const std::string& key_file = "",
                           const std::vector<std::string>& ciphers = {},
                           const std::string& known_hosts = "") {
    try {
      Connect(password, key_file, ciphers, known_hosts);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  }
  std::string host_, user_, password_, known_hosts_;
};

TEST(SshTerminalModes, EncodedAsOpcodeAndBigEndianValueEndingWithZero) {
  // The explicit length is needed because the bytes contain zeros, at which a plain literal would
  // end. Three entries of one opcode and four value bytes plus the final zero make 3 * 5 + 1 = 16;
  // 0x3840 is 14400.
  const std::string want(
      "\x35\x00\x00\x00\x00"
      "\x80\x00\x00\x38\x40"
      "\x81\x00\x00\x38\x40"
      "\x00",
      16);
  EXPECT_EQ(ssh::TerminalModes(), want);
}

TEST_F(SshSessionTest, PasswordLoginGetsXtermPtyOfFortyColumnsEightyRowsWithEchoOff) {
  auto s = Connect(password_);
  auto r = s->Exec("echo TERM=$TERM; stty -a; tty");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.output.find("TERM=xterm"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("rows 80; columns 40"), std::string::npos) << r.output;
  // The trailing space matters: without it the search would also match settings such as -echok.
  EXPECT_NE(r.output.find("-echo "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("/dev/pts/"), std::string::npos) << r.output;
  // sshd maps the unknown 14400 baud to 9600; a pty without modes reports 38400.
  EXPECT_NE(r.output.find("speed 9600 baud"), std::string::npos) << r.output;
}

TEST_F(SshSessionTest, ExecReportsExitStatus) {
  // The pty may turn line ends into CR LF, so the output is searched and not compared whole.
  auto r = Connect(password_)->Exec("echo out; exit 7");
  EXPECT_EQ(r.exit_status, 7);
  EXPECT_NE(r.output.find("out"), std::string::npos);
}

TEST_F(SshSessionTest, KeyLogins) {
  // Plain key with no password; encrypted key with the password as pass phrase.
  EXPECT_EQ(Connect("", Env("SSH_KEY"))->Exec("echo k1").exit_status, 0);
  EXPECT_EQ(Connect(Env("SSH_KEY_PASSPHRASE"), Env("SSH_KEY_ENC"))->Exec("echo k2").exit_status, 0);
  // With a key file the password is a pass phrase only: the account password opens
  // nothing, and an encrypted key without one does not parse.
  EXPECT_NE(ConnectError(password_, Env("SSH_KEY_ENC")), "");
  EXPECT_NE(ConnectError("", Env("SSH_KEY_ENC")), "");
  EXPECT_NE(ConnectError("", "/nonexistent/key").find("read key file /nonexistent/key"),
            std::string::npos);
}

TEST_F(SshSessionTest, RefusedLoginsNameTheStepAndNeverThePassword) {
  std::string err = ConnectError("wrong-Secret-77");
  EXPECT_NE(err.find("ssh: login as " + user_), std::string::npos) << err;
  // The password is an unusual string, so finding it in the message could not be a coincidence.
  EXPECT_EQ(err.find("wrong-Secret-77"), std::string::npos);
}

TEST_F(SshSessionTest, UnknownOrChangedHostKeyIsRefused) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/sshkh.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string d = dir;
  // No file configured, an empty file, and an entry for another port: all unknown.
  std::ofstream(d + "/empty").close();
  // Rewrites "host type key" as "[host]:2222 type key", the known_hosts form for a port other than
  // 22. The key is right but the port is not, so the entry must not vouch for port 22.
  std::ofstream(d + "/otherport") << RunCapture("sed 's/^/[/; s/ /]:2222 /' " + known_hosts_);
  for (std::string kh : {d + "/missing", d + "/empty", d + "/otherport"}) {
    std::string err = ConnectError(password_, "", {}, kh);
    EXPECT_NE(err.find("host key verification failed"), std::string::npos) << kh << ": " << err;
    EXPECT_NE(err.find("is not a known host"), std::string::npos) << err;
  }
  RunCapture("ssh-keygen -q -t ed25519 -N '' -f " + d + "/other");
  std::string pub = RunCapture("cut -d' ' -f1,2 " + d + "/other.pub");
  // Right host, freshly generated key: this has to be reported as a mismatch, distinct from the
  // unknown host above.
  std::ofstream(d + "/changed") << host_ << " " << pub;
  std::string err = ConnectError(password_, "", {}, d + "/changed");
  EXPECT_NE(err.find("does not match known_hosts"), std::string::npos) << err;
  RunCapture("rm -rf " + d);
}

TEST_F(SshSessionTest, CipherListDropsUnknownNamesAndFailsWhenNoneIsLeft) {
  // The two names that cannot be used are dropped and aes256-ctr carries the connection.
  EXPECT_EQ(Connect(password_, "", {"arcfour256", "bogus-cipher", "aes256-ctr"})
                ->Exec("true")
                .exit_status,
            0);
  EXPECT_EQ(Connect(password_, "", ssh::DefaultCiphers())->Exec("true").exit_status, 0);
  std::string err = ConnectError(password_, "", {"bogus-cipher", "arcfour256"});
  EXPECT_NE(err.find("ssh: ciphers: none of the requested ciphers is supported"), std::string::npos)
      << err;
  // Known to libssh2 but not offered by this sshd: the handshake fails.
  err = ConnectError(password_, "", {"aes128-cbc", "3des-cbc"});
  EXPECT_NE(err.find("ssh: handshake"), std::string::npos) << err;
}

TEST(DefaultCiphers, OfferNoLegacyCipher) {
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(ssh::DefaultCiphers().empty());
  for (const std::string& name : ssh::DefaultCiphers()) {
    // Matched as substrings, so "-cbc" covers the CBC mode of each cipher, whatever its key size.
    for (const char* legacy : {"arcfour", "rc4", "3des", "des-", "-cbc", "blowfish", "cast"}) {
      EXPECT_EQ(name.find(legacy), std::string::npos) << name;
    }
  }
}

// The default list offered RC4, 3DES and CBC modes: a server that spoke only those was
// accepted for key logins of node checks and terminals.
TEST_F(SshSessionTest, AServerThatOnlySpeaksCbcIsRefused) {
  std::string dir = testing_support::MakeTempDir("cbc-sshd");
  RunCapture("ssh-keygen -q -t ed25519 -N '' -f " + dir + "/host_key");
  int port = testing_support::FreeServerPort();
  std::ofstream(dir + "/sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\n"
                                      << "HostKey " << dir << "/host_key\nPidFile " << dir
                                      << "/sshd.pid\nUsePAM no\nStrictModes no\n"
                                      << "Ciphers aes128-cbc,aes256-cbc\n";
  // With -D sshd stays in the foreground, so the pid is that of the server and can be signalled
  // and reaped below. -e sends its log to stderr and thereby into the file.
  int pid = testing_support::SpawnWithOutput(
      {"/usr/sbin/sshd", "-D", "-e", "-f", dir + "/sshd_config"}, dir + "/log", dir + "/log");
  std::string known_hosts = dir + "/known_hosts";
  // A port other than 22 needs the bracketed form, or the host would count as unknown.
  std::ofstream(known_hosts) << "[127.0.0.1]:" << port << " "
                             << RunCapture("cut -d' ' -f1,2 " + dir + "/host_key.pub");
  auto connect = [&](const std::vector<std::string>& ciphers) -> std::string {
    try {
      ssh::SshConnect(user_, "", "127.0.0.1", Env("SSH_KEY"), port, ciphers, known_hosts);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return "";
  };
  // Ready once a handshake with a cipher it speaks gets past the handshake.
  std::string asked;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    asked = connect({"aes128-cbc"});
    // "dial tcp" means that nothing listens yet. Any other outcome, success included, ends the
    // wait; the deadline bounds it at about 30 seconds.
    if (asked.find("dial tcp") == std::string::npos || std::chrono::steady_clock::now() > deadline)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Proves that client and server can agree on CBC when asked to. Without this, the refusal below
  // could come from a broken server.
  EXPECT_EQ(asked.find("handshake"), std::string::npos)
      << asked << RunCapture("cat " + dir + "/log");
  std::string err = connect({});
  EXPECT_NE(err.find("ssh: handshake"), std::string::npos) << err;
  kill(pid, SIGTERM);
  // Reaps the child, so it has exited before its directory is removed.
  waitpid(pid, nullptr, 0);
  RunCapture("rm -rf " + dir);
}

TEST_F(SshSessionTest, NothingStaysOpenAfterFailuresOrClose) {
  Connect(password_)->Exec("true");  // warm up the library's one-time state
  int before = OpenFds();
  // These four fail at different steps: login, host key check, cipher selection and reading the
  // key file. Each must release what it had opened by then.
  ConnectError("wrong-password");
  ConnectError(password_, "", {}, "/nonexistent/known_hosts");
  ConnectError(password_, "", {"bogus-cipher"});
  ConnectError("", "/nonexistent/key");
  try {
    ssh::SshConnect(user_, password_, host_, "", 2, {},
                    known_hosts_);  // nothing listens
    ADD_FAILURE() << "port 2 accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("dial tcp " + host_ + ":2"), std::string::npos)
        << e.what();
  }
  {
    // The inner scope destroys the session, with its shell still open, before descriptors are
    // counted again.
    auto s = Connect(password_);
    s->StartShell();
  }
  EXPECT_EQ(OpenFds(), before);
}

TEST_F(SshSessionTest, InteractiveShellEchoesInputAndTakesWindowChanges) {
  auto s = Connect(password_);
  s->StartShell();
  // Columns come first here, while stty prints rows first, hence "33 120" below.
  s->Resize(120, 33);
  // The terminal may echo the typed line, which holds $((6*7)) but not 42, so MARK-42 proves that
  // the shell ran it. The exit ends the stream and with it the read loop.
  s->Write("stty size; echo MARK-$((6*7)); exit\n");
  std::string out;
  char buf[4096];
  for (;;) {
    // Zero means the shell has closed and a negative value a timeout. The 20 seconds apply to each
    // read, not to the whole loop.
    long n = s->Read(buf, sizeof buf, std::chrono::seconds(20));
    ASSERT_GE(n, 0) << "timeout; got: " << out;
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(out.find("33 120"), std::string::npos) << out;
  EXPECT_NE(out.find("MARK-42"), std::string::npos) << out;
}

}  // namespace
