// Cluster lifecycle end to end: the real server, real MariaDB, the real sshd of
// scripts/services.sh (two loopback addresses, port 22) and a `sealer` stand-in put first
// on the server's PATH.
#include "models/cluster.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/cluster_file.h"
#include "cluster/runs.h"
#include "support/kubesim_process.h"
#include "support/ports.h"
#include "support/server_fixture.h"
#include "support/services.h"
#include "util/file.h"
#include "util/shell_quote.h"

namespace {

using namespace std::chrono_literals;
using testing_support::HttpClient;
using testing_support::RequireServiceEnv;
using testing_support::RunSql;
using testing_support::ServerOptions;
using testing_support::ServerProcess;
using testing_support::WsClient;

constexpr const char* kClusterSecret = "Cl-Secret-8472";  // a password that must never show

// Any stat failure counts as absent, not only a missing file. Symbolic links are followed, so a
// dangling link is absent too.
bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Waits for `cond` under a deadline; false when it never held.
bool WaitFor(const std::function<bool()>& cond, std::chrono::seconds limit = 60s) {
  // The steady clock keeps the limit right when the wall clock is changed during a wait.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look after the deadline: a condition that came true during the final 20 ms sleep
  // still counts, and `cond` runs at least once even with a zero limit.
  return cond();
}

// A directory with the `sealer` stand-in: it records its arguments (one line per call,
// each argument in brackets) in "calls", prints three lines (one on standard error) and
// exits with the code in "exit_code" (0 when absent).
class SealerStandIn {
 public:
  // Writes the script and makes it executable. The script finds its own directory from $0, so its
  // records land beside it whatever working directory the server runs it in.
  SealerStandIn() : dir_(testing_support::MakeTempDir("sealer-bin")) {
    std::ofstream f(dir_ + "/sealer");
    // The descriptor list is taken by a plain command into a scratch file named after the shell's
    // pid, before the group whose own redirection could add a descriptor to the shell. The loop
    // then turns that file into one line of "fds".
    f << "#!/bin/bash\n"
         "d=\"$(dirname \"$0\")\"\n"
         "{ for a in \"$@\"; do printf '[%s]' \"$a\"; done; echo; } >> \"$d/calls\"\n"
         // The descriptors the tool was given, less bash's own 255 on this script.
         "ls /proc/$$/fd > \"$d/fds.$$\"\n"
         "{ for n in $(cat \"$d/fds.$$\"); do\n"
         "    [ \"$n\" = 255 ] && [ \"$(readlink /proc/$$/fd/255)\" = \"$d/sealer\" ] && continue\n"
         "    printf '%s ' \"$n\"\n"
         "  done; echo; } >> \"$d/fds\"\n"
         "rm -f \"$d/fds.$$\"\n"
         "echo \"sealer $1 begins\"\n"
         "echo \"sealer $1 warns\" >&2\n"
         "echo \"sealer $1 ends\"\n"
         "exit \"$(cat \"$d/exit_code\" 2>/dev/null || echo 0)\"\n";
    // Flushes the script to disk before it can be run; the stream would otherwise hold it until
    // the constructor ends.
    f.close();
    // A file made by ofstream has no execute bit, and the search along PATH needs one.
    chmod((dir_ + "/sealer").c_str(), 0755);
  }
  // The script reads the code as it exits, so a new value applies from the next run and stays
  // until it is set again. The temporary stream closes at the end of the statement, so the file is
  // complete on return.
  void SetExitCode(int code) { std::ofstream(dir_ + "/exit_code") << code; }
  // One bracketed line per run in call order, for example "[apply][-f][./data/7.yaml]\n". Tests
  // compare it with "" to show that the tool never ran.
  std::string Calls() const { return util::ReadFile(dir_ + "/calls"); }
  // One line per call: the descriptor numbers the tool held, each followed by a space.
  std::string Fds() const { return util::ReadFile(dir_ + "/fds"); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
};

ServerOptions Options(const SealerStandIn& sealer, bool data_dir = true,
                      std::string known_hosts = RequireServiceEnv("SSH_KNOWN_HOSTS")) {
  ServerOptions o;
  o.conf["known_hosts_file"] = known_hosts;
  o.env["PATH"] = sealer.dir() + ":" + std::getenv("PATH");
  o.make_data_dir = data_dir;
  return o;
}

// Permission bits only, without the file type. A file that cannot be examined gives 0, so a
// comparison with 0600 fails for it as well.
unsigned FileMode(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Returns a copy, since the parsed answer dies with this function. The answer must have a "data"
// member: the result of Find is dereferenced directly.
json::Value Data(const testing_support::HttpResponse& r) {
  auto j = r.Json();
  return *j.Find("data");
}

// The JSON body shared by creation and join requests. The counts of masters and workers are left
// out on purpose of the two lists: the server derives them from the addresses.
std::string Body(const std::string& name, const std::vector<std::string>& masters,
                 const std::vector<std::string>& workers, const std::string& passwd,
                 const std::string& extra = "") {
  json::Value b = json::Value::MakeObject();
  b.Set("cluster_name", name);
  b.Set("version", "kubernetes:v1.22.15");
  b.Set("user", RequireServiceEnv("SSH_USER"));
  b.Set("passwd", passwd);
  json::Value m = json::Value::MakeArray(), w = json::Value::MakeArray();
  for (const auto& s : masters) m.Push(s);
  for (const auto& s : workers) w.Push(s);
  b.Set("masterip", m);
  b.Set("workerip", w);
  std::string text = b.Dump();
  if (!extra.empty()) text.insert(text.size() - 1, "," + extra);
  return text;
}

class ClusterTest : public ::testing::Test {
 protected:
  // The server comes first because the client is obtained from it.
  void Start(ServerOptions o) {
    server_ = std::make_unique<ServerProcess>(std::move(o));
    client_ = std::make_unique<HttpClient>(server_->AdminClient());
  }
  void Start() { Start(Options(sealer_)); }

  void TearDown() override {
    // A test may stop before it calls Start; then there is no log to read.
    if (!server_) return;
    // Passwords never reach the server's log.
    std::string log = server_->ReadLog();
    EXPECT_EQ(log.find(kClusterSecret), std::string::npos) << "cluster password in the server log";
    EXPECT_EQ(log.find(RequireServiceEnv("SSH_PASSWORD")), std::string::npos)
        << "SSH password in the server log";
  }

  // Creates a cluster; returns its identifier.
  int64_t Create(const std::string& name, const std::vector<std::string>& masters,
                 const std::vector<std::string>& workers, const std::string& passwd) {
    // Sends the request and checks the whole answer for the password, also when creation is
    // refused. `passwd` must not be empty, since a search for an empty string matches at position
    // 0. A refusal is recorded as a non-fatal failure and gives -1, so the calling test runs on
    // with that identifier.
    auto r = client_->Post("/v1/cluster/create", Body(name, masters, workers, passwd));
    auto j = r.Json();
    EXPECT_EQ(r.body.find(passwd), std::string::npos) << "password in an answer";
    if (j.Find("code")->as_int() != 200) {
      ADD_FAILURE() << r.body;
      return -1;
    }
    return Data(r).Find("clusterid")->as_int();
  }
  // Deployment and join have separate status endpoints over the same cluster; `join` picks which
  // one. Every poll through here also checks that the cluster password is not in the answer.
  json::Value Status(int64_t id, bool join = false) {
    auto r = client_->Get(std::string(join ? "/v1/cluster/joinstatus/" : "/v1/cluster/status/") +
                          std::to_string(id));
    EXPECT_EQ(r.body.find(kClusterSecret), std::string::npos);
    return Data(r);
  }
  // Marks the stored error as not yet written, for waits on a run's last write.
  void MarkErrorPending(int64_t id) {
    // Call this before Deploy or Join and pass ErrorWritten as their `also`. Without the marker an
    // old or empty error_info would satisfy the wait at once.
    RunSql(server_->database(),
           "UPDATE cluster SET error_info = 'pending' WHERE id = " + std::to_string(id));
  }
  std::function<bool()> ErrorWritten(int64_t id) {
    // Anything but the marker counts as written, including an empty string, which a join with a
    // failing tool stores. The lambda keeps `this`, so it must not outlive the fixture.
    return [this, id] { return Column(id, "error_info") != "pending"; };
  }
  // Deploys and waits for the run's end (and `also`); returns the final status.
  json::Value Deploy(int64_t id, std::function<bool()> also = nullptr) {
    // A finished earlier run leaves "部署结束": clear it so the wait sees this run's end.
    RunSql(server_->database(), "UPDATE cluster SET stage = '' WHERE id = " + std::to_string(id));
    // The request only starts the run: the answer says that deployment has begun, and the outcome
    // has to be polled from the status.
    auto r = client_->Post("/v1/cluster/deploy/" + std::to_string(id), "");
    auto j = r.Json();
    EXPECT_EQ(j.Find("code")->as_int(), 200) << r.body;
    EXPECT_EQ(j.GetString("message"), "ok");
    EXPECT_EQ(j.GetString("data"), "集群" + std::to_string(id) + "开始部署");
    json::Value st;
    // `also` is asked only once the stage has ended. `st` is captured by reference so that a
    // timeout prints the last status seen; the failure is non-fatal and the caller still gets a
    // status to check.
    EXPECT_TRUE(WaitFor([&] {
      st = Status(id);
      return st.GetString("stage") == "部署结束" && (!also || also());
    })) << st.Dump();
    return Status(id);  // read again: `also` may have waited for a later write
  }
  // Starts a join and polls the join status until it carries a result. The body reuses the
  // creation format with a blank name, a blank password and no masters; the addresses to add
  // travel in "workerip".
  json::Value Join(int64_t id, const std::vector<std::string>& workers,
                   std::function<bool()> also = nullptr) {
    auto r = client_->Post("/v1/cluster/join/" + std::to_string(id), Body("", {}, workers, ""));
    auto j = r.Json();
    EXPECT_EQ(j.Find("code")->as_int(), 200) << r.body;
    EXPECT_EQ(j.GetString("data"), "开始为集群" + std::to_string(id) + "加入Worker节点");
    json::Value st;
    EXPECT_TRUE(WaitFor([&] {
      st = Status(id, true);
      std::string s = st.GetString("stage_status");
      return (s.ends_with("添加成功") || s.ends_with("添加失败")) && (!also || also());
    })) << st.Dump();
    return Status(id, true);
  }
  // One column of the stored cluster row.
  std::string Column(int64_t id, const std::string& col) {
    // Reads the database directly, for values that the API does not show, such as the encrypted
    // password and error_info. `col` goes into the statement as it is and must be a plain column
    // name.
    std::string out = RunSql(server_->database(),
                             "SELECT `" + col + "` FROM cluster WHERE id = " + std::to_string(id));
    // The query output ends in a newline; removing it lets tests compare the bare value, "3"
    // rather than "3\n".
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The server names its files relative to its working directory ("./data/..."); this gives the
  // test the full path of the same file.
  std::string Work(const std::string& rel) { return server_->workdir() + "/" + rel; }

  SealerStandIn sealer_;
  std::unique_ptr<ServerProcess> server_;
  std::unique_ptr<HttpClient> client_;
};

// ---- creation ----------------------------------------------------------------------------

TEST_F(ClusterTest, CreationCountsMastersFromTheAddressListAndRefusesEvenCounts) {
  Start();
  struct Case {
    // A raw JSON member pasted into the body, or empty to leave the list out altogether.
    std::string masters_json;
    bool ok;
    // The list as joined with commas for storage; used for accepted cases only.
    std::string stored;
  } cases[] = {
      {"", false, ""},  // missing
      {R"("masterip":[])", false, ""},
      {R"("masterip":["10.0.0.1","10.0.0.2"])", false, ""},
      {R"("masterip":["10.0.0.1",""])", false, ""},
      {R"("masterip":["10.0.0.1"])", true, "10.0.0.1"},
      {R"("masterip":["10.0.0.1","","10.0.0.3"])", true, "10.0.0.1,,10.0.0.3"},
      {R"("masterip":["a","b","c"],"masternum":2)", true, "a,b,c"},
  };
  int n = 0;
  // Blank entries count as addresses: one address and one blank make two and are refused, while
  // two addresses around a blank make three and are accepted. The last case claims "masternum":2
  // beside three addresses and still passes, so the claimed number has no say.
  for (const auto& c : cases) {
    // Each case gets its own name (c0, c1, ...), because a name that is already taken is refused
    // for a different reason. "workernum":9 is sent without any worker list to show that it is
    // ignored.
    std::string body = R"({"cluster_name":"c)" + std::to_string(n++) +
                       R"(","version":"v","user":"u","passwd":")" + kClusterSecret +
                       R"(","workernum":9)" + (c.masters_json.empty() ? "" : "," + c.masters_json) +
                       "}";
    auto r = client_->Post("/v1/cluster/create", body);
    auto j = r.Json();
    if (!c.ok) {
      EXPECT_EQ(j.Find("code")->as_int(), 400) << body;
      EXPECT_EQ(j.GetString("message"), "Master节点数目必须为奇数个") << body;
      EXPECT_TRUE(j.Find("data")->is_null());
      continue;
    }
    ASSERT_EQ(j.Find("code")->as_int(), 200) << r.body;
    auto d = Data(r);
    EXPECT_GT(d.Find("clusterid")->as_int(), 0);
    EXPECT_EQ(d.GetString("passwd"), "");
    EXPECT_EQ(d.GetString("masterip"), c.stored);
    EXPECT_EQ(d.Find("master_num")->as_int(),
              static_cast<int64_t>(std::count(c.stored.begin(), c.stored.end(), ',') + 1));
    EXPECT_EQ(d.GetString("workerip"), "");
    EXPECT_EQ(d.Find("worker_num")->as_int(), 0);
    EXPECT_EQ(d.GetString("stage"), "等待部署");
    EXPECT_EQ(d.GetString("stage_status"), "未开始");
    // Stored encrypted under the server's own key (no secret_key_file is configured), and
    // nothing else happened: no file, no tool.
    std::string stored = Column(d.Find("clusterid")->as_int(), "passwd");
    EXPECT_TRUE(stored.starts_with("enc:v1:")) << stored;
    EXPECT_EQ(stored.find(kClusterSecret), std::string::npos);
  }
  EXPECT_EQ(sealer_.Calls(), "");
  std::vector<std::string> in_data;
  for (const auto& e : std::filesystem::directory_iterator(Work("data"))) {
    in_data.push_back(e.path().filename().string());
  }
  // An exact comparison: a cluster file or log made by creation would appear as a further entry
  // and fail it.
  EXPECT_EQ(in_data, std::vector<std::string>{"secret.key"});  // made at start
}

// The second creation differs in address and password, so the address check and the row count show
// that it neither changed the first cluster nor added another. The body cases cover empty input,
// truncated JSON and members of the wrong type, each with its exact message.
TEST_F(ClusterTest, CreationRefusesAnExistingNameAndBadBodies) {
  Start();
  int64_t id = Create("alpha", {"10.0.0.1"}, {}, kClusterSecret);
  auto r = client_->Post("/v1/cluster/create", Body("alpha", {"10.9.9.9"}, {}, "other-pass"));
  EXPECT_EQ(r.Json().GetString("message"), "名字已经存在！");
  EXPECT_EQ(r.Json().Find("code")->as_int(), 400);
  EXPECT_EQ(Column(id, "master_ip"), "10.0.0.1");
  EXPECT_EQ(RunSql(server_->database(), "SELECT COUNT(*) FROM cluster"), "1\n");

  struct Case {
    std::string body, message;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {"{\"masterip\":", "unexpected end of JSON input"},
      {R"({"masterip":"10.0.0.1"})",
       "json: cannot unmarshal string into Go struct field ResultCluster.masterip of type "
       "[]string"},
      {R"({"cluster_name":5,"masterip":["a"]})",
       "json: cannot unmarshal number into Go struct field ResultCluster.cluster_name of type "
       "string"},
  };
  for (const auto& c : cases) {
    auto j = client_->Post("/v1/cluster/create", c.body).Json();
    EXPECT_EQ(j.Find("code")->as_int(), 400) << c.body;
    EXPECT_EQ(j.GetString("message"), c.message) << c.body;
  }
}

// ---- deployment --------------------------------------------------------------------------

TEST_F(ClusterTest, SuccessfulDeploymentWritesThePrivateClusterFileAndAppendsToolOutput) {
  Start();
  const std::string host = RequireServiceEnv("SSH_HOST");
  int64_t id =
      Create("beta", {host}, {RequireServiceEnv("SSH_HOST2")}, RequireServiceEnv("SSH_PASSWORD"));
  const std::string ids = std::to_string(id);
  // The old file is longer than the new one and readable by others. The comparison below fails if
  // the write leaves an old tail behind, and the mode check fails if only newly created files
  // become private.
  std::ofstream(Work("data/" + ids + ".yaml"))
      << "stale content that is much longer than the new file will be......."
      << std::string(4000, 'x');
  chmod(Work("data/" + ids + ".yaml").c_str(), 0644);
  // This line must survive the run, as deployments add to the log instead of replacing it.
  std::ofstream(Work("data/" + ids + ".log")) << "earlier run\n";

  auto st = Deploy(id);
  EXPECT_EQ(st.GetString("stage_status"), "成功") << st.Dump();
  EXPECT_EQ(st.GetString("error"), "");
  EXPECT_EQ(st.Find("id")->as_int(), id);
  EXPECT_EQ(st.GetString("clustername"), "beta");
  // The path is relative, so the tool has to run in the server's working directory to find the
  // file.
  EXPECT_EQ(sealer_.Calls(), "[apply][-f][./data/" + ids + ".yaml]\n");
  // The "warns" line goes to standard error; finding it between the other two shows that both
  // streams reach the log in the order they were written.
  EXPECT_EQ(util::ReadFile(Work("data/" + ids + ".log")),
            "earlier run\nsealer apply begins\nsealer apply warns\nsealer apply ends\n");
  // The tool's output names hosts: the log (made 0644 above) is for the server's user only.
  EXPECT_EQ(FileMode(Work("data/" + ids + ".log")), 0600u);

  models::Cluster c;
  c.Id = id;
  c.Version = "kubernetes:v1.22.15";
  c.User = RequireServiceEnv("SSH_USER");
  c.Passwd = RequireServiceEnv("SSH_PASSWORD");
  c.MasterIpStr = host;
  c.WorkerIpStr = RequireServiceEnv("SSH_HOST2");
  // The expected text comes from the same ClusterFileYaml that the test links in. This checks that
  // the stored cluster, its decrypted password included, reaches the file completely; it does not
  // check the layout of the YAML.
  EXPECT_EQ(util::ReadFile(Work("data/" + ids + ".yaml")), cluster::ClusterFileYaml(c));
  struct stat sb {};
  ASSERT_EQ(stat(Work("data/" + ids + ".yaml").c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
}

// The cluster is given a password that is not the SSH account's, so the real sshd refuses the
// login on the first master.
TEST_F(ClusterTest, FirstMasterRefusingTheLoginStopsTheCheckThere) {
  // A listener on port 22 of a free loopback address stands for the second master; it
  // must never be contacted.
  std::string second;
  // Set up before the server starts, so that any attempt during the run would be caught.
  int lfd = testing_support::ListenOnFreeLoopback(22, 4, &second);

  Start();
  // `second` is listed twice to make three masters, since an even number is refused at creation,
  // and once more as the worker.
  int64_t id =
      Create("gamma", {RequireServiceEnv("SSH_HOST"), second, second}, {second}, kClusterSecret);
  MarkErrorPending(id);
  auto st = Deploy(id, ErrorWritten(id));
  EXPECT_EQ(st.GetString("stage_status"), "失败");
  // Two places hold the reason: the status carries the detailed SSH error, while error_info holds
  // a general message about the step that failed.
  EXPECT_NE(st.GetString("error").find("ssh: login as " + RequireServiceEnv("SSH_USER")),
            std::string::npos)
      << st.Dump();
  EXPECT_EQ(Column(id, "error_info"), "Master节点虚拟机连接失败");
  // Neither file exists because the host check comes before the cluster file is written and before
  // the tool is started.
  EXPECT_FALSE(Exists(Work("data/" + std::to_string(id) + ".yaml")));
  EXPECT_FALSE(Exists(Work("data/" + std::to_string(id) + ".log")));
  EXPECT_EQ(sealer_.Calls(), "");
  // The kernel completes connections to a listening socket without an accept, and a waiting one
  // makes the descriptor readable. A zero timeout is enough here because the run has already
  // ended.
  pollfd p{lfd, POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 0), 0) << "the second master was contacted";
  close(lfd);
}

// The password is the right one, so the empty known_hosts file is the only reason for the refusal.
TEST_F(ClusterTest, UnknownHostKeyRefusesTheConnection) {
  std::string dir = testing_support::MakeTempDir("kh");
  // Opening and closing creates an empty file: the server finds its known_hosts file but no key
  // for the host in it.
  std::ofstream(dir + "/known_hosts").close();
  Start(Options(sealer_, true, dir + "/known_hosts"));
  int64_t id =
      Create("delta", {RequireServiceEnv("SSH_HOST")}, {}, RequireServiceEnv("SSH_PASSWORD"));
  MarkErrorPending(id);
  auto st = Deploy(id, ErrorWritten(id));
  EXPECT_EQ(st.GetString("stage_status"), "失败");
  EXPECT_NE(st.GetString("error").find("host key verification failed"), std::string::npos)
      << st.Dump();
  EXPECT_EQ(Column(id, "error_info"), "Master节点虚拟机连接失败");
  EXPECT_EQ(sealer_.Calls(), "");
}

// Host and password are valid, so the run gets past the login and stops at the cluster file,
// before the tool is started.
TEST_F(ClusterTest, MissingDataDirectoryFailsWritingTheClusterFile) {
  Start(Options(sealer_, false));
  int64_t id =
      Create("epsilon", {RequireServiceEnv("SSH_HOST")}, {}, RequireServiceEnv("SSH_PASSWORD"));
  auto st = Deploy(id);
  EXPECT_EQ(st.GetString("stage_status"), "失败");
  EXPECT_EQ(st.GetString("error"),
            "open ./data/" + std::to_string(id) + ".yaml: no such file or directory");
  EXPECT_EQ(Column(id, "error_info"), "创建配置文件出错");
  EXPECT_EQ(sealer_.Calls(), "");
}

TEST_F(ClusterTest, SuccessAfterAFailureKeepsTheOldError) {
  Start();
  int64_t id =
      Create("zeta", {RequireServiceEnv("SSH_HOST")}, {}, RequireServiceEnv("SSH_PASSWORD"));
  // The code is passed through to the status text: 3 becomes "exit status 3".
  sealer_.SetExitCode(3);
  auto st = Deploy(id);
  EXPECT_EQ(st.GetString("stage_status"), "失败");
  EXPECT_EQ(st.GetString("error"), "exit status 3");
  EXPECT_EQ(Column(id, "error_info"), "部署错误");
  sealer_.SetExitCode(0);
  st = Deploy(id);
  EXPECT_EQ(st.GetString("stage_status"), "成功");
  // The second run succeeds, yet both error fields keep the values of the first: a success does
  // not clear them. Readers must take the outcome from stage_status and not from an error being
  // present.
  EXPECT_EQ(st.GetString("error"), "exit status 3");
  EXPECT_EQ(Column(id, "error_info"), "部署错误");
}

TEST_F(ClusterTest, StatusOfAMissingClusterIs404) {
  Start();
  for (const char* path :
       {"/v1/cluster/status/999", "/v1/cluster/joinstatus/999", "/v1/cluster/deploy/999"}) {
    // Deployment is started with POST, the two status endpoints are read with GET; all three
    // answer alike for an unknown identifier.
    auto r = std::string(path).find("deploy") != std::string::npos ? client_->Post(path, "")
                                                                   : client_->Get(path);
    auto j = r.Json();
    EXPECT_EQ(j.Find("code")->as_int(), 404) << path;
    EXPECT_EQ(j.GetString("message"), "<QuerySeter> no row found") << path;
  }
  // Twenty digits exceed the largest 64-bit signed number (9223372036854775807, nineteen digits),
  // so parsing fails with 400 before any cluster is looked up.
  auto j = client_->Get("/v1/cluster/status/99999999999999999999").Json();
  EXPECT_EQ(j.Find("code")->as_int(), 400);
  EXPECT_EQ(j.GetString("message"),
            "strconv.Atoi: parsing \"99999999999999999999\": value out of range");
}

// ---- joins -------------------------------------------------------------------------------

TEST_F(ClusterTest, JoiningAMemberAddressFailsBeforeAnyHostIsContacted) {
  Start();
  int64_t id = Create("eta", {"10.0.0.1"}, {"10.0.0.5", "10.0.0.6"}, kClusterSecret);
  // Before the first join the join status is blank, unlike the deployment stage, which starts as
  // "等待部署".
  EXPECT_EQ(Status(id, true).GetString("stage_status"), "");
  // The first list names the stored master. The second puts a new address before a stored worker,
  // to show that one known member refuses the whole list.
  for (const auto& w :
       std::vector<std::vector<std::string>>{{"10.0.0.1"}, {"10.0.0.9", "10.0.0.6"}}) {
    // Marked anew in each round: the first join's status already ends in "添加失败", so only the
    // rewritten error_info shows that the second has finished.
    MarkErrorPending(id);
    auto st = Join(id, w, ErrorWritten(id));
    std::string list = w.size() == 1 ? w[0] : w[0] + "," + w[1];
    EXPECT_EQ(st.GetString("stage_status"), list + "添加失败");
    EXPECT_EQ(st.GetString("stage"), "");
    EXPECT_EQ(st.GetString("error"), "");
    EXPECT_EQ(Column(id, "error_info"), "待加入节点已在集群中");
  }
  // A failed host check during a join moves this stage to "部署结束", so the untouched value shows
  // that the join stopped earlier.
  EXPECT_EQ(Status(id).GetString("stage"), "等待部署");  // no host check ran
  EXPECT_EQ(sealer_.Calls(), "");
}

TEST_F(ClusterTest, JoinMergesNewAddressesAfterTheStoredWorkersAndLogsToTheJoinLog) {
  Start();
  const std::string a = RequireServiceEnv("SSH_HOST"), b = RequireServiceEnv("SSH_HOST2");
  // One cluster with a stored worker and one without: appending must put a comma after an existing
  // list but not in front of a first one.
  int64_t with = Create("theta", {"10.0.0.1"}, {"10.0.0.5"}, RequireServiceEnv("SSH_PASSWORD"));
  int64_t without = Create("iota", {"10.0.0.1"}, {}, RequireServiceEnv("SSH_PASSWORD"));

  auto st = Join(with, {a, b});
  EXPECT_EQ(st.GetString("stage_status"), a + "," + b + "添加成功") << st.Dump();
  EXPECT_EQ(Column(with, "worker_ip"), "10.0.0.5," + a + "," + b);
  // One stored worker plus two joined ones; the count follows the merged list.
  EXPECT_EQ(Column(with, "worker_num"), "3");
  EXPECT_EQ(Column(with, "master_ip"), "10.0.0.1");
  EXPECT_EQ(Column(with, "master_num"), "1");

  st = Join(without, {a, b});
  EXPECT_EQ(st.GetString("stage_status"), a + "," + b + "添加成功");
  EXPECT_EQ(Column(without, "worker_ip"), a + "," + b);
  EXPECT_EQ(Column(without, "worker_num"), "2");

  // The tool receives the cluster identifier and only the new addresses, in the order requested,
  // not the merged list.
  EXPECT_EQ(sealer_.Calls(), "[join][-c][" + std::to_string(with) + "][-n][" + a + "," + b + "]\n" +
                                 "[join][-c][" + std::to_string(without) + "][-n][" + a + "," + b +
                                 "]\n");
  // Join logs are named after the cluster, deployment logs after its identifier; the check for the
  // identifier's log below keeps the two apart.
  EXPECT_EQ(util::ReadFile(Work("data/theta.log")),
            "sealer join begins\nsealer join warns\nsealer join ends\n");
  EXPECT_EQ(FileMode(Work("data/theta.log")), 0600u);
  EXPECT_FALSE(Exists(Work("data/" + std::to_string(with) + ".log")));
}

TEST_F(ClusterTest, JoinOfAnUnreachableHostFailsAndEndsTheDeploymentStage) {
  Start();
  // A loopback address where nothing listens on port 22.
  std::string nobody;
  // Listening finds a free address, and closing at once leaves its port 22 without a listener, so
  // a connection there is refused.
  close(testing_support::ListenOnFreeLoopback(22, 5, &nobody));
  int64_t id = Create("kappa", {"10.0.0.1"}, {}, RequireServiceEnv("SSH_PASSWORD"));
  MarkErrorPending(id);
  auto st = Join(id, {nobody}, ErrorWritten(id));
  EXPECT_EQ(st.GetString("stage_status"), nobody + "添加失败");
  EXPECT_NE(st.GetString("error").find("dial tcp " + nobody + ":22"), std::string::npos)
      << st.Dump();
  EXPECT_EQ(Column(id, "error_info"), "Worker节点虚拟机连接失败");
  // The host check behind a join also writes the deployment status: a cluster that was never
  // deployed now shows a finished, failed deployment with the same error text as the join.
  auto dep = Status(id);
  EXPECT_EQ(dep.GetString("stage"), "部署结束");
  EXPECT_EQ(dep.GetString("stage_status"), "失败");
  EXPECT_EQ(dep.GetString("error"), st.GetString("error"));
}

TEST_F(ClusterTest, JoinWhoseToolFailsKeepsTheWorkerList) {
  Start();
  int64_t id = Create("lambda", {"10.0.0.1"}, {"10.0.0.5"}, RequireServiceEnv("SSH_PASSWORD"));
  sealer_.SetExitCode(5);
  MarkErrorPending(id);
  auto st = Join(id, {RequireServiceEnv("SSH_HOST")}, ErrorWritten(id));
  EXPECT_EQ(st.GetString("stage_status"), RequireServiceEnv("SSH_HOST") + "添加失败");
  EXPECT_EQ(st.GetString("error"), "exit status 5");
  // For a failing tool the reason is only in the status. error_info is overwritten with an empty
  // string, which is still enough to end the wait on the marker.
  EXPECT_EQ(Column(id, "error_info"), "");
  // The addresses are merged into the row only after the tool succeeds, so a failure leaves the
  // list as it was.
  EXPECT_EQ(Column(id, "worker_ip"), "10.0.0.5");
}

// Regression: a merge that could not be stored used to end in "添加成功".
TEST_F(ClusterTest, JoinWhoseMergedListCannotBeStoredEndsInFailure) {
  Start();
  std::vector<std::string> workers;
  // 246 characters: the list fits its column (255) until the join adds one more address.
  for (int i = 0; i < 19; ++i) workers.push_back("10.0.100." + std::to_string(100 + i));
  int64_t id = Create("mu", {"10.0.0.1"}, workers, RequireServiceEnv("SSH_PASSWORD"));
  MarkErrorPending(id);
  auto st = Join(id, {RequireServiceEnv("SSH_HOST")}, ErrorWritten(id));
  EXPECT_EQ(st.GetString("stage_status"), RequireServiceEnv("SSH_HOST") + "添加失败") << st.Dump();
  EXPECT_NE(st.GetString("error"), "");
  // The count stays with the old list: the refused update changed neither.
  EXPECT_EQ(Column(id, "worker_num"), "19");
  EXPECT_EQ(Column(id, "error_info"), "更新集群信息错误");
}

// Runs the command in the test process, without a server or database. Each list holds shell syntax
// that would create the marker file if a shell interpreted it; the tool must see it unchanged as a
// single argument.
TEST(JoinCommand, TheAddressListReachesTheToolAsOneUninterpretedWord) {
  SealerStandIn sealer;
  std::string old_path = std::getenv("PATH");
  setenv("PATH", (sealer.dir() + ":" + old_path).c_str(), 1);
  std::string marker = sealer.dir() + "/pwned";
  std::string log_dir = testing_support::MakeTempDir("joinlog");
  const std::string lists[] = {"1.2.3.4;touch " + marker, "$(touch " + marker + ")",
                               "`touch " + marker + "`", "a' ; touch " + marker + " ; '",
                               "10.0.0.1,10.0.0.2 && touch " + marker};
  std::string want;
  for (const auto& w : lists) {
    // An empty result means success. The log argument is a base name, to which ".log" is added,
    // hence "x.log" below.
    EXPECT_EQ(cluster::ExecCmdAndGetLog(cluster::JoinCommand(3, w), 3, log_dir + "/x"), "");
    want += "[join][-c][3][-n][" + w + "]\n";
  }
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(sealer.Calls(), want);
  EXPECT_FALSE(Exists(marker)) << "an address ran a command";
  EXPECT_TRUE(Exists(log_dir + "/x.log"));
}

// The name becomes one path component under ./data. Dots inside or around a longer name are
// ordinary, and so is "..."; only "." and ".." exactly, a slash or a NUL byte give an empty base,
// which means no log. The NUL case passes its length, as the string would otherwise end at "a".
TEST(JoinLogBase, NamesThatCouldLeaveTheDataDirectoryGiveNoLog) {
  struct Case {
    std::string name, base;
  } cases[] = {
      {"prod-1", "./data/prod-1"},
      {"a..b", "./data/a..b"},  // An ordinary name lost its log
      {"..x", "./data/..x"},
      {"x..", "./data/x.."},
      {"...", "./data/..."},
      {".", ""},
      {"..", ""},
      {"a/b", ""},
      {"../x", ""},
      {"/etc", ""},
      {std::string("a\0b", 3), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cluster::JoinLogBase(c.name), c.base) << c.name;
}

// ---- live log ----------------------------------------------------------------------------

std::string Msg(const std::string& line) { return "{\"message\":\"" + line + "\"}\n"; }

// Asks ss for the listening socket on `port` and takes the number after the first "pid="; atoi
// stops at the comma that follows it. Gives -1 when ss shows no such process.
int ServerPid(int port) {
  FILE* p = popen(("ss -Htlnp 'sport = :" + std::to_string(port) + "'").c_str(), "r");
  char buf[1024] = {0};
  size_t n = fread(buf, 1, sizeof buf - 1, p);
  pclose(p);
  std::string s(buf, n);
  auto at = s.find("pid=");
  return at == std::string::npos ? -1 : std::atoi(s.c_str() + at + 4);
}

// Counts directory entries that do not start with a dot, or gives -1 when the directory cannot be
// opened. On /proc/<pid>/fd this is the number of open descriptors, on /proc/<pid>/task the number
// of threads.
int CountEntries(const std::string& dir) {
  int n = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return -1;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

// Adds to the fixture a way to open the live log of a cluster as a WebSocket, with the session of
// the logged-in client.
class LiveLogTest : public ClusterTest {
 protected:
  std::unique_ptr<WsClient> Open(int64_t id,
                                 std::vector<std::pair<std::string, std::string>> headers = {},
                                 testing_support::HttpResponse* refusal = nullptr) {
    // The WebSocket is a separate connection, so it needs the client's session cookie. `headers`
    // is taken by value so that the cookie can be added to it.
    headers.emplace_back("Cookie", client_->CookieHeader());
    testing_support::HttpResponse r;
    // Returns null when the server refuses the upgrade; its HTTP answer is then in `refusal`, or
    // in the local `r` when the caller does not ask for it.
    return WsClient::Connect("127.0.0.1", server_->port(),
                             "/v1/cluster/deploylog/" + std::to_string(id), headers,
                             refusal ? refusal : &r);
  }
};

TEST_F(LiveLogTest, StreamsTheWholeLogThenGrowthAndLaterRunsOnOneConnection) {
  Start();
  int64_t id = Create("nu", {RequireServiceEnv("SSH_HOST")}, {}, RequireServiceEnv("SSH_PASSWORD"));
  Deploy(id);
  // The Origin's host equals the Host of the request, one of the cases that the origin check
  // accepts.
  auto ws = Open(id, {{"Origin", "http://127.0.0.1:" + std::to_string(server_->port())}});
  ASSERT_TRUE(ws);
  // The run ended before the socket was opened, so these lines come from the existing file, read
  // from its start.
  for (const char* line : {"sealer apply begins", "sealer apply warns", "sealer apply ends"}) {
    EXPECT_EQ(ws->Read(), Msg(line));
  }
  std::ofstream(Work("data/" + std::to_string(id) + ".log"), std::ios::app)
      << "appended \"by hand\" <b>\n";
  EXPECT_EQ(ws->Read(), "{\"message\":\"appended \\\"by hand\\\" \\u003cb\\u003e\"}\n");
  // A failing run produces the same three lines, and they must arrive over the connection that is
  // already open.
  sealer_.SetExitCode(2);
  Deploy(id);
  for (const char* line : {"sealer apply begins", "sealer apply warns", "sealer apply ends"}) {
    EXPECT_EQ(ws->Read(), Msg(line));
  }
  ws->Close();
}

TEST_F(LiveLogTest, RefusalsBeforeTheUpgrade) {
  Start();
  int64_t id = Create("xi", {"10.0.0.1"}, {}, kClusterSecret);
  testing_support::HttpResponse refusal;
  EXPECT_EQ(Open(id, {}, &refusal), nullptr);
  // A missing log is reported in the JSON body under HTTP status 200, while a refused origin below
  // is a real HTTP 403.
  EXPECT_EQ(refusal.status, 200);
  auto j = refusal.Json();
  EXPECT_EQ(j.Find("code")->as_int(), 400);
  EXPECT_EQ(j.GetString("message"), "查询的集群日志不存在");

  // The log now exists, so only the foreign Origin can cause the next refusal.
  std::ofstream(Work("data/" + std::to_string(id) + ".log")) << "x\n";
  EXPECT_EQ(Open(id, {{"Origin", "http://evil.example.com"}}, &refusal), nullptr);
  EXPECT_EQ(refusal.status, 403);
}

// The audit row was written before the WebSocket request and its Origin were looked at.
TEST_F(LiveLogTest, ARequestThatCannotBecomeAWebSocketIsNotAudited) {
  Start();
  int64_t id = Create("rho", {"10.0.0.1"}, {}, kClusterSecret);
  std::ofstream(Work("data/" + std::to_string(id) + ".log")) << "x\n";
  const std::string count =
      "SELECT COUNT(*) FROM system_log WHERE operation = '集群/查看实时部署日志'";
  testing_support::HttpResponse refusal;
  EXPECT_EQ(Open(id, {{"Origin", "http://evil.example.com"}}, &refusal), nullptr);
  EXPECT_EQ(refusal.status, 403);
  // A plain GET without upgrade headers: the origin is no obstacle, and the handshake check
  // answers 400.
  EXPECT_EQ(client_->Get("/v1/cluster/deploylog/" + std::to_string(id)).status, 400);
  EXPECT_EQ(RunSql(server_->database(), count), "0\n");
  auto ws = Open(id);  // a real one is audited
  ASSERT_TRUE(ws);
  // The line is read first, so the rows are counted once the endpoint is already streaming.
  EXPECT_EQ(ws->Read(), Msg("x"));
  EXPECT_EQ(RunSql(server_->database(), count), "1\n");
}

// The browser only pings and closes on this socket; it took 16 MiB messages.
TEST_F(LiveLogTest, AMessageOver4KiBClosesTheSocketWith1009) {
  Start();
  int64_t id = Create("sigma", {"10.0.0.1"}, {}, kClusterSecret);
  const std::string log = Work("data/" + std::to_string(id) + ".log");
  std::ofstream(log) << "one\n";
  auto ws = Open(id);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->Read(), Msg("one"));
  // Exactly 4 KiB, the largest message accepted. The line appended next must still arrive, which
  // shows that the socket stayed open.
  ASSERT_TRUE(ws->SendText(std::string(4096, 'a')));
  std::ofstream(log, std::ios::app) << "two\n";
  EXPECT_EQ(ws->Read(), Msg("two")) << "a message at the limit closed the socket";
  // One byte over the limit: reading ends without a message, and the close code tells why.
  ASSERT_TRUE(ws->SendText(std::string(4097, 'a')));
  EXPECT_EQ(ws->Read(), std::nullopt);
  EXPECT_EQ(ws->close_code(), 1009);
}

TEST_F(LiveLogTest, FollowerAndSocketAreReleasedWhenTheClientGoes) {
  Start();
  int64_t id = Create("omicron", {"10.0.0.1"}, {}, kClusterSecret);
  std::ofstream(Work("data/" + std::to_string(id) + ".log")) << "one\n";
  int pid = ServerPid(server_->port());
  ASSERT_GT(pid, 0);
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  // An ordinary request first, so that the connections it needs are already part of the baseline
  // counted next.
  client_->Get("/v1/cluster/status/" + std::to_string(id));
  int fds = CountEntries(fd_dir), threads = CountEntries(task_dir);
  // Repeated so that anything left behind by one round adds up against the same baseline.
  for (int round = 0; round < 3; ++round) {
    auto ws = Open(id);
    ASSERT_TRUE(ws);
    EXPECT_EQ(ws->Read(), Msg("one"));
    EXPECT_GT(CountEntries(fd_dir), fds);  // socket, inotify, wake-up, file
    ws.reset();                            // the browser goes away without a word
    // Compared with <= because the server may meanwhile drop descriptors or threads that were in
    // the baseline. At the default 30 s ping interval the idle limit is 60 s, so a release within
    // 20 s comes from the closed connection and not from that limit.
    EXPECT_TRUE(WaitFor(
        [&] { return CountEntries(fd_dir) <= fds && CountEntries(task_dir) <= threads; }, 20s))
        << "fds " << CountEntries(fd_dir) << " > " << fds << " or threads "
        << CountEntries(task_dir) << " > " << threads;
  }
}

// ---- what the tool inherits --------------------------------------------------------------

// Established TCP connections of process `pid` to port `port`.
int Established(int pid, int port) {
  // Filters by destination port, so these are connections the process opened to a service, not
  // those of its own clients.
  testing_support::CommandResult r = testing_support::RunCommand(
      {"/usr/bin/ss", "-Htnp", "state", "established", "dport = :" + std::to_string(port)});
  int n = 0;
  // The comma ends the number: without it, pid 12 would also match pid 123.
  const std::string mark = "pid=" + std::to_string(pid) + ",";
  for (size_t at = r.out.find(mark); at != std::string::npos; at = r.out.find(mark, at + 1)) ++n;
  return n;
}

// Issue 9: the deployment tool inherited the server's pooled API-server and database
// connections and the sockets of its clients.
TEST_F(ClusterTest, TheDeploymentToolHoldsOnlyDescriptorsZeroToTwo) {
  // Started before the server, whose configuration needs the path of its kubeconfig.
  testing_support::KubesimProcess kubesim;
  ServerOptions o = Options(sealer_);
  o.conf["kubeconfig_file"] = kubesim.kubeconfig();
  Start(o);
  // Makes the server open a connection to the simulated API server, which it then keeps in its
  // pool.
  auto got = client_->Get("/v1/namespace/name/demo").Json();
  ASSERT_EQ(got.Find("code")->as_int(), 200) << got.Dump();
  int pid = ServerPid(server_->port());
  ASSERT_GT(pid, 0);
  // These two checks give the test its meaning: with no such connection open, the tool could
  // inherit none and the last check would pass regardless.
  ASSERT_GT(Established(pid, kubesim.port()), 0) << "no pooled API-server connection";
  ASSERT_GT(Established(pid, std::stoi(RequireServiceEnv("MYSQL_PORT"))), 0)
      << "no database connection";

  int64_t id = Create("pi", {RequireServiceEnv("SSH_HOST")}, {}, RequireServiceEnv("SSH_PASSWORD"));
  auto st = Deploy(id);
  EXPECT_EQ(st.GetString("stage_status"), "成功") << st.Dump();
  // Standard input, output and error only. The script puts a space after each number and then ends
  // the line; the single line also shows that the tool ran once.
  EXPECT_EQ(sealer_.Fds(), "0 1 2 \n");
}

}  // namespace
