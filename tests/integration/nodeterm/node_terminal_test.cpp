// The SSH test, the node address and the node terminals end to end: the real server, a
// private kubesim whose nodes point at the loopback sshd of scripts/services.sh, the real
// ssh and kubectl to compare with, and a WebSocket client in the browser's place.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "json/value.h"
#include "json/writer.h"
#include "nodeops/node_address.h"
#include "support/command.h"
#include "support/http_client.h"
#include "support/kubesim_process.h"
#include "support/server_fixture.h"
#include "support/services.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HttpClient;
using testing_support::HttpResponse;
using testing_support::KubesimProcess;
using testing_support::RequireServiceEnv;
using testing_support::ServerProcess;
using testing_support::WsClient;
using Clock = std::chrono::steady_clock;

// Returns one YAML document that opens with its own "---", so the results can be written one after
// another into a single fixture file. The InternalIP entries come first, in the order given, and
// Hostname last, which makes addresses[0] the first address passed in.
std::string NodeYaml(const std::string& name, const std::vector<std::string>& addresses) {
  std::string y = "---\napiVersion: v1\nkind: Node\nmetadata:\n  name: " + name + "\nstatus:\n";
  // Without addresses the status holds a phase but no addresses key, not even the Hostname entry.
  // This is the node the kNoNodeAddress cases need.
  if (addresses.empty()) return y + "  phase: Running\n";
  y += "  addresses:\n";
  for (const auto& a : addresses) y += "  - type: InternalIP\n    address: " + a + "\n";
  return y + "  - type: Hostname\n    address: " + name + "\n";
}

// The answer body shared by the JSON endpoints. A refusal is told by `code`, while the HTTP status
// stays 200.
struct Envelope {
  int64_t code = 0;
  std::string message;
  json::Value data;
};

// Checks the HTTP status as well, so tests that expect a failure still need a 200 here and then
// look at `code`. The body has to be a JSON object holding both code and data.
Envelope Parse(const HttpResponse& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  json::Value v = json::Parse(r.body);
  return {v.Find("code")->as_int(), v.GetString("message"), *v.Find("data")};
}

// Going through the writer gives proper JSON escaping of both values; the malformed body of the
// failure cases is therefore written out by hand.
std::string LoginBody(const std::string& user, const std::string& password) {
  json::Writer w;
  w.BeginObject();
  w.Field("user", user);
  w.Field("password", password);
  w.EndObject();
  return w.Take();
}

