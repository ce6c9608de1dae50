// The pod terminal end to end: the real server, a private kubesim whose exec runs real
// local shells, and a WebSocket client in the browser's place.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/http_client.h"
#include "support/kubesim_process.h"
#include "support/server_fixture.h"
#include "terminal/ws_connection.h"
#include "util/md5.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HttpResponse;
using testing_support::KubesimProcess;
using testing_support::ServerProcess;
using testing_support::WsClient;
using Clock = std::chrono::steady_clock;

// A pod whose containers have different shells (kubesim's "kubesim/exec-shells").
constexpr const char* kFixture = R"(apiVersion: v1
kind: Namespace
metadata: {name: term}
---
apiVersion: v1
kind: Pod
metadata:
  name: shells
  namespace: term
  annotations:
    kubesim/exec-shells: "onlybash=bash;onlysh=sh;none="
spec:
  nodeName: node-1
  containers:
  - {name: app, image: busybox}
  - {name: onlybash, image: busybox}
  - {name: onlysh, image: busybox}
  - {name: none, image: busybox}
status: {phase: Running}
)";

std::string FixtureDir() {
  std::string dir = testing_support::MakeTempDir("terminal-fixture");
  std::ofstream(dir + "/pods.yaml") << kFixture;
  return dir;
}

struct Output {
  std::string text;                 // every message's bytes, in order
  std::vector<std::string> binary;  // the binary messages
  bool closed = false;
};

class TerminalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    kubesim_ = new KubesimProcess({.demo_fixtures = true, .args = {"--fixtures", FixtureDir()}});
    std::string root = BINNACLE_SOURCE_ROOT;
    server_ = new ServerProcess({.conf = {{"kubeconfig_file", kubesim_->kubeconfig()},
                                          {"ViewsPath", root + "/views"},
                                          {"StaticPath", root + "/static"}}});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete kubesim_;
  }

  // A terminal WebSocket of a logged-in browser; nullptr (and *refusal) when refused.
  static std::unique_ptr<WsClient> Open(const std::string& container, const std::string& shell,
                                        HttpResponse* refusal = nullptr,
                                        const std::string& pod = "shells") {
    auto http = server_->AdminClient();
    HttpResponse r;
    auto ws =
        WsClient::Connect("127.0.0.1", server_->port(),
                          "/v1/cluster/pod/term/" + pod + "/" + container + "/" + shell + "/ws",
                          {{"Cookie", http.CookieHeader()}}, &r);
    if (refusal) *refusal = r;
    return ws;
  }

  // Reads until the output holds `needle` (or the socket closes, or a generous deadline).
  static Output ReadUntil(WsClient& ws, const std::string& needle, Output so_far = Output()) {
    auto deadline = Clock::now() + 20s;
    while (so_far.text.find(needle) == std::string::npos && Clock::now() < deadline) {
      bool bin = false;
      auto m = ws.Read(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()), &bin);
      if (!m) {
        so_far.closed = true;
        break;
      }
      so_far.text += *m;
      if (bin) so_far.binary.push_back(*m);
    }
    return so_far;
  }
  static void Type(WsClient& ws, const std::string& input) {
    ASSERT_TRUE(ws.SendText(R"({"type":"input","input":)" + Json(input) + "}"));
  }
  static void Resize(WsClient& ws, int rows, int cols) {
    ASSERT_TRUE(ws.SendText(R"({"type":"resize","rows":)" + std::to_string(rows) + R"(,"cols":)" +
                            std::to_string(cols) + "}"));
  }
  // The size travels apart from the input (as it does through an API server), so the shell
  // is asked until its size is `want` (50 asks at most); each answer ends with its own
  // marker. Returns all that was read.
  static Output AskSizeUntil(WsClient& ws, const std::string& want) {
    Output o;
    for (int i = 1; i <= 50 && o.text.find("SIZE=" + want) == std::string::npos; ++i) {
      Type(ws, "echo SIZE=$(stty size) ASKED$((" + std::to_string(i) + "+0))\r");
      o = ReadUntil(ws, "ASKED" + std::to_string(i), std::move(o));
      if (o.closed) break;
      std::this_thread::sleep_for(100ms);
    }
    return o;
  }
  static std::string Json(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        char buf[8];
        snprintf(buf, sizeof buf, "\\u%04x", c);
        out += buf;
      } else {
        out += c;
      }
    }
    return out + "\"";
  }
  // A shell at its prompt, with a marker echoed so the test knows it is there.
  static std::unique_ptr<WsClient> Shell(const std::string& container = "app",
                                         const std::string& shell = "sh") {
    auto ws = Open(container, shell);
    EXPECT_TRUE(ws) << "the terminal was refused";
    if (!ws) return ws;
    Type(*ws, "echo READY$((1+1))\r");
    Output o = ReadUntil(*ws, "READY2");
    EXPECT_NE(o.text.find("READY2"), std::string::npos) << o.text;
    return ws;
  }

  static KubesimProcess* kubesim_;
  static ServerProcess* server_;
};

KubesimProcess* TerminalTest::kubesim_ = nullptr;
ServerProcess* TerminalTest::server_ = nullptr;

