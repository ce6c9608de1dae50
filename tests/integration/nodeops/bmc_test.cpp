// BMC records and power control through the real server against the pyghmi BMC of
// scripts/services.sh (UDP 623 of a loopback address) with the real ipmitool; the state
// the server reads and sets is checked with ipmitool itself.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "envelope.h"
#include "support/server_fixture.h"
#include "support/services.h"
#include "util/process.h"

namespace binnacle_test {
namespace {

using namespace std::chrono_literals;
using testing_support::HttpClient;
using testing_support::RequireServiceEnv;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

// The login user travels in "bmcname"; it is not the name of the node, which the routes carry in
// their path.
std::string BmcBody(const std::string& ip, const std::string& user, const std::string& pw) {
  json::Writer w;
  w.BeginObject();
  w.Field("bmcip", ip);
  w.Field("bmcname", user);
  w.Field("bmcpasswd", pw);
  w.EndObject();
  return w.Take();
}

// The simulator's power state as ipmitool itself reads it.
std::string IpmitoolPower(const std::string& action = "status") {
  // With -E ipmitool takes the password from IPMI_PASSWORD, so it is passed in the environment and
  // stays off the command line.
  util::CaptureResult r = util::RunCapturingOutput(
      {"ipmitool", "-I", "lanplus", "-H", RequireServiceEnv("BMC_HOST"), "-U",
       RequireServiceEnv("BMC_USER"), "-E", "power", action},
      20s, 1 << 16, {"IPMI_PASSWORD=" + RequireServiceEnv("BMC_PASSWORD")});
  return r.output;
}

// Yields an empty string when the file cannot be opened, as happens for a /proc entry whose
// process has just ended.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Command lines (NUL-separated arguments) of every running ipmitool.
std::vector<std::pair<std::string, std::string>> IpmitoolProcesses() {
  std::vector<std::pair<std::string, std::string>> out;
  DIR* d = opendir("/proc");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + e->d_name;
    std::string cmdline = ReadFile(base + "/cmdline");
    // Only the program name, up to the first NUL, may match. In "/usr/bin/ipmitool" followed by
    // its arguments, "/ipmitool" is at 8 and the NUL at 17, so it counts; a shell that merely has
    // that path as an argument has its first NUL earlier and does not. An empty command line gives
    // npos on both sides and is skipped.
    if (cmdline.starts_with("ipmitool") || cmdline.find("/ipmitool") < cmdline.find('\0')) {
      out.emplace_back(base, cmdline);
    }
  }
  closedir(d);
  return out;
}

// One server process serves the whole suite, so records made by one test are still there for the
// next. Each test that stores a record therefore uses a node name of its own, such as bm-1 or
// bm-power. The machine is shared too, which is why SetUp brings it back to "on".
class BmcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(testing_support::MakeTempDir("bmc-test"));
    ServerOptions o;
    o.conf["secret_key_file"] = WriteKeyFile(*dir_, "secret.key", kKeyA);
    server_ = new ServerProcess(o);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  void SetUp() override {
    host_ = RequireServiceEnv("BMC_HOST");
    user_ = RequireServiceEnv("BMC_USER");
    pw_ = RequireServiceEnv("BMC_PASSWORD");
    // Every test starts from a machine that is on.
    if (IpmitoolPower().find("is off") != std::string::npos) IpmitoolPower("on");
    // Reading the state again confirms that a switch-on took effect; if it did not, the test body
    // is not run.
    ASSERT_EQ(IpmitoolPower(), "Chassis Power is on\n");
  }
  std::string Sql(const std::string& sql) {
    return testing_support::RunSql(server_->database(), sql);
  }
  std::string Good() const { return BmcBody(host_, user_, pw_); }

  static ServerProcess* server_;
  static std::string* dir_;
  std::string host_, user_, pw_;
};

ServerProcess* BmcTest::server_ = nullptr;
std::string* BmcTest::dir_ = nullptr;

