// Node login records through the real server (real MariaDB), with a secret key configured:
// create, read and change, the validator's answers, passwords never answered nor stored
// in clear.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "envelope.h"
#include "support/server_fixture.h"
#include "support/services.h"

namespace binnacle_test {
namespace {

using testing_support::HttpClient;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

// Runs one server process for the whole suite and drives its node endpoints over HTTP, then checks
// the answers against the rows in the server's own database. Login builds the request bodies,
// Parse unwraps the envelope that comes back, and Sql reads the tables directly, so a wrong answer
// and a wrong row show up separately. Server and database are shared, so each test keeps to host
// names of its own; reusing one would upset another test's row counts.
constexpr const char* kNodePw = "Nd-Secret-4711";

class NodeRecordsTest : public ::testing::Test {
 protected:
  // The key file is written before the server is constructed, because the options already carry
  // its path at that point.
  static void SetUpTestSuite() {
    dir_ = new std::string(testing_support::MakeTempDir("node-records"));
    ServerOptions o;
    o.conf["secret_key_file"] = WriteKeyFile(*dir_, "secret.key", kKeyA);
    server_ = new ServerProcess(o);
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
  }
  // Returns the client's raw text: columns separated by tabs and each row ended by a newline.
  // Expected values therefore end in "\n", and a result must lose that newline before it goes into
  // another statement.
  std::string Sql(const std::string& sql) {
    return testing_support::RunSql(server_->database(), sql);
  }
  // Goes through the JSON writer, so quotes or backslashes in a value cannot break the body. No
  // port is sent, which leaves that field to the server.
  static std::string Login(const std::string& user, const std::string& pw,
                           const std::string& ip = "10.1.1.1") {
    json::Writer w;
    w.BeginObject();
    w.Field("user", user);
    w.Field("password", pw);
    w.Field("ip", ip);
    w.EndObject();
    return w.Take();
  }

