// Console user password hashes through the real server: new rows hold Argon2id, rows of the
// older MD5 form still log in and are rewritten; checked with the mariadb client.
#include <gtest/gtest.h>

#include <string>

#include "integration/nodeops/envelope.h"
#include "support/server_fixture.h"
#include "support/services.h"
#include "util/md5.h"

namespace binnacle_test {
namespace {

using testing_support::HttpClient;
using testing_support::ServerProcess;

// Exercises login, user creation and password change over HTTP, then reads the password column
// back through SQL to see which hash form the server stored. One server and its database serve the
// whole suite, so rows outlive the test that wrote them and each test works on usernames of its
// own. Older rows are planted directly with SQL, since the server itself is expected to write only
// Argon2id.
std::string LoginBody(const std::string& user, const std::string& pw) {
  json::Writer w;
  w.BeginObject();
  w.Field("username", user);
  w.Field("password", pw);
  w.EndObject();
  return w.Take();
}

class UserPasswordsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() { delete server_; }
  // Drops the one newline that ends the client's output, so a single value can be compared
  // directly, as in "0". Statements are built by joining strings without escaping, so names and
  // passwords passed to the helpers must not contain a single quote.
  std::string Sql(const std::string& sql) {
    std::string out = testing_support::RunSql(server_->database(), sql);
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string StoredHash(const std::string& user) {
    return Sql("SELECT password FROM user WHERE username = '" + user + "'");
  }
  // The older form is the MD5 hex of the password followed directly by a fixed suffix: Legacy1pw
  // is stored as the MD5 of Legacy1pwplumtree. The tests rebuild the same string with
  // util::Md5Hex, so the two must stay in step.
  void InsertMd5User(const std::string& user, const std::string& pw) {
    Sql("INSERT INTO user (created_at, updated_at, username, password, gender, mobile, email, "
        "description, status) VALUES (NOW(), NOW(), '" +
        user + "', MD5('" + pw + "plumtree'), 0, '', 'x@example.com', '', 1)");
  }
  Envelope Login(HttpClient& c, const std::string& user, const std::string& pw) {
    return Parse(c.Post("/v1/user/login", LoginBody(user, pw)));
  }
  static ServerProcess* server_;
};

ServerProcess* UserPasswordsTest::server_ = nullptr;

// The head names the algorithm, version 19 and the costs: 8192 KiB of memory, two passes, one
// lane. Salt and hash come after it and differ from row to row, so tests compare only this part. A
// change of the server's costs must be made here too.
const char* kArgon2Head = "$argon2id$v=19$m=8192,t=2,p=1$";

TEST_F(UserPasswordsTest, TheFirstUserAndNewUsersGetArgon2id) {
  EXPECT_TRUE(StoredHash("admin").starts_with(kArgon2Head)) << StoredHash("admin");
  HttpClient admin = server_->AdminClient();
  Envelope e = Parse(admin.Post(
      "/v1/user", R"({"username":"fresh1","password":"Passw0rd1","passwordRepeat":"Passw0rd1",)"
                  R"("email":"f@example.com"})"));
  ASSERT_EQ(e.code, 200) << e.message;
  std::string stored = StoredHash("fresh1");
  EXPECT_TRUE(stored.starts_with(kArgon2Head)) << stored;
  // The comparison yields 1 or 0 as text. A missing row would print nothing and so fail as well.
  EXPECT_EQ(Sql("SELECT password = MD5('Passw0rd1plumtree') FROM user WHERE username = 'fresh1'"),
            "0");
  // Looks for the digest anywhere in the value, which the SQL comparison of the whole column would
  // miss.
  EXPECT_EQ(stored.find(util::Md5Hex("Passw0rd1plumtree")), std::string::npos);
  HttpClient c = server_->Client();
  EXPECT_EQ(Login(c, "fresh1", "Passw0rd1").code, 200);
  EXPECT_EQ(Login(c, "fresh1", "Passw0rd2").message, "密码不正确！");
  EXPECT_EQ(StoredHash("fresh1"), stored);  // a login does not rehash a current row
}

TEST_F(UserPasswordsTest, AnMd5RowLogsInAndIsRewritten) {
  InsertMd5User("legacy1", "Legacy1pw");
  HttpClient c = server_->Client();
  Envelope wrong = Login(c, "legacy1", "Legacy2pw");
  EXPECT_EQ(wrong.code, 400);
  EXPECT_EQ(wrong.message, "密码不正确！");
  EXPECT_EQ(StoredHash("legacy1"),
            util::Md5Hex("Legacy1pwplumtree"));  // a failure rewrites nothing

  Envelope ok = Login(c, "legacy1", "Legacy1pw");
  ASSERT_EQ(ok.code, 200) << ok.message;
  std::string stored = StoredHash("legacy1");
  EXPECT_TRUE(stored.starts_with(kArgon2Head)) << stored;
  // A new client carries no session from the first login, so this one has to be verified against
  // the rewritten hash.
  HttpClient again = server_->Client();
  EXPECT_EQ(Login(again, "legacy1", "Legacy1pw").code, 200);
  EXPECT_EQ(Login(again, "legacy1", "Legacy2pw").message, "密码不正确！");
  EXPECT_EQ(server_->ReadLog().find("Legacy1pw"), std::string::npos);
}

TEST_F(UserPasswordsTest, ChangingThePasswordChecksEitherFormAndStoresArgon2id) {
  InsertMd5User("changer1", "Change1pw");
  HttpClient c = server_->Client();
  // This gives the client the session that the password change relies on, as its request names no
  // user. It also rewrites the row to Argon2id, which is why the MD5 form has to be put back
  // before going on.
  ASSERT_EQ(Login(c, "changer1", "Change1pw").code, 200);
  // Back to the MD5 form, as a row written before would be.
  Sql("UPDATE user SET password = MD5('Change1pwplumtree') WHERE username = 'changer1'");
  // The wrong old password is tried while the row is in MD5 form. The next request succeeds with
  // Change1pw, which shows that the refusal left the password as it was.
  Envelope wrong = Parse(c.Put("/v1/user/changepassword",
                               R"({"old_password":"Nope1234","new_password":"Change2pw",)"
                               R"("new_password_repeat":"Change2pw"})"));
  EXPECT_EQ(wrong.message, "旧密码输入错误！");
  Envelope changed = Parse(c.Put("/v1/user/changepassword",
                                 R"({"old_password":"Change1pw","new_password":"Change2pw",)"
                                 R"("new_password_repeat":"Change2pw"})"));
  ASSERT_EQ(changed.code, 200) << changed.message;
  EXPECT_TRUE(StoredHash("changer1").starts_with(kArgon2Head));
  // And from the Argon2id form on.
  changed = Parse(c.Put("/v1/user/changepassword",
                        R"({"old_password":"Change2pw","new_password":"Change3pw",)"
                        R"("new_password_repeat":"Change3pw"})"));
  ASSERT_EQ(changed.code, 200) << changed.message;
  // After two changes only the last password may work: Change2pw, valid one step earlier, is
  // refused.
  HttpClient other = server_->Client();
  EXPECT_EQ(Login(other, "changer1", "Change2pw").message, "密码不正确！");
  EXPECT_EQ(Login(other, "changer1", "Change3pw").code, 200);
}

TEST_F(UserPasswordsTest, AnLdapUserWithoutPasswordNeverLogsIn) {
  Sql("INSERT INTO user (created_at, updated_at, username, password, gender, mobile, email, "
      "description, status) VALUES (NOW(), NOW(), 'ldapu1', '', 0, '', '', '', 1)");
  HttpClient c = server_->Client();
  EXPECT_EQ(Login(c, "ldapu1", "Anything1").message, "密码不正确！");
}

}  // namespace
}  // namespace binnacle_test