TEST_F(TerminalTest, TypedInputReachesTheProcessByteForByte) {
  auto ws = Shell();
  ASSERT_TRUE(ws);
  // A raw terminal passes bytes as they come; od shows the three that arrive.
  Type(*ws, "stty raw -echo; head -c 3 | od -An -tx1; stty sane\r");
  std::this_thread::sleep_for(300ms);  // let stty take effect before the bytes under test
  Type(*ws, "ls\r");
  Output o = ReadUntil(*ws, "6c 73 0d");
  EXPECT_NE(o.text.find("6c 73 0d"), std::string::npos) << o.text;
}

TEST_F(TerminalTest, OutputBytesArriveUnchangedTextOrBinary) {
  auto ws = Shell();
  ASSERT_TRUE(ws);
  // Bytes that are no UTF-8 at all, then a character split across two writes.
  Type(*ws, "printf 'A\\377\\376B\\n'; printf '\\344\\270'; sleep 0.3; printf '\\255Z\\n'\r");
  Output o = ReadUntil(*ws, "\xe4\xb8\xadZ");
  EXPECT_NE(o.text.find("A\xff\xfe"
                        "B"),
            std::string::npos)
      << "binary bytes changed";
  EXPECT_NE(o.text.find("\xe4\xb8\xadZ"), std::string::npos)
      << "the split character was not rejoined";
  bool binary_seen = false;
  for (const auto& b : o.binary) binary_seen |= b.find("\xff\xfe") != std::string::npos;
  EXPECT_TRUE(binary_seen) << "invalid UTF-8 must travel as a binary message";
  for (const auto& b : o.binary) {
    EXPECT_EQ(b.find("\xe4\xb8\xad"), std::string::npos) << "a whole character went as binary";
  }
}

TEST_F(TerminalTest, ResizeReachesTheProcessAndZeroSizesAreIgnored) {
  auto ws = Shell();
  ASSERT_TRUE(ws);
  // The shell must be up first: a size set before it starts may be overwritten by its
  // start-up size.
  Type(*ws, "echo UP$((1+1))\r");
  ReadUntil(*ws, "UP2");
  Resize(*ws, 40, 120);
  Resize(*ws, 40, 0);  // ignored
  Output o = AskSizeUntil(*ws, "40 120");
  EXPECT_NE(o.text.find("SIZE=40 120"), std::string::npos) << o.text;
}

TEST_F(TerminalTest, AMessageThatIsNotJsonIsLoggedAndTheTerminalGoesOn) {
  auto ws = Shell();
  ASSERT_TRUE(ws);
  ASSERT_TRUE(ws->SendText("this is not json"));
  Type(*ws, "echo STILL$((2+2))\r");
  Output o = ReadUntil(*ws, "STILL4");
  EXPECT_NE(o.text.find("STILL4"), std::string::npos) << o.text;
  EXPECT_NE(server_->ReadLog().find("unmarshal websocket message failed"), std::string::npos);
}

TEST_F(TerminalTest, ExitClosesTheWebSocket) {
  auto ws = Shell();
  ASSERT_TRUE(ws);
  Type(*ws, "exit\r");
  Output o = ReadUntil(*ws, "\x01never");
  EXPECT_TRUE(o.closed);
}

TEST_F(TerminalTest, ContainerNamesAreComparedExactly) {
  HttpResponse refusal;
  auto ws = Open("APP", "sh", &refusal);
  ASSERT_FALSE(ws);
  EXPECT_EQ(refusal.status, 200);
  auto env = refusal.Json();
  EXPECT_EQ(env.Find("code")->as_int(), 400);
  EXPECT_EQ(env.GetString("message"), "container is not in this pod");

  ws = Open("app", "sh", &refusal, "no-such-pod");
  ASSERT_FALSE(ws);
  EXPECT_EQ(refusal.Json().GetString("message"), "pods \"no-such-pod\" not found");
}

// The shells tried, in order, as the server's log tells them.
std::vector<std::string> ShellsTried(const std::string& log, size_t from) {
  std::vector<std::string> out;
  for (size_t p = log.find("terminal ", from); p != std::string::npos;
       p = log.find("terminal ", p + 1)) {
    size_t end = log.find(" ended:", p);
    if (end == std::string::npos || end - p > 40) continue;
    out.push_back(log.substr(p + 9, end - p - 9));
  }
  return out;
}

TEST_F(TerminalTest, AnotherShellTriesTheAllowedOnesInOrder) {
  size_t mark = server_->ReadLog().size();
  auto ws = Open("none", "zsh");  // a container without any shell
  ASSERT_TRUE(ws);
  Output o = ReadUntil(*ws, "\x01never");
  EXPECT_TRUE(o.closed);
  EXPECT_EQ(ShellsTried(server_->ReadLog(), mark),
            (std::vector<std::string>{"bash", "sh", "powershell", "cmd"}));

  // The first that starts is kept. (Typing waits for its prompt: input taken by a shell
  // that then fails to start is lost with it.)
  ws = Open("onlysh", "zsh");
  ASSERT_TRUE(ws);
  o = ReadUntil(*ws, "# ");
  ASSERT_NE(o.text.find("# "), std::string::npos) << o.text;
  Type(*ws, "echo THIS$((3+3))\r");
  o = ReadUntil(*ws, "THIS6");
  EXPECT_NE(o.text.find("THIS6"), std::string::npos) << o.text;
}