// Names starting with a dot are left out, which drops "." and "..", so for a /proc directory the
// result is the number of threads or descriptors. A directory that cannot be opened counts as 0.
int CountEntries(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

// Processes anywhere on the machine whose command line is exactly `cmdline` (the shells'
// children run as the sshd's user, not as this test's).
int ProcessesRunning(const std::string& cmdline) {
  int n = 0;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    // Process directories in /proc have numeric names, so the first character is enough to skip
    // entries such as "self" or "meminfo".
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    // A process may end between readdir and this open. The read then gives an empty string, which
    // matches no command line looked for.
    std::ifstream f(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The kernel separates the arguments with NUL bytes and ends the last one with NUL too.
    // "sleep\0" "4711\0" becomes "sleep 4711 ", and the loop below strips the last space.
    for (char& c : raw) c = c == '\0' ? ' ' : c;
    while (!raw.empty() && raw.back() == ' ') raw.pop_back();
    // The whole line is compared, not a part of it, so a shell that merely has the text among its
    // arguments is not counted.
    n += raw == cmdline;
  }
  closedir(d);
  return n;
}

// What a terminal has printed so far. It can be passed back to ReadUntil to go on from there
// without losing text already received.
struct Output {
  std::string text;
  bool closed = false;
};

// Polls every 50 ms for up to 20 s, because the shell starts the command some time after the input
// was sent. The last look decides the result, so a process that has already ended again gives
// false.
bool WaitForProcess(const std::string& cmdline) {
  auto deadline = Clock::now() + 20s;
  while (ProcessesRunning(cmdline) == 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  return ProcessesRunning(cmdline) > 0;
}

// The simulator and both servers are started once for the suite and shared by its tests. Rows in
// the database and lines in the logs therefore pile up from test to test, which is why tests note
// a log position or a highest id before they act.
class NodeTerminalTest : public ::testing::Test {
 protected:
  // The order matters: the node fixtures must be on disk before kubesim is started on that folder,
  // and kubesim must exist before Conf asks it for its kubeconfig.
  static void SetUpTestSuite() {
    dir_ = new std::string(testing_support::MakeTempDir("nodeterm"));
    std::ofstream(*dir_ + "/nodes.yaml")
        << NodeYaml("n-alpha", {RequireServiceEnv("SSH_HOST"), RequireServiceEnv("SSH_HOST2")})
        << NodeYaml("n-beta", {RequireServiceEnv("SSH_HOST2")}) << NodeYaml("n-noaddr", {});
    // Knows only the second address's host keys: the first one is an unknown host.
    std::ofstream strict(*dir_ + "/known_hosts_strict");
    std::ifstream all(RequireServiceEnv("SSH_KNOWN_HOSTS"));
    for (std::string line; std::getline(all, line);) {
      // The space after the address makes the match end at the whole host field, so a longer
      // address with the same beginning is not taken along.
      if (line.starts_with(RequireServiceEnv("SSH_HOST2") + " ")) strict << line << "\n";
    }
    // Closing flushes the lines to disk before strict_ is started with this file.
    strict.close();
    kubesim_ = new KubesimProcess({.demo_fixtures = false, .args = {"--fixtures", *dir_}});
    // The two servers differ in their known_hosts file only, so a different outcome for the same
    // node comes down to the host key.
    server_ = new ServerProcess({.conf = Conf(RequireServiceEnv("SSH_KNOWN_HOSTS"))});
    strict_ = new ServerProcess({.conf = Conf(*dir_ + "/known_hosts_strict")});
  }
  static void TearDownTestSuite() {
    // Taken down in the reverse order of creation: the servers go before the simulator they talk
    // to, and the folder name goes last.
    delete strict_;
    delete server_;
    delete kubesim_;
    delete dir_;
  }
  // Reads kubesim_, so it may be called only after the simulator was created.
  static std::map<std::string, std::string> Conf(const std::string& known_hosts) {
    return {{"kubeconfig_file", kubesim_->kubeconfig()},
            {"known_hosts_file", known_hosts},
            {"privatekey_file", RequireServiceEnv("SSH_KEY")},
            {"ssh_username", RequireServiceEnv("SSH_USER")}};
  }

  // Works on the database of server_, so tests that store node records open their terminals on
  // that server.
  static std::string Sql(const std::string& sql) {
    return testing_support::RunSql(server_->database(), sql);
  }

  // A terminal WebSocket of a logged-in browser; nullptr (and *refusal) when refused.
  static std::unique_ptr<WsClient> Open(const ServerProcess& server, const std::string& target,
                                        HttpResponse* refusal = nullptr) {
    // Each call logs in afresh, which leaves a login row of its own in the audit log.
    HttpClient http = server.AdminClient();
    HttpResponse r;
    auto ws = WsClient::Connect("127.0.0.1", server.port(), target,
                                {{"Cookie", http.CookieHeader()}}, &r);
    // Copied on success as well, so only a null return tells that the terminal was refused.
    if (refusal) *refusal = r;
    return ws;
  }

  // Reads until the output holds `needle`, the socket closes, or a generous deadline.
  static Output ReadUntil(WsClient& ws, const std::string& needle, Output so_far = Output()) {
    // One deadline for the whole call: each Read gets just the time that is left, so a steady
    // trickle of output cannot stretch the wait beyond about 20 s.
    auto deadline = Clock::now() + 20s;
    while (so_far.text.find(needle) == std::string::npos && Clock::now() < deadline) {
      auto m =
          ws.Read(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
      if (!m) {
        so_far.closed = true;
        break;
      }
      so_far.text += *m;
    }
    // The needle may be missing from the text when the deadline passed or the socket ended, so
    // callers check for it themselves.
    return so_far;
  }
  // Sends keystrokes, not lines: the caller adds "\r", the Enter key, to have the shell run
  // something. The writer escapes that control character for JSON.
  static void Type(WsClient& ws, const std::string& input) {
    json::Writer w;
    w.BeginObject();
    w.Field("type", "input");
    w.Field("input", input);
    w.EndObject();
    ASSERT_TRUE(ws.SendText(w.Take()));
  }
  static void Resize(WsClient& ws, int rows, int cols) {
    ASSERT_TRUE(ws.SendText(R"({"type":"resize","rows":)" + std::to_string(rows) + R"(,"cols":)" +
                            std::to_string(cols) + "}"));
  }
  // Runs `command` in the shell and returns what it printed after the marker `tag`; the
  // arithmetic keeps the echoed command line from matching.
  static std::string Run(WsClient& ws, const std::string& command, const std::string& tag) {
    // With tag "U" the typed line shows as U$((40+2))="$(id -un)", while the shell prints U42= and
    // the result. Only the printed form contains "U42=".
    Type(ws, "echo " + tag + "$((40+2))=\"$(" + command + ")\"\r");
    Output o = ReadUntil(ws, tag + "42=");
    size_t at = o.text.find(tag + "42=");
    if (at == std::string::npos) return "<no answer: " + o.text + ">";
    // Skips the tag and the three characters "42=", so tag "U" moves 4 characters on. The rest
    // already received is handed back in, since the end of the line may have come in the same
    // message.
    o = ReadUntil(ws, "\r\n", {o.text.substr(at + tag.size() + 3)});
    // Only the first line of the command's output is returned; for a command that prints several
    // lines the others are dropped.
    return o.text.substr(0, o.text.find("\r\n"));
  }

  // Plain pointers, so that the objects live exactly from SetUpTestSuite to TearDownTestSuite and
  // the processes are not left to static destruction.
  static std::string* dir_;
  static KubesimProcess* kubesim_;
  static ServerProcess* server_;  // knows every host key of the sshd
  static ServerProcess* strict_;  // knows only the second address's
};

std::string* NodeTerminalTest::dir_ = nullptr;
KubesimProcess* NodeTerminalTest::kubesim_ = nullptr;
ServerProcess* NodeTerminalTest::server_ = nullptr;
ServerProcess* NodeTerminalTest::strict_ = nullptr;

// Each case is tried with the ssh client first and then through the server, using the same key,
// user and known hosts, so both must reach the same verdict.
TEST_F(NodeTerminalTest, SshTestAgreesWithTheRealSshClient) {
  const std::string user = RequireServiceEnv("SSH_USER");
  struct Case {
    const ServerProcess* server;
    std::string known_hosts, node, address, user;
    bool ok;
  };
  const std::string all = RequireServiceEnv("SSH_KNOWN_HOSTS");
  const std::string strict = *dir_ + "/known_hosts_strict";
  // `address` is what ssh connects to directly, while the server is given only `node` and has to
  // find the address itself. The two must be kept in step with the nodes written in
  // SetUpTestSuite.
  const std::vector<Case> cases = {
      {server_, all, "n-alpha", RequireServiceEnv("SSH_HOST"), user, true},
      {server_, all, "n-beta", RequireServiceEnv("SSH_HOST2"), user, true},
      {server_, all, "n-alpha", RequireServiceEnv("SSH_HOST"), "nokey", false},  // key refused
      {strict_, strict, "n-alpha", RequireServiceEnv("SSH_HOST"), user, false},  // unknown host
      {strict_, strict, "n-beta", RequireServiceEnv("SSH_HOST2"), user, true},
  };
  for (const Case& c : cases) {
    // "-F none" and IdentitiesOnly keep the machine's own ssh settings and other keys out of the
    // comparison. BatchMode makes ssh fail instead of asking for a password, and strict checking
    // refuses an unknown host instead of adding it.
    auto ssh = testing_support::RunCommand(
        {"/usr/bin/ssh", "-F", "none", "-o", "BatchMode=yes", "-o", "IdentitiesOnly=yes", "-o",
         "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + c.known_hosts, "-i",
         RequireServiceEnv("SSH_KEY"), "-l", c.user, c.address, "true"});
    // Proves the expected value of the table itself before the server is measured against it.
    ASSERT_EQ(ssh.exit_code == 0, c.ok) << c.node << " " << c.user << ": " << ssh.err;
    // The body's password is only validated, never used.
    Envelope e = Parse(c.server->AdminClient().Post("/v1/node/" + c.node + "/ssh",
                                                    LoginBody(c.user, "not-the-password")));
    EXPECT_EQ(e.code, c.ok ? 200 : 400) << c.node << " " << c.user;
    EXPECT_EQ(e.message, c.ok ? "ok" : "SSH连接失败");
    if (c.ok) {
      EXPECT_EQ(e.data.as_string(), "SSH连接测试成功");
    }
  }
}

TEST_F(NodeTerminalTest, NodeAddressAndItsFailures) {
  HttpClient admin = server_->AdminClient();
  for (const char* node : {"n-alpha", "n-beta"}) {
    auto kubectl =
        kubesim_->Kubectl({"get", "node", node, "-o", "jsonpath={.status.addresses[0].address}"});
    ASSERT_EQ(kubectl.exit_code, 0) << kubectl.err;
    Envelope e = Parse(admin.Get(std::string("/v1/node/") + node + "/ip"));
    EXPECT_EQ(e.code, 200);
    // The jsonpath output has no newline at its end, so it can be compared as it is.
    EXPECT_EQ(e.data.as_string(), kubectl.out);
  }
  struct Case {
    std::string method, path, body, message;
  };
  const std::string body = LoginBody(RequireServiceEnv("SSH_USER"), "pw");
  const std::vector<Case> cases = {
      {"GET", "/v1/node/n-missing/ip", "", "nodes \"n-missing\" not found"},
      {"POST", "/v1/node/n-missing/ssh", body, "nodes \"n-missing\" not found"},
      {"GET", "/v1/node/n-noaddr/ip", "", nodeops::kNoNodeAddress},
      {"POST", "/v1/node/n-noaddr/ssh", body, nodeops::kNoNodeAddress},
      {"POST", "/v1/node/n-alpha/ssh", LoginBody("ops-1", "pw"),
       "Key: 'NodeInfo.User' Error:Field validation for 'User' failed on the 'alphanum' tag"},
      {"POST", "/v1/node/n-alpha/ssh", "{", "unexpected end of JSON input"},
  };
  // The cases run against one logged-in client and expect code 400 with a null data field, whether
  // the node, its address or the request body is at fault.
  for (const Case& c : cases) {
    Envelope e = Parse(admin.Do(c.method, c.path, c.body));
    EXPECT_EQ(e.code, 400) << c.path;
    EXPECT_EQ(e.message, c.message) << c.path;
    EXPECT_TRUE(e.data.is_null()) << c.path;
  }
}

TEST_F(NodeTerminalTest, ShellOnTheFirstAddressAsTheConfiguredUser) {
  // A stored record naming another user and address does not matter to this entry point.
  Sql("INSERT INTO node (created_at, updated_at, hostname, ip, user, password, port) VALUES "
      "(NOW(), NOW(), 'n-alpha', '" +
      RequireServiceEnv("SSH_HOST2") + "', 'other', 'pw', 22)");
  auto ws = Open(*server_, "/v1/node/n-alpha/terminal/ws");
  ASSERT_TRUE(ws);
  EXPECT_EQ(Run(*ws, "id -un", "U"), RequireServiceEnv("SSH_USER"));
  // SSH_CONNECTION holds client address, client port, server address and server port. The third
  // field shows which of the node's two addresses was dialled.
  EXPECT_EQ(Run(*ws, "echo $SSH_CONNECTION | cut -d' ' -f3", "A"), RequireServiceEnv("SSH_HOST"));
  EXPECT_EQ(Run(*ws, "echo $TERM", "T"), "linux");
  // stty prints rows before columns, so a new terminal starts with 80 rows and 60 columns.
  EXPECT_EQ(Run(*ws, "stty size", "S"), "80 60");
  // Echo on (the shell's line editor echoes by itself, so ask the terminal).
  EXPECT_EQ(Run(*ws, "stty -a | tr ' ;' '\\n\\n' | grep -xE -- '-?echo'", "E"), "echo");

  Resize(*ws, 40, 120);
  // A zero in either dimension drops the whole message: 99 columns in the next one must not be
  // taken over either, so the size stays at 40 by 120.
  Resize(*ws, 40, 0);  // ignored
  Resize(*ws, 0, 99);  // ignored
  EXPECT_EQ(Run(*ws, "stty size", "R"), "40 120");

  // Input that is not JSON must not end the session; the command after it still gets its answer.
  ASSERT_TRUE(ws->SendText("not json"));
  EXPECT_EQ(Run(*ws, "echo on", "J"), "on");

  Type(*ws, "exit\r");
  // The needle does not occur in the shell's output, so reading goes on past the farewell text to
  // the end of the socket.
  EXPECT_TRUE(ReadUntil(*ws, "\x01never").closed);
}

TEST_F(NodeTerminalTest, DirectTerminalUsesTheStoredRecord) {
  const std::string host2 = RequireServiceEnv("SSH_HOST2");
  const std::string user = RequireServiceEnv("SSH_USER");
  auto insert = [&](const std::string& name, const std::string& ip, const std::string& u,
                    const std::string& pw) {
    Sql("INSERT INTO node (created_at, updated_at, hostname, ip, user, password, port) VALUES "
        "(NOW(), NOW(), '" +
        name + "', '" + ip + "', '" + u + "', '" + pw + "', 22)");
  };
  insert("direct-ok", host2, user, "stored-pw");
  insert("direct-nopw", host2, user, "");
  insert("direct-nouser", host2, "", "pw");
  insert("direct-noip", "", user, "pw");

  // Earlier tests have logged in on this server already, so only the log written from here on is
  // searched for a login.
  size_t mark = server_->ReadLog().size();
  struct Refusal {
    std::string name, message;
  };
  // The first name has no record at all and gets a message of its own; the other three each have a
  // record lacking one needed value.
  for (const Refusal& r : std::vector<Refusal>{{"direct-none", "新建节点信息"},
                                               {"direct-nopw", "节点信息错误"},
                                               {"direct-nouser", "节点信息错误"},
                                               {"direct-noip", "节点信息错误"}}) {
    HttpResponse refusal;
    auto ws = Open(*server_, "/v1/node/" + r.name + "/terminal/common/ws", &refusal);
    ASSERT_FALSE(ws) << r.name;
    Envelope e = Parse(refusal);
    EXPECT_EQ(e.code, 400) << r.name;
    EXPECT_EQ(e.message, r.message) << r.name;
  }
  EXPECT_EQ(server_->ReadLog().find("SSH info:", mark), std::string::npos)
      << "a refused terminal tried to log in";

  auto ws = Open(*server_, "/v1/node/direct-ok/terminal/common/ws");
  ASSERT_TRUE(ws);
  // None of the direct-* names is a node in the simulator, so this address can come only from the
  // stored record.
  EXPECT_EQ(Run(*ws, "echo $SSH_CONNECTION | cut -d' ' -f3", "A"), host2);
  EXPECT_EQ(Run(*ws, "stty size", "S"), "80 60");
  ws->Close();
}

TEST_F(NodeTerminalTest, FailedLoginAnswersBeforeAnyWebSocket) {
  HttpResponse refusal;
  // n-alpha is reached by its first address, whose key strict_ does not know. The refusal comes
  // back as an ordinary JSON answer that Parse can read.
  auto ws = Open(*strict_, "/v1/node/n-alpha/terminal/ws", &refusal);  // unknown host key
  ASSERT_FALSE(ws);
  Envelope e = Parse(refusal);
  EXPECT_EQ(e.code, 400);
  EXPECT_EQ(e.message, "SSH连接失败");
  EXPECT_NE(strict_->ReadLog().find("Failed to ssh connect: "), std::string::npos);

  for (const auto& [path, message] :
       {std::pair{"/v1/node/n-missing/terminal/ws", "nodes \"n-missing\" not found"},
        std::pair{"/v1/node/n-noaddr/terminal/ws", nodeops::kNoNodeAddress}}) {
    ws = Open(*server_, path, &refusal);
    ASSERT_FALSE(ws) << path;
    e = Parse(refusal);
    EXPECT_EQ(e.code, 400) << path;
    EXPECT_EQ(e.message, message) << path;
  }
}

TEST_F(NodeTerminalTest, EveryActionButTheAddressIsAudited) {
  // The highest id so far marks where this test's own rows begin; COALESCE gives 0 for an empty
  // table.
  std::string before = Sql("SELECT COALESCE(MAX(id), 0) FROM system_log");
  // Removes the newline that ends the client's output, so the number can be put into the next
  // statement.
  before.pop_back();
  HttpClient admin = server_->AdminClient();
  admin.Post("/v1/node/n-beta/ssh", LoginBody(RequireServiceEnv("SSH_USER"), "pw"));
  admin.Get("/v1/node/n-beta/ip");
  // A terminal that is refused is audited all the same: the unknown node here and the missing
  // record below give the second and third expected rows.
  Open(*server_, "/v1/node/n-missing/terminal/ws");
  Open(*server_, "/v1/node/direct-none/terminal/common/ws");
  // (Each Open logs in a browser of its own, which is audited too.)
  EXPECT_EQ(Sql("SELECT module, operation FROM system_log WHERE module <> '用户' AND id > " +
                before + " ORDER BY id"),
            "集群\t节点/节点登录测试\n集群\t节点/执行 node 终端\n集群\t节点/执行 node 终端\n");
}

// The audit row and the SSH login came before the WebSocket request and its Origin were
// looked at, so a foreign page (or a plain GET) made the server log in to a node.
TEST_F(NodeTerminalTest, ARequestThatCannotBecomeAWebSocketNeitherLogsInNorIsAudited) {
  std::string before = Sql("SELECT COALESCE(MAX(id), 0) FROM system_log");
  before.pop_back();
  size_t mark = server_->ReadLog().size();
  const std::string refused_origin =
      "websocket: request origin not allowed by Upgrader.CheckOrigin\n";
  const std::string not_websocket =
      "websocket: the client is not using the websocket protocol: 'upgrade' token not found in "
      "'Connection' header\n";
  for (const char* path : {"/v1/node/n-alpha/terminal/ws", "/v1/node/n-alpha/terminal/common/ws"}) {
    HttpClient http = server_->AdminClient();
    HttpResponse refusal;
    // The cookie belongs to a valid login, so the 403 is due to the foreign Origin and not to a
    // missing session.
    auto ws = WsClient::Connect(
        "127.0.0.1", server_->port(), path,
        {{"Cookie", http.CookieHeader()}, {"Origin", "http://evil.example.com"}}, &refusal);
    ASSERT_FALSE(ws) << path;
    EXPECT_EQ(refusal.status, 403) << path;
    EXPECT_EQ(refusal.body, refused_origin) << path;

    // The same session without upgrade headers. Both refusals are plain text with a real HTTP
    // error status, hence no Parse here.
    HttpResponse plain = http.Get(path);
    EXPECT_EQ(plain.status, 400) << path;
    EXPECT_EQ(plain.body, not_websocket) << path;
  }
  EXPECT_EQ(server_->ReadLog().find("SSH info:", mark), std::string::npos)
      << "a refused request logged in to the node";
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM system_log WHERE module <> '用户' AND id > " + before),
            "0\n");
}

TEST_F(NodeTerminalTest, ClosingTheBrowserEndsTheShellAndLeavesNothingBehind) {
  const std::string proc = "/proc/" + std::to_string(server_->pid());
  // The server's threads and open descriptors, as the kernel lists them.
  auto census = [&] { return std::pair{CountEntries(proc + "/task"), CountEntries(proc + "/fd")}; };
  // Waits until neither count is above `want` and no `busy` process is left, or the deadline
  // passes. It returns the last count either way, so the caller has to judge it.
  auto settle = [&](std::pair<int, int> want, const std::string& busy) {
    // Past the 30 s after which a spare worker the server started while a terminal held
    // one ends unused.
    auto deadline = Clock::now() + 45s;
    auto c = census();
    while ((c.first > want.first || c.second > want.second ||
            (!busy.empty() && ProcessesRunning(busy) > 0)) &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      c = census();
    }
    return c;
  };
  {  // once, so every lazily made resource (pooled API connections) exists before the count
    auto ws = Open(*server_, "/v1/node/n-alpha/terminal/ws");
    ASSERT_TRUE(ws);
    EXPECT_EQ(Run(*ws, "echo warm", "W"), "warm");
    ws->Close();
  }
  // Limits of 1048576 and no busy command end the wait at once, so this simply takes the starting
  // count.
  auto before = settle({1 << 20, 1 << 20}, "");
  for (const char* path : {"/v1/node/n-alpha/terminal/ws", "/v1/node/n-beta/terminal/ws"}) {
    auto ws = Open(*server_, path);
    ASSERT_TRUE(ws);
    // The shell answers first: a login shell setting up its terminal may drop what was
    // typed before it was ready.
    EXPECT_EQ(Run(*ws, "echo ready", "R"), "ready") << path;
    // Busy: only hanging up the terminal ends it, not an end of input.
    Type(*ws, "sleep 4711\r");
    // The command must be seen running before the socket closes; otherwise finding none later
    // would prove nothing.
    EXPECT_TRUE(WaitForProcess("sleep 4711")) << path;
    ws->Close();
  }
  auto after = settle(before, "sleep 4711");
  EXPECT_EQ(ProcessesRunning("sleep 4711"), 0) << "a shell outlived its browser";
  // Not an equality, because threads or descriptors that were still open at the first count may
  // have gone since.
  EXPECT_LE(after.first, before.first) << "threads left behind";
  EXPECT_LE(after.second, before.second) << "descriptors left behind";
}

}  // namespace