TEST_F(BmcTest, RecordsAreStoredChangedAndReadWithoutThePassword) {
  HttpClient admin = server_->AdminClient();
  // The highest audit id so far, or 0 for an empty table, lets the query at the end pick out just
  // the rows this test causes.
  std::string audit_before = Sql("SELECT COALESCE(MAX(id), 0) FROM system_log");
  // Drops the newline that ends the query output, so the number can be pasted into the next
  // statement.
  audit_before.pop_back();
  Envelope missing = Parse(admin.Get("/v1/node/bm-1/bmc/info"));
  EXPECT_EQ(missing.code, 400);
  EXPECT_EQ(missing.message, "BMC节点不存在");
  Envelope upd = Parse(admin.Post("/v1/node/bm-1/bmc/update", Good()));
  EXPECT_EQ(upd.message, "BMC节点不存在");

  Envelope created = Parse(admin.Post("/v1/node/bm-1/bmc/config", Good()));
  ASSERT_EQ(created.code, 200) << created.message;
  int64_t id = created.data.as_int();
  EXPECT_GT(id, 0);
  Envelope again = Parse(admin.Post("/v1/node/bm-1/bmc/config", Good()));
  EXPECT_EQ(again.code, 400);
  EXPECT_EQ(again.message, "BMC节点已存在");

  Envelope changed =
      Parse(admin.Post("/v1/node/bm-1/bmc/update", BmcBody("10.3.3.3", "root2", "Changed-Bmc-7")));
  ASSERT_EQ(changed.code, 200) << changed.message;
  EXPECT_EQ(changed.data.as_int(), 1);

  Envelope info = Parse(admin.Get("/v1/node/bm-1/bmc/info"));
  ASSERT_EQ(info.code, 200);
  EXPECT_EQ(info.data.Find("id")->as_int(), id);
  EXPECT_EQ(info.data.GetString("nodename"), "bm-1");
  EXPECT_EQ(info.data.GetString("bmcip"), "10.3.3.3");
  EXPECT_EQ(info.data.GetString("bmcname"), "root2");
  // The field is present but blank: a reader of the record never gets the password back.
  EXPECT_EQ(info.data.GetString("bmcpasswd"), "");

  std::string stored = Sql("SELECT bmcpasswd FROM bmc_info WHERE id = " + std::to_string(id));
  // The column must hold the marked, encrypted form, and the plain text must not appear anywhere
  // in it.
  EXPECT_TRUE(stored.starts_with("enc:v1:")) << stored;
  EXPECT_EQ(stored.find("Changed-Bmc-7"), std::string::npos);
  // Six requests give six rows in order: the failed read, the refused update, the create, the
  // refused second create, the update and the final read. Refused requests are audited as well.
  EXPECT_EQ(Sql("SELECT operation FROM system_log WHERE module = 'BMC' AND id > " + audit_before +
                " ORDER BY id"),
            "BMC/获取BMC信息\nBMC/保存BMC信息\nBMC/保存BMC信息\nBMC/保存BMC信息\nBMC/保存BMC信息\n"
            "BMC/获取BMC信息\n");
}

TEST_F(BmcTest, PowerStatusOffAndOnFollowTheMachine) {
  HttpClient admin = server_->AdminClient();
  ASSERT_EQ(Parse(admin.Post("/v1/node/bm-power/bmc/config", Good())).code, 200);
  for (const char* route : {"/v1/node/any/bmc/status", "/v1/node/any/bmc/state"}) {
    Envelope st = Parse(admin.Post(route, Good()));  // no record needed
    EXPECT_EQ(st.code, 200) << st.message;
    // The state is a number: 0 is on and 1 is off, as the same route shows after the power-off
    // below.
    EXPECT_EQ(st.data.as_int(), 0);
  }
  // Asking for the state the machine is already in is an error, not a silent success.
  Envelope on = Parse(admin.Post("/v1/node/bm-power/bmc/poweron", Good()));
  EXPECT_EQ(on.code, 400);
  EXPECT_EQ(on.message, "已经是power on 状态");

  Envelope off = Parse(admin.Post("/v1/node/bm-power/bmc/poweroff", Good()));
  ASSERT_EQ(off.code, 200) << off.message;
  // A successful power command answers with the new state, 1 here and 0 for the power-on further
  // down; ipmitool then confirms it on the machine itself.
  EXPECT_EQ(off.data.as_int(), 1);
  EXPECT_EQ(IpmitoolPower(), "Chassis Power is off\n");
  EXPECT_EQ(Parse(admin.Post("/v1/node/x/bmc/status", Good())).data.as_int(), 1);
  Envelope off_again = Parse(admin.Post("/v1/node/bm-power/bmc/poweroff", Good()));
  EXPECT_EQ(off_again.message, "已经是power off 状态");

  Envelope on_now = Parse(admin.Post("/v1/node/bm-power/bmc/poweron", Good()));
  ASSERT_EQ(on_now.code, 200) << on_now.message;
  EXPECT_EQ(on_now.data.as_int(), 0);
  EXPECT_EQ(IpmitoolPower(), "Chassis Power is on\n");

  // Unlike the status routes, a power command needs a stored record, even when the body holds
  // working credentials. The check after it shows that the machine was left alone.
  Envelope no_record = Parse(admin.Post("/v1/node/bm-none/bmc/poweroff", Good()));
  EXPECT_EQ(no_record.message, "BMC节点不存在");
  EXPECT_EQ(IpmitoolPower(), "Chassis Power is on\n");
}