  static ServerProcess* server_;
  static std::string* dir_;
};

ServerProcess* NodeRecordsTest::server_ = nullptr;
std::string* NodeRecordsTest::dir_ = nullptr;

TEST_F(NodeRecordsTest, RefusedBodiesAnswerTheParserOrValidatorText) {
  HttpClient admin = server_->AdminClient();
  // The quote opened here is closed by each case after the field name, giving for example Key:
  // 'NodeInfo.User' Error:...
  const std::string key = "Key: 'NodeInfo.";
  struct Case {
    std::string body;
    std::string message;
  };
  // The first body has 13 letters against a limit of 12, "ops-1" fails on its hyphen, and 21
  // characters exceed the password limit of 20. With both fields absent the two errors come back
  // together, user first, joined by a newline. The last two bodies fail while being parsed, so
  // their text has no validator prefix.
  const std::vector<Case> cases = {
      {Login("abcdefghijklm", "pw"),
       key + "User' Error:Field validation for 'User' failed on the 'max' tag"},
      {Login("ops-1", "pw"),
       key + "User' Error:Field validation for 'User' failed on the 'alphanum' tag"},
      {Login("", "pw"),
       key + "User' Error:Field validation for 'User' failed on the 'required' tag"},
      {Login("ops1", std::string(21, 'p')),
       key + "Password' Error:Field validation for 'Password' failed on the 'max' tag"},
      {R"({"ip":"10.0.0.1"})",
       key + "User' Error:Field validation for 'User' failed on the 'required' tag\n" + key +
           "Password' Error:Field validation for 'Password' failed on the 'required' tag"},
      {R"({"user":7,"password":"pw"})",
       "json: cannot unmarshal number into Go struct field NodeInfo.user of type string"},
      {"{\"user\":", "unexpected end of JSON input"},
  };
  // Both methods must give the same text. No record exists for this host, so a PATCH answering
  // with the validator's message also shows that the body is checked before the record is looked
  // up.
  for (const auto& [method, target] :
       {std::pair{"POST", "/v1/node/refused/post"}, std::pair{"PATCH", "/v1/node/refused/patch"}}) {
    for (const Case& c : cases) {
      Envelope e = Parse(admin.Do(method, target, c.body));
      EXPECT_EQ(e.code, 400) << method << " " << c.body;
      EXPECT_EQ(e.message, c.message) << method << " " << c.body;
      EXPECT_TRUE(e.data.is_null());
    }
  }
  // A 12-character user and a 20-character password are the longest accepted.
  EXPECT_EQ(
      Parse(admin.Post("/v1/node/edge/post", Login("abcdefghijkl", std::string(20, 'p')))).code,
      200);
  // Both targets use this host name, so one count covers all 14 requests.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM node WHERE hostname = 'refused'"), "0\n");
}

TEST_F(NodeRecordsTest, CreateReadAndChangeWithoutShowingThePassword) {
  HttpClient admin = server_->AdminClient();
  // The audit table is shared with the other tests, so the highest id is noted first and only
  // later records are compared. COALESCE turns the NULL of an empty table into 0.
  std::string audit_before = Sql("SELECT COALESCE(MAX(id), 0) FROM system_log");
  audit_before.pop_back();
  Envelope created = Parse(admin.Post("/v1/node/worker-1/post", Login("ops1", kNodePw)));
  // Stops here on failure, since the lines below dereference the id found in the data, which a
  // refused request leaves null.
  ASSERT_EQ(created.code, 200) << created.message;
  EXPECT_EQ(created.message, "ok");
  int64_t id = created.data.Find("id")->as_int();
  EXPECT_GT(id, 0);
  EXPECT_EQ(created.data.GetString("hostname"), "worker-1");
  EXPECT_EQ(created.data.GetString("ip"), "10.1.1.1");
  EXPECT_EQ(created.data.GetString("user"), "ops1");
  EXPECT_EQ(created.data.GetString("password"), "");
  // The request named no port, so 22 was filled in by the server.
  EXPECT_EQ(created.data.Find("port")->as_int(), 22);
  EXPECT_EQ(created.data.GetString("rpmostreeversion"), "");

  Envelope read = Parse(admin.Get("/v1/node/worker-1/get"));
  ASSERT_EQ(read.code, 200);
  EXPECT_EQ(read.data.Find("id")->as_int(), id);
  EXPECT_EQ(read.data.GetString("password"), "");
  EXPECT_EQ(read.data.GetString("user"), "ops1");

  // A change replaces user and password; the body's ip is not used.
  Envelope patched =
      Parse(admin.Do("PATCH", "/v1/node/worker-1/patch", Login("ops2", "Other-Pw-9", "10.9.9.9")));
  ASSERT_EQ(patched.code, 200) << patched.message;
  EXPECT_EQ(patched.data.Find("id")->as_int(), id);
  EXPECT_EQ(patched.data.GetString("user"), "ops2");
  EXPECT_EQ(patched.data.GetString("ip"), "10.1.1.1");
  EXPECT_EQ(patched.data.GetString("password"), "");
  EXPECT_EQ(Sql("SELECT user, ip, port FROM node WHERE id = " + std::to_string(id)),
            "ops2\t10.1.1.1\t22\n");

  // What the mariadb client reads is the encrypted form, not the password.
  std::string stored = Sql("SELECT password FROM node WHERE id = " + std::to_string(id));
  EXPECT_TRUE(stored.starts_with("enc:v1:")) << stored;
  EXPECT_EQ(stored.find("Other-Pw-9"), std::string::npos);

  // One audit record per write; the read writes none.
  EXPECT_EQ(
      Sql("SELECT module, operation FROM system_log WHERE id > " + audit_before + " ORDER BY id"),
      "集群\t节点/配置节点登录信息\n集群\t节点/更新节点登录信息\n");
  std::string log = server_->ReadLog();
  EXPECT_EQ(log.find(kNodePw), std::string::npos);
  EXPECT_EQ(log.find("Other-Pw-9"), std::string::npos);
}

// A POST inserts without looking for an existing host name, and a later read picks the older row.
TEST_F(NodeRecordsTest, PostingTwiceStoresTwoRowsAndReadsTheFirst) {
  HttpClient admin = server_->AdminClient();
  int64_t first =
      Parse(admin.Post("/v1/node/twice/post", Login("one", "pw1"))).data.Find("id")->as_int();
  // The envelope code is not examined here; the count of 2 below proves the insert.
  Parse(admin.Post("/v1/node/twice/post", Login("two", "pw2")));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM node WHERE hostname = 'twice'"), "2\n");
  Envelope read = Parse(admin.Get("/v1/node/twice/get"));
  EXPECT_EQ(read.data.Find("id")->as_int(), first);
}

TEST_F(NodeRecordsTest, MissingRecords) {
  HttpClient admin = server_->AdminClient();
  Envelope read = Parse(admin.Get("/v1/node/nobody/get"));
  EXPECT_EQ(read.code, 400);
  EXPECT_EQ(read.message, "节点信息不存在");
  // A change for a host name without a record used to answer success with
  // identifier 0 while storing nothing.
  Envelope patched = Parse(admin.Do("PATCH", "/v1/node/nobody/patch", Login("ops1", "pw")));
  // The body passes validation, so this 400 comes from the lookup.
  EXPECT_EQ(patched.code, 400);
  EXPECT_EQ(patched.message, "节点信息不存在");
  EXPECT_TRUE(patched.data.is_null());
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM node WHERE hostname = 'nobody'"), "0\n");
}

TEST_F(NodeRecordsTest, APlainRowOfBeforeIsEncryptedWhenNextWritten) {
  // Inserted past the server, so the password is stored as plain text, as no request could do with
  // a key configured.
  Sql("INSERT INTO node (created_at, updated_at, hostname, ip, user, password, port) VALUES "
      "(NOW(), NOW(), 'legacy', '10.2.2.2', 'old', 'Legacy-Plain-1', 22)");
  HttpClient admin = server_->AdminClient();
  Envelope read = Parse(admin.Get("/v1/node/legacy/get"));  // still readable
  ASSERT_EQ(read.code, 200);
  EXPECT_EQ(read.data.GetString("user"), "old");
  EXPECT_EQ(read.data.GetString("password"), "");
  ASSERT_EQ(Parse(admin.Do("PATCH", "/v1/node/legacy/patch", Login("new1", "Legacy-New-2"))).code,
            200);
  std::string stored = Sql("SELECT password FROM node WHERE hostname = 'legacy'");
  EXPECT_TRUE(stored.starts_with("enc:v1:")) << stored;
  // "Legacy" is common to the old and the new password, so one search rules out both.
  EXPECT_EQ(stored.find("Legacy"), std::string::npos);
}

}  // namespace
}  // namespace binnacle_test
