#include "util/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "util/file.h"
#include "util/shell_quote.h"

namespace {

using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/proc_test.XXXXXX";
    path_ = mkdtemp(t);
  }
  ~TempDir() { std::system(("rm -rf " + util::ShellQuote(path_)).c_str()); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(RunShellAppendingToLog, AppendsOutputAndErrorInOrderAfterEarlierContent) {
  TempDir d;
  std::ofstream(d / "1.log") << "earlier run\n";
  EXPECT_EQ(util::RunShellAppendingToLog("echo one; echo two >&2; echo three", d / "1.log"), "");
  EXPECT_EQ(util::RunShellAppendingToLog("echo four >&2; exit 3", d / "1.log"), "exit status 3");
  EXPECT_EQ(util::ReadFile(d / "1.log"), "earlier run\none\ntwo\nthree\nfour\n");
}

// Deployment and join logs were created 0666 less the umask: readable by everyone under
// the usual 022, though the tool's output names hosts and may echo secrets.
TEST(RunShellAppendingToLog, CreatesTheLogForTheOwnerOnly) {
  TempDir d;
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    mode_t old = umask(mask);
    std::string log = d / ("m" + std::to_string(mask) + ".log");
    EXPECT_EQ(util::RunShellAppendingToLog("true", log), "");
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "umask " << mask;
  }
  // A log left readable by an earlier version is narrowed when next appended to.
  std::string old_log = d / "old.log";
  std::ofstream(old_log) << "earlier\n";
  ASSERT_EQ(chmod(old_log.c_str(), 0644), 0);
  EXPECT_EQ(util::RunShellAppendingToLog("echo later", old_log), "");
  struct stat st {};
  ASSERT_EQ(stat(old_log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(util::ReadFile(old_log), "earlier\nlater\n");
}

TEST(RunShellAppendingToLog, RunsEvenWhenTheLogCannotBeOpened) {
  TempDir d;
  EXPECT_EQ(util::RunShellAppendingToLog("echo x; touch " + util::ShellQuote(d / "ran"),
                                         d / "missing/dir.log"),
            "");
  EXPECT_TRUE(std::ifstream(d / "ran").good());
  EXPECT_EQ(util::RunShellAppendingToLog("exit 9", ""), "exit status 9");
}

TEST(RunShellAppendingToLog, TimeLimitKillsTheWholeProcessGroup) {
  TempDir d;
  std::string err = util::RunShellAppendingToLog(
      "sleep 300 & echo $! > " + util::ShellQuote(d / "child.pid") + "; wait", d / "k.log", 300ms);
  EXPECT_EQ(err, "signal: killed");
  pid_t child = std::stoi(util::ReadFile(d / "child.pid"));
  auto deadline = std::chrono::steady_clock::now() + 10s;
  // The grandchild was reparented; once killed it no longer answers signal 0.
  while (kill(child, 0) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_NE(kill(child, 0), 0) << "the background sleep survived";
}

TEST(RunCapturingOutput, RunsArgvWithoutAShell) {
  auto r = util::RunCapturingOutput({"printf", "%s|%s", "$(id)", "a b"}, 10s);
  EXPECT_EQ(r.output, "$(id)|a b");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.error, "");

  r = util::RunCapturingOutput({"sh", "-c", "echo out; echo err >&2; exit 4"}, 10s);
  EXPECT_EQ(r.output, "out\nerr\n");
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.error, "exit status 4");

  r = util::RunCapturingOutput({"no-such-program-xyz"}, 10s);
  EXPECT_EQ(r.error, "fork/exec no-such-program-xyz: No such file or directory");

  r = util::RunCapturingOutput({"head", "-c", "100000", "/dev/zero"}, 10s, 1000);
  EXPECT_EQ(r.output.size(), 1000u);
  EXPECT_EQ(r.exit_code, 0);

  r = util::RunCapturingOutput({"sleep", "300"}, 200ms);
  EXPECT_EQ(r.error, "signal: killed");
}

// Issue 9: programs kept the server's sockets, connections and files open for their run.
TEST(RunPrograms, TheProgramHoldsOnlyDescriptorsZeroToTwo) {
  // Inheritable descriptors, as a library that does not ask for close-on-exec opens them.
  int file = open("/dev/null", O_RDONLY);
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(file, 3);
  ASSERT_GE(sock, 3);
  TempDir d;
  // `ls` runs as bash's child and lists bash's descriptors; "; true" keeps bash from
  // replacing itself with ls.
  EXPECT_EQ(util::RunShellAppendingToLog("ls /proc/$$/fd; true", d / "fds.log"), "");
  EXPECT_EQ(util::ReadFile(d / "fds.log"), "0\n1\n2\n");
  auto r = util::RunCapturingOutput({"bash", "-c", "ls /proc/$$/fd; true"}, 10s);
  EXPECT_EQ(r.output, "0\n1\n2\n");
  EXPECT_EQ(r.error, "");
  close(file);
  close(sock);
}

// Issue 9: a wait that failed read as exit status 0.
TEST(RunPrograms, AStatusThatCannotBeHadIsAFailure) {
  // With SIGCHLD ignored the kernel reaps children itself and waitpid finds none.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGCHLD, &ignore, &old), 0);
  std::string shell = util::RunShellAppendingToLog("exit 3", "");
  std::string limited = util::RunShellAppendingToLog("exit 0", "", 10s);
  auto captured = util::RunCapturingOutput({"sh", "-c", "echo hi"}, 10s);
  sigaction(SIGCHLD, &old, nullptr);
  EXPECT_EQ(shell, "wait: no child processes");
  EXPECT_EQ(limited, "wait: no child processes");
  EXPECT_EQ(captured.error, "wait: no child processes");
  EXPECT_EQ(captured.exit_code, -1);
  EXPECT_EQ(captured.output, "hi\n");
}

TEST(ShellQuote, BashTakesTheQuotedWordLiterally) {
  TempDir d;
  const std::string marker = d / "pwned";
  const std::string cases[] = {"1.2.3.4;touch " + marker,
                               "$(touch " + marker + ")",
                               "`touch " + marker + "`",
                               "a'b'';touch " + marker,
                               "",
                               "a b\tc\nd",
                               "\\'\\\"!$HOME*?[x]{a,b}&|>",
                               "10.0.0.1,10.0.0.2"};
  for (const auto& c : cases) {
    auto r = util::RunCapturingOutput({"bash", "-c", "printf '%s' " + util::ShellQuote(c)}, 10s);
    EXPECT_EQ(r.output, c);
    EXPECT_EQ(r.error, "");
  }
  EXPECT_FALSE(std::ifstream(marker).good()) << "a quoted word ran a command";
}

TEST(BackgroundRuns, JoinAllWaitsForEveryRun) {
  util::BackgroundRuns runs;
  std::atomic<int> done{0};
  for (int i = 0; i < 8; ++i) {
    runs.Start([&] {
      std::this_thread::sleep_for(20ms);
      ++done;
    });
  }
  runs.JoinAll();
  EXPECT_EQ(done.load(), 8);
  EXPECT_EQ(runs.Running(), 0u);
  // A run that throws does not take the process down.
  runs.Start([] { throw std::runtime_error("boom"); });
  runs.JoinAll();
}

TEST(RunCapturingOutput, ExtraEnvironmentReachesOnlyTheChild) {
  setenv("BN_PROCESS_TEST_VAR", "parent", 1);
  util::CaptureResult r =
      util::RunCapturingOutput({"sh", "-c", "printf '%s|%s' \"$BN_PROCESS_TEST_VAR\" \"$BN_NEW\""},
                               10s, 1 << 20, {"BN_PROCESS_TEST_VAR=child", "BN_NEW=x y"});
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, "child|x y");  // replaced, not doubled; added
  EXPECT_STREQ(getenv("BN_PROCESS_TEST_VAR"), "parent");
  // Without it the child has no such variable: the server's own ones are not handed down.
  r = util::RunCapturingOutput({"sh", "-c", "printf '%s' \"$BN_PROCESS_TEST_VAR\""}, 10s);
  EXPECT_EQ(r.output, "");
  unsetenv("BN_PROCESS_TEST_VAR");
}