TEST_F(BmcTest, FailuresAnswerTheirTexts) {
  HttpClient admin = server_->AdminClient();
  // With a record in place, the power-off case below cannot fail merely because the node is
  // unknown.
  ASSERT_EQ(Parse(admin.Post("/v1/node/bm-fail/bmc/config", Good())).code, 200);
  struct Case {
    std::string route, body, message;
  };
  // "bmc.example" is no IP address at all, while "::1" is one but not IPv4, so the two get
  // different texts. The last case reuses a node that already has a record, yet expects the
  // password rule's text: validation comes before the duplicate check.
  const std::vector<Case> cases = {
      {"/v1/node/bm-fail/bmc/status", BmcBody(host_, user_, "Wrong-Pw-123"),
       "无法连接该节点，请检查配置"},
      {"/v1/node/bm-fail/bmc/poweroff", BmcBody(host_, user_, "Wrong-Pw-123"),
       "无法连接该节点，请检查配置"},
      {"/v1/node/bm-fail/bmc/status", BmcBody("bmc.example", user_, pw_), "请输入正确的IP地址"},
      {"/v1/node/bm-fail/bmc/status", BmcBody("::1", user_, pw_),
       "Key: 'BMCConInfo.BMCIP' Error:Field validation for 'BMCIP' failed on the 'ipv4' tag"},
      {"/v1/node/bm-fail/bmc/config", BmcBody(host_, user_, "1234567"),
       "Key: 'BMCConInfo.BMCPasswd' Error:Field validation for 'BMCPasswd' failed on the 'min' "
       "tag"},
  };
  for (const Case& c : cases) {
    Envelope e = Parse(admin.Post(c.route, c.body));
    EXPECT_EQ(e.code, 400) << c.route << " " << c.body;
    EXPECT_EQ(e.message, c.message) << c.route << " " << c.body;
    EXPECT_TRUE(e.data.is_null());
  }
  EXPECT_EQ(IpmitoolPower(), "Chassis Power is on\n");  // the wrong password changed nothing
  // Neither the real password nor the wrong one may reach the server log, even though some of
  // these requests failed.
  std::string log = server_->ReadLog();
  EXPECT_EQ(log.find(pw_), std::string::npos);
  EXPECT_EQ(log.find("Wrong-Pw-123"), std::string::npos);
}

// An address where no BMC answers: ipmitool would retry for 20 s; the server stops it after
// 5. Meanwhile the test reads every ipmitool's command line: the password is not there, it
// is in the environment, which only the process's owner can read.
TEST_F(BmcTest, UnreachableBmcAndNoPasswordInTheProcessList) {
  HttpClient admin = server_->AdminClient();
  const std::string secret = "Unseen-Pw-5150";
  // Replaces the last part of the BMC's address, so a host a.b.c.7 gives a.b.c.254.
  std::string dead = host_.substr(0, host_.rfind('.')) + ".254";
  // Atomic because the request thread sets it while this thread polls it; the envelope itself is
  // read only after the join.
  std::atomic<bool> done{false};
  Envelope e;
  std::thread request([&] {
    e = Parse(admin.Post("/v1/node/bm-dead/bmc/status", BmcBody(dead, user_, secret)));
    done = true;
  });
  std::vector<std::pair<std::string, std::string>> seen;
  // Polling stops at the first ipmitool aimed at the dead address, or once the request is over,
  // since no process would turn up after that.
  ASSERT_TRUE(WaitFor([&] {
    for (auto& p : IpmitoolProcesses()) {
      if (p.second.find(dead) != std::string::npos) seen.push_back(p);
    }
    return !seen.empty() || done;
  }));
  ASSERT_FALSE(seen.empty()) << "ipmitool never seen running";
  const auto& [proc, cmdline] = seen.front();
  EXPECT_EQ(cmdline.find(secret), std::string::npos);
  // The length is given because the literal contains NULs: 2 + 1 + 5 + 1 + 6 = 15. Without it the
  // string would end after "-E".
  EXPECT_NE(cmdline.find(std::string("-E\0power\0status", 15)), std::string::npos);
  std::string environ = ReadFile(proc + "/environ");
  if (!environ.empty()) {  // the process may have ended in between
    EXPECT_NE(environ.find("IPMI_PASSWORD=" + secret), std::string::npos);
  }
  struct stat st {};
  if (stat((proc + "/environ").c_str(), &st) == 0) {
    // No permission bit for group or others may be set: 0400 & 0077 is 0, while 0444 & 0077 is
    // not.
    EXPECT_EQ(st.st_mode & 0077, 0u);
  }
  request.join();
  EXPECT_EQ(e.code, 400);
  EXPECT_EQ(e.message, "无法连接该节点，请检查配置");
  EXPECT_EQ(server_->ReadLog().find(secret), std::string::npos);
}

