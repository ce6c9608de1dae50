#include "util/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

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

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(RunShellAppendingToLog, AppendsOutputAndErrorInOrderAfterEarlierContent) {
  TempDir d;
  std::ofstream(d / "1.log") << "earlier run\n";
  EXPECT_EQ(util::RunShellAppendingToLog("echo one; echo two >&2; echo three", d / "1.log"), "");
  EXPECT_EQ(util::RunShellAppendingToLog("echo four >&2; exit 3", d / "1.log"), "exit status 3");
  EXPECT_EQ(Slurp(d / "1.log"), "earlier run\none\ntwo\nthree\nfour\n");
}

TEST(RunShellAppendingToLog, CreatesTheLogWithModeSixSixSixLessTheUmask) {
  TempDir d;
  for (mode_t mask : {mode_t{022}, mode_t{0}, mode_t{077}}) {
    mode_t old = umask(mask);
    std::string log = d / ("m" + std::to_string(mask) + ".log");
    EXPECT_EQ(util::RunShellAppendingToLog("true", log), "");
    umask(old);
    struct stat st {};
    ASSERT_EQ(stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "umask " << mask;
  }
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
  pid_t child = std::stoi(Slurp(d / "child.pid"));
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

}  // namespace