TEST_F(TerminalTest, AMissingAllowedShellClosesWithoutTryingAnother) {
  size_t mark = server_->ReadLog().size();
  auto ws = Open("onlybash", "sh");
  ASSERT_TRUE(ws);
  Output o = ReadUntil(*ws, "\x01never");
  EXPECT_TRUE(o.closed);
  EXPECT_TRUE(o.text.empty()) << o.text;
  EXPECT_EQ(ShellsTried(server_->ReadLog(), mark), (std::vector<std::string>{"sh"}));
}

// A paste longer than the exec stream's 32 KiB input buffer lost everything past it, and
// the next Enter ran the fragment.
TEST_F(TerminalTest, APasteLongerThanTheInputBufferArrivesWhole) {
  auto ws = Shell();
  ASSERT_TRUE(ws);
  std::string paste;
  for (int i = 0; paste.size() < 100000; ++i) paste += "word" + std::to_string(i) + " ";
  paste.resize(100000);
  // The marker comes out once the terminal is raw, before any pasted byte is sent.
  Type(*ws, "stty raw -echo; echo RAW$((1+1)); head -c 100000 | md5sum; stty sane\r");
  ReadUntil(*ws, "RAW2");
  Type(*ws, paste);
  const std::string want = util::Md5Hex(paste);
  Output o = ReadUntil(*ws, want);
  EXPECT_NE(o.text.find(want), std::string::npos) << "the paste arrived changed";
}

// Terminal sockets took 16 MiB messages (times 1,000 queued); now 1 MiB.
TEST_F(TerminalTest, AMessageOverTheLimitClosesTheTerminalWith1009) {
  auto ws = Shell();
  ASSERT_TRUE(ws);
  std::string resize = R"({"type":"resize","rows":41,"cols":121})";
  resize.resize(terminal::kMaxInputMessage, ' ');  // still the same JSON object
  ASSERT_TRUE(ws->SendText(resize));
  Output o = AskSizeUntil(*ws, "41 121");
  EXPECT_NE(o.text.find("SIZE=41 121"), std::string::npos) << "a message at the limit was refused";

  // The server may refuse the message from its header and close before all of it is sent.
  ws->SendText(resize + " ");
  o = ReadUntil(*ws, "\x01never");
  EXPECT_TRUE(o.closed);
  EXPECT_EQ(ws->close_code(), 1009);
}

// The handshake is checked before the cluster is asked about the pod.
TEST_F(TerminalTest, ARequestThatCannotBecomeAWebSocketIsRefusedFirst) {
  HttpResponse refusal;
  auto http = server_->AdminClient();
  auto ws = WsClient::Connect(
      "127.0.0.1", server_->port(), "/v1/cluster/pod/term/no-such-pod/app/sh/ws",
      {{"Cookie", http.CookieHeader()}, {"Origin", "http://evil.example.com"}}, &refusal);
  ASSERT_FALSE(ws);
  EXPECT_EQ(refusal.status, 403);
  EXPECT_EQ(refusal.body, "websocket: request origin not allowed by Upgrader.CheckOrigin\n");
}

int Count(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Processes whose parent is `pid`.
int Children(pid_t pid) {
  int n = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid);
    n += ppid == pid;
  }
  closedir(d);
  return n;
}

struct Census {
  int shells, threads, fds;
  bool operator<=(const Census& o) const {
    return shells <= o.shells && threads <= o.threads && fds <= o.fds;
  }
};

TEST_F(TerminalTest, ClosingTheBrowserEndsTheShellAndLeavesNothingBehind) {
  auto census = [&] {
    std::string proc = "/proc/" + std::to_string(server_->pid());
    return Census{Children(kubesim_->pid()), Count(proc + "/task"), Count(proc + "/fd")};
  };
  auto settle = [&](const Census& want) {
    // Past the 30 s after which a spare worker the server started while a terminal held
    // one ends unused.
    auto deadline = Clock::now() + 45s;
    Census c = census();
    while (!(c <= want) && Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      c = census();
    }
    return c;
  };
  {  // once, so pooled connections to the API server exist before the count
    auto ws = Shell();
    ASSERT_TRUE(ws);
    ws->Close();
  }
  Census before = settle({0, 1 << 20, 1 << 20});
  ASSERT_EQ(before.shells, 0);
  for (const char* shell : {"sh", "bash"}) {
    auto ws = Shell("app", shell);
    ASSERT_TRUE(ws);
    Type(*ws, "sleep 1000\r");  // busy: the end of input alone would not end it
    EXPECT_GE(census().shells, 1);
    ws->Close();
  }
  Census after = settle(before);
  EXPECT_EQ(after.shells, 0) << "a shell outlived its browser";
  EXPECT_LE(after.threads, before.threads) << "threads left behind";
  EXPECT_LE(after.fds, before.fds) << "descriptors left behind";
}

}  // namespace