// Programs got the server's whole environment, where secrets given to it as ${VAR} in its
// configuration live (a database or LDAP password).
TEST(RunPrograms, TheProgramGetsOnlyAMinimalEnvironment) {
  setenv("BINNACLE_DB_PASSWORD", "S3cret-in-env", 1);
  const char* tmpdir = getenv("TMPDIR");
  std::optional<std::string> saved_tmpdir;
  if (tmpdir) saved_tmpdir = tmpdir;
  setenv("TMPDIR", "/tmp", 1);
  setenv("LC_PAPER", "C.UTF-8", 1);
  TempDir d;
  EXPECT_EQ(util::RunShellAppendingToLog("env", d / "env.log"), "");
  std::string shell_env = util::ReadFile(d / "env.log");
  auto r = util::RunCapturingOutput({"env"}, 10s, 1 << 20, {"IPMI_PASSWORD=given"});
  EXPECT_EQ(r.error, "");
  unsetenv("BINNACLE_DB_PASSWORD");
  unsetenv("LC_PAPER");
  if (saved_tmpdir) {
    setenv("TMPDIR", saved_tmpdir->c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  for (const std::string& env : {shell_env, r.output}) {
    EXPECT_EQ(env.find("S3cret-in-env"), std::string::npos) << env;
    EXPECT_NE(env.find("PATH=" + std::string(getenv("PATH")) + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("TMPDIR=/tmp\n"), std::string::npos) << env;
    EXPECT_NE(env.find("LC_PAPER=C.UTF-8\n"), std::string::npos) << env;
  }
  EXPECT_NE(r.output.find("IPMI_PASSWORD=given\n"), std::string::npos) << r.output;
}

// A program that closed its output and went on running was waited for without limit.
TEST(RunPrograms, TheTimeLimitHoldsAfterTheProgramClosedItsOutput) {
  TempDir d;
  std::string closing = "exec >&- 2>&-; sleep 30";
  auto r = util::RunCapturingOutput({"sh", "-c", closing}, 300ms);
  EXPECT_EQ(r.error, "signal: killed");
  EXPECT_EQ(r.exit_code, -1);
  EXPECT_EQ(util::RunShellAppendingToLog(closing, d / "c.log", 300ms), "signal: killed");
}

}  // namespace