// A stand-in ipmitool first on the server's PATH prints, for each action, what a file of
// that name holds: empty output and power texts that do not fit the action.
TEST(BmcStandInTest, EmptyOutputAndUnexpectedPowerTexts) {
  std::string dir = testing_support::MakeTempDir("ipmitool-standin");
  {
    std::ofstream f(dir + "/ipmitool");
    // The loop leaves the last argument in $last, so a call ending in "power status" prints the
    // file out-status. The address and credentials are ignored, and no BMC is contacted.
    f << "#!/bin/sh\nfor a; do last=$a; done\ncat \"" << dir << "/out-$last\"\n";
  }
  chmod((dir + "/ipmitool").c_str(), 0755);
  auto set = [&](const std::string& action, const std::string& text) {
    std::ofstream(dir + "/out-" + action) << text;
  };
  ServerOptions o;
  // Placed before the inherited PATH so that this script is found ahead of a real ipmitool, while
  // the script can still find cat.
  o.env["PATH"] = dir + ":" + std::string(getenv("PATH"));
  ServerProcess server(o);
  HttpClient admin = server.AdminClient();
  std::string body = BmcBody("10.4.4.4", "admin", "Standin-Pw-1");
  ASSERT_EQ(Parse(admin.Post("/v1/node/s1/bmc/config", body)).code, 200);
  struct Case {
    std::string status, action_out, route, message;
  };
  // The server reads the status before it acts, so a power-on case must first report "off" to get
  // as far as the command's own output, and a power-off case "on". With both outputs empty,
  // power-on already fails at the status.
  const std::vector<Case> cases = {
      {"", "", "/v1/node/s1/bmc/status", "cmd return failed"},
      {"", "", "/v1/node/s1/bmc/poweron", "cmd return failed"},
      {"Chassis Power is off\n", "", "/v1/node/s1/bmc/poweron", "cmd return failed"},
      // The "on" command answered with another power text: not a success.
      {"Chassis Power is off\n", "Chassis Power Control: Down/Off\n", "/v1/node/s1/bmc/poweron",
       "未知错误请重试"},
      {"Chassis Power is on\n", "Chassis Power is on\n", "/v1/node/s1/bmc/poweroff",
       "未知错误请重试"},
      {"Chassis Power Control: Cycle\n", "", "/v1/node/s1/bmc/status", "未知错误请重试"},
      // A status that is a power text but no state: -1, answered as the state.
      {"Chassis Power Control: Up/On\n", "", "/v1/node/s1/bmc/status", ""},
  };
  // All three output files are rewritten for each case, so nothing is left over from the one
  // before.
  for (const Case& c : cases) {
    set("status", c.status);
    set("on", c.action_out);
    set("off", c.action_out);
    Envelope e = Parse(admin.Post(c.route, body));
    if (c.message.empty()) {
      EXPECT_EQ(e.code, 200) << e.message;
      EXPECT_EQ(e.data.as_int(), -1);
    } else {
      EXPECT_EQ(e.code, 400) << c.route << " " << c.status;
      EXPECT_EQ(e.message, c.message) << c.route << " " << c.status;
    }
  }
}

}  // namespace
}  // namespace binnacle_test
