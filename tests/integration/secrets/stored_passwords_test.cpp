// Stored passwords encrypted at rest, through the real server: a cluster's SSH password is
// kept encrypted (read back with the mariadb client), decrypted only for the host check and
// the deployment tool's cluster file; plain rows of before keep working; a wrong key is a
// clear error; a key rotation re-encrypts at start-up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "integration/nodeops/envelope.h"
#include "support/server_fixture.h"
#include "support/services.h"
#include "util/secret_box.h"

namespace binnacle_test {
namespace {

using testing_support::HttpClient;
using testing_support::RequireServiceEnv;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class StoredPasswordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::MakeTempDir("stored-passwords");
    work_ = dir_ + "/work";
    std::filesystem::create_directories(work_ + "/data");
    bin_ = dir_ + "/bin";
    std::filesystem::create_directories(bin_);
    std::ofstream(bin_ + "/sealer") << "#!/bin/sh\nexit 0\n";
    chmod((bin_ + "/sealer").c_str(), 0755);
    key_a_ = WriteKeyFile(dir_, "a.key", kKeyA);
    key_b_ = WriteKeyFile(dir_, "b.key", kKeyB);
    password_ = RequireServiceEnv("SSH_PASSWORD");  // the hosts accept it: checks can pass
  }

  // A server on the shared database (the first one creates it).
  std::unique_ptr<ServerProcess> Start(std::map<std::string, std::string> conf) {
    ServerOptions o;
    o.workdir = work_;
    o.env["PATH"] = bin_ + ":" + std::getenv("PATH");
    o.conf = std::move(conf);
    o.conf["known_hosts_file"] = RequireServiceEnv("SSH_KNOWN_HOSTS");
    if (!database_.empty()) o.conf["mysqldbname"] = database_;
    auto s = std::make_unique<ServerProcess>(o);
    if (database_.empty()) {
      database_ = s->database();
      first_ = std::move(s);  // owns (and finally drops) the database
      return nullptr;
    }
    return s;
  }
  std::string Sql(const std::string& sql) {
    std::string out = testing_support::RunSql(database_, sql);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  int64_t Create(ServerProcess& s, const std::string& name, const std::string& passwd,
                 Envelope* answer = nullptr) {
    json::Value b = json::Value::MakeObject();
    b.Set("cluster_name", name);
    b.Set("version", "kubernetes:v1.22.15");
    b.Set("user", RequireServiceEnv("SSH_USER"));
    b.Set("passwd", passwd);
    json::Value m = json::Value::MakeArray();
    m.Push(RequireServiceEnv("SSH_HOST"));
    b.Set("masterip", m);
    HttpClient admin = s.AdminClient();
    Envelope e = Parse(admin.Post("/v1/cluster/create", b.Dump()));
    if (answer) *answer = e;
    return e.code == 200 ? e.data.Find("clusterid")->as_int() : -1;
  }
  // Deploys and waits for the end; returns "stage/status/error/error_info".
  std::string Deploy(ServerProcess& s, int64_t id) {
    std::string ids = std::to_string(id);
    Sql("UPDATE cluster SET stage = '', error = '', error_info = '' WHERE id = " + ids);
    HttpClient admin = s.AdminClient();
    EXPECT_EQ(Parse(admin.Post("/v1/cluster/deploy/" + ids, "")).code, 200);
    std::string row;
    EXPECT_TRUE(WaitFor([&] {
      row =
          Sql("SELECT CONCAT_WS('/', stage, status_status, error, error_info) FROM cluster "
              "WHERE id = " +
              ids);
      return row.starts_with("部署结束/");
    })) << row;
    return row;
  }
  std::string ClusterFile(int64_t id) {
    return Slurp(work_ + "/data/" + std::to_string(id) + ".yaml");
  }

  std::string dir_, work_, bin_, key_a_, key_b_, password_, database_;
  std::unique_ptr<ServerProcess> first_;
};

TEST_F(StoredPasswordsTest, EncryptedPlainWrongKeyAndRotation) {
  Start({{"secret_key_file", key_a_}});
  ServerProcess& a = *first_;

  // Stored encrypted; what the mariadb client reads holds no password.
  int64_t enc = Create(a, "encrypted1", password_);
  ASSERT_GT(enc, 0);
  std::string stored = Sql("SELECT passwd FROM cluster WHERE id = " + std::to_string(enc));
  std::string id_a = util::SecretKey::FromHex(kKeyA, "test").id;
  EXPECT_TRUE(stored.starts_with("enc:v1:" + id_a + ":")) << stored;
  EXPECT_EQ(stored.find(password_), std::string::npos);
  // Decrypted where used: the host check logs in with it, the cluster file carries it.
  EXPECT_EQ(Deploy(a, enc), "部署结束/成功//");
  EXPECT_NE(ClusterFile(enc).find("passwd: " + password_), std::string::npos) << ClusterFile(enc);

  // A row written before encryption existed is used as it is.
  Sql("INSERT INTO cluster (cluster_name, k8s_version, created_at, updated_at, user, passwd, "
      "master_ip, worker_ip, master_num, worker_num, stage, status_status) VALUES ('plain1', "
      "'kubernetes:v1.22.15', NOW(), NOW(), '" +
      RequireServiceEnv("SSH_USER") + "', '" + password_ + "', '" + RequireServiceEnv("SSH_HOST") +
      "', '', 1, 0, '等待部署', '未开始')");
  int64_t plain = std::stoll(Sql("SELECT id FROM cluster WHERE cluster_name = 'plain1'"));
  EXPECT_EQ(Deploy(a, plain), "部署结束/成功//");
  EXPECT_NE(ClusterFile(plain).find("passwd: " + password_), std::string::npos);

  // Longer than the encrypted form fits in the column: refused with a clear message.
  Envelope too_long;
  EXPECT_EQ(Create(a, "toolong1", std::string(150, 'x'), &too_long), -1);
  EXPECT_EQ(too_long.message, "密码过长：加密保存时最多149个字节");
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM cluster WHERE cluster_name = 'toolong1'"), "0");
  std::string log_a = a.ReadLog();
  a.Stop();

  // Another key: a clear error, no garbage given to ssh or written to the file.
  {
    auto b = Start({{"secret_key_file", key_b_}});
    std::remove((work_ + "/data/" + std::to_string(enc) + ".yaml").c_str());
    std::string row = Deploy(*b, enc);
    EXPECT_TRUE(row.starts_with("部署结束/失败/stored password was encrypted with key " + id_a))
        << row;
    EXPECT_NE(row.find("wrong secret key file"), std::string::npos) << row;
    EXPECT_TRUE(row.ends_with("/Master节点虚拟机连接失败")) << row;
    EXPECT_EQ(Slurp(work_ + "/data/" + std::to_string(enc) + ".yaml"), "");
    log_a += b->ReadLog();
  }

  // Rotation: the new key with the old one as previous; start-up re-encrypts.
  {
    auto c = Start({{"secret_key_file", key_b_}, {"previous_secret_key_file", key_a_}});
    std::string id_b = util::SecretKey::FromHex(kKeyB, "test").id;
    std::string now = Sql("SELECT passwd FROM cluster WHERE id = " + std::to_string(enc));
    EXPECT_TRUE(now.starts_with("enc:v1:" + id_b + ":")) << now;
    EXPECT_EQ(Sql("SELECT passwd FROM cluster WHERE id = " + std::to_string(plain)), password_)
        << "plain rows are encrypted when next written, not at start";
    log_a += c->ReadLog();
  }
  {
    auto d = Start({{"secret_key_file", key_b_}});  // the old key is no longer needed
    EXPECT_EQ(Deploy(*d, enc), "部署结束/成功//");
    EXPECT_NE(ClusterFile(enc).find("passwd: " + password_), std::string::npos);
    log_a += d->ReadLog();
  }
  EXPECT_EQ(log_a.find(password_), std::string::npos) << "a password in a server log";
}

TEST(SecretKeyStartup, AnUnusableKeyFileStopsStartUpAndNoKeyWarnsOnce) {
  std::string dir = testing_support::MakeTempDir("secret-key-startup");
  std::ofstream(dir + "/bad.key") << "not a key\n";
  ServerOptions bad;
  bad.conf["secret_key_file"] = dir + "/bad.key";
  bad.expect_start = false;
  ServerProcess refused(bad);
  EXPECT_NE(refused.WaitExit(), 0);
  EXPECT_NE(refused.ReadLog().find("secret key file " + dir + "/bad.key"), std::string::npos)
      << refused.ReadLog();

  ServerProcess plain{ServerOptions{}};
  std::string log = plain.ReadLog();
  const std::string warning = "secret_key_file is not set";
  size_t at = log.find(warning);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(warning, at + 1), std::string::npos);
}

}  // namespace
}  // namespace binnacle_test
