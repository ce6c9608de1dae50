// User accounts and the audit log over HTTP, against the real server and MariaDB. One
// server per suite; each test makes its own users.
#include <gtest/gtest.h>

#include <atomic>

#include "json/writer.h"
#include "models/user.h"
#include "support/server_fixture.h"
#include "support/services.h"
#include "util/md5.h"
#include "util/text.h"

namespace binnacle_test {
namespace {

using testing_support::HttpClient;
using testing_support::ServerProcess;

// Drives a running server through HTTP clients and checks it from two sides: the JSON answer,
// which Parse unpacks into an Envelope, and the stored rows, read directly with SQL. Server and
// database are shared by the suite, so rows outlive the test that made them; UniqueName keeps
// tests apart, and list checks look for their own rows. A typical test creates an account as the
// admin, logs in as that account with a second client, and runs a table of requests. Refusals
// arrive as a code inside the envelope while the HTTP status stays 200.
struct Envelope {
  int64_t code = 0;
  json::Value data;
  std::string message;
};

// A refused request must still come with HTTP status 200, because the outcome is carried by the
// code member. The body has to hold both code and data, since the pointers from Find are
// dereferenced directly. The check is an EXPECT because gtest's ASSERT macros need a function that
// returns void.
Envelope Parse(const testing_support::HttpResponse& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  json::Value v = json::Parse(r.body);
  Envelope e;
  e.code = v.Find("code")->as_int();
  e.data = *v.Find("data");
  e.message = v.GetString("message");
  return e;
}

// Writes each value as a JSON string, so sex goes out as "1" and not as 1. Tests that need a
// number or a malformed body spell out the raw text instead.
std::string Body(std::initializer_list<std::pair<const char*, std::string>> fields) {
  json::Writer w;
  w.BeginObject();
  for (const auto& [k, v] : fields) w.Field(k, v);
  w.EndObject();
  return w.Take();
}

// One counter serves all prefixes, so the names differ even between tests: "taken0" may be
// followed by "newu1". The digit also lifts two-letter prefixes such as "on" to the three
// characters that account creation demands.
std::string UniqueName(const std::string& prefix) {
  static std::atomic<int> n{0};
  return prefix + std::to_string(n++);
}

// Holds the server for the whole suite and the helpers that create accounts, log in and query the
// database. Clients are made per test, so cookies do not pass from one test to the next.
class UsersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    // Resetting the pointer after the delete keeps a stale address from surviving the suite.
    delete server_;
    server_ = nullptr;
  }

  // Bypasses the API to inspect or prepare rows. As the expectations below show, the result is
  // text with a tab between columns and a newline after each row, so a row of 1, 0 and 1 reads
  // "1\t0\t1\n".
  std::string Sql(const std::string& sql) {
    return testing_support::RunSql(server_->database(), sql);
  }

  // Creates an enabled user through the API; returns its id.
  int64_t CreateUser(HttpClient& admin, const std::string& name,
                     const std::string& password = "Passw0rd1") {
    // The optional fields are filled as well, so that later tests can tell an untouched column
    // from a default: gender starts as 1, mobile as 13800000000 and description as "desc".
    Envelope e = Parse(admin.Post("/v1/user", Body({{"username", name},
                                                    {"password", password},
                                                    {"passwordRepeat", password},
                                                    {"email", name + "@example.com"},
                                                    {"sex", "1"},
                                                    {"mobile", "13800000000"},
                                                    {"description", "desc"}})));
    EXPECT_EQ(e.code, 200) << e.message;
    // An answer without an id gives 0, which the creation test treats as no valid id. The failed
    // expectation above does not stop the calling test.
    return e.data.Find("id") ? e.data.Find("id")->as_int() : 0;
  }

  // Returns the client that performed the login, because its cookies carry the session. A refused
  // login is recorded as a test failure, but the client is still returned, so calling this and
  // dropping the result is a complete check that a password works.
  HttpClient LoggedIn(const std::string& name, const std::string& password = "Passw0rd1") {
    HttpClient c = server_->Client();
    Envelope e =
        Parse(c.Post("/v1/user/login", Body({{"username", name}, {"password", password}})));
    EXPECT_EQ(e.code, 200) << e.message;
    return c;
  }

  // Static because gtest runs each test on a new fixture object, while the server has to last for
  // the suite.
  static ServerProcess* server_;
};

ServerProcess* UsersTest::server_ = nullptr;

TEST_F(UsersTest, FirstUserComesFromConfigurationWithAHashedPassword) {
  std::string row = Sql("SELECT status, password FROM user WHERE username = 'admin'");
  // Status and password are separated by a tab, so this one prefix checks both that the account is
  // enabled and that the column holds an Argon2id hash.
  EXPECT_TRUE(row.starts_with("1\t$argon2id$v=19$")) << row;
  EXPECT_EQ(server_->ReadLog().find(ServerProcess::kAdminPassword), std::string::npos);
}

TEST_F(UsersTest, CreationValidationMessages) {
  HttpClient admin = server_->AdminClient();
  // This account has to exist before the table is built, as the last case reuses its name.
  std::string taken = UniqueName("taken");
  CreateUser(admin, taken);
  // Messages are compared whole, so the order of the parts matters: they are sorted by field name,
  // Email before Password before Username. Length, character and equality errors of the password
  // are reported under PasswordRepeat, and a bad sex value under Gender. Text that is not JSON
  // gives the same answer as an empty object.
  struct Case {
    std::string name;
    std::string body;
    std::string message;
  } cases[] = {
      {"empty body", "{}",
       "Email: Email为必填字段; Password: Password为必填字段; PasswordRepeat: "
       "PasswordRepeat为必填字段; Username: Username为必填字段"},
      {"not json", "nonsense",
       "Email: Email为必填字段; Password: Password为必填字段; PasswordRepeat: "
       "PasswordRepeat为必填字段; Username: Username为必填字段"},
      {"17-character password",
       Body({{"username", "abc"},
             {"password", "abcdefgh123456789"},
             {"passwordRepeat", "abcdefgh123456789"},
             {"email", "a@b.io"}}),
       "PasswordRepeat: PasswordRepeat长度不能超过16个字符"},
      {"password with a symbol",
       Body({{"username", "abc"},
             {"password", "abc-12345"},
             {"passwordRepeat", "abc-12345"},
             {"email", "a@b.io"}}),
       "PasswordRepeat: PasswordRepeat只能包含字母和数字"},
      {"repeat differs",
       Body({{"username", "abc"},
             {"password", "abc12345"},
             {"passwordRepeat", "abc12346"},
             {"email", "a@b.io"}}),
       "PasswordRepeat: PasswordRepeat必须等于Password"},
      {"sex 2",
       Body({{"username", "abc"},
             {"password", "abc12345"},
             {"passwordRepeat", "abc12345"},
             {"email", "a@b.io"},
             {"sex", "2"}}),
       "Gender: Gender必须是[0 1]中的一个"},
      {"10-digit mobile",
       Body({{"username", "abc"},
             {"password", "abc12345"},
             {"passwordRepeat", "abc12345"},
             {"email", "a@b.io"},
             {"mobile", "1380000000"}}),
       "Mobile: Mobile长度必须是11个字符"},
      {"bad email and short name",
       Body({{"username", "ab"},
             {"password", "abc12345"},
             {"passwordRepeat", "abc12345"},
             {"email", "nope"}}),
       "Email: Email必须是一个有效的邮箱; Username: Username长度必须至少为3个字符"},
      {"long description",
       Body({{"username", "abc"},
             {"password", "abc12345"},
             {"passwordRepeat", "abc12345"},
             {"email", "a@b.io"},
             {"description", std::string(21, 'd')}}),
       "Description: Description长度不能超过20个字符"},
      {"name taken is reported before validation", Body({{"username", taken}, {"password", "x"}}),
       "名字已经存在！"},
  };
  // Each request must be refused, which also keeps the table consistent: if one case created
  // "abc", the following cases would get the name-taken message instead of their own.
  for (const Case& c : cases) {
    Envelope e = Parse(admin.Post("/v1/user", c.body));
    EXPECT_EQ(e.code, 400) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
    EXPECT_TRUE(e.data.is_null()) << c.name;
  }
}

TEST_F(UsersTest, CreateAnswersTheNewUserWithoutSecrets) {
  HttpClient admin = server_->AdminClient();
  std::string name = UniqueName("newu");
  Envelope e = Parse(admin.Post("/v1/user", Body({{"username", name},
                                                  {"password", "Passw0rd1"},
                                                  {"passwordRepeat", "Passw0rd1"},
                                                  {"email", "n@example.com"}})));
  ASSERT_EQ(e.code, 200) << e.message;
  EXPECT_EQ(e.message, "ok");
  EXPECT_GT(e.data.Find("id")->as_int(), 0);
  // The password and status members must be absent altogether, not just blank. The row itself is
  // checked through SQL below.
  EXPECT_EQ(e.data.Find("password"), nullptr);
  EXPECT_EQ(e.data.Find("status"), nullptr);
  EXPECT_EQ(e.data.Find("gender")->as_int(), 0);  // "sex" absent
  EXPECT_NE(e.data.GetString("created_at").find("+08:00"), std::string::npos);
  // The LIKE expression yields 1 when the stored password starts with the Argon2id prefix. The
  // expected row therefore reads as enabled, gender 0, hashed.
  EXPECT_EQ(Sql("SELECT status, gender, password LIKE '$argon2id$%' FROM user WHERE "
                "username = '" +
                name + "'"),
            "1\t0\t1\n");
}

TEST_F(UsersTest, LoginFailures) {
  HttpClient admin = server_->AdminClient();
  std::string name = UniqueName("login");
  CreateUser(admin, name);
  std::string disabled = UniqueName("off");
  CreateUser(admin, disabled);
  // The account is disabled directly in the database, and its case below sends the correct
  // password, so the status is the one thing left to refuse it.
  Sql("UPDATE user SET status = 0 WHERE username = '" + disabled + "'");
  // The cases run from undecodable bodies through field rules to account checks. Login allows
  // passwords of up to 20 characters, where creation stops at 16, so the over-long one here has
  // 21. The wrong password differs from the real one in its last digit and passes the field rules,
  // which lets it reach the comparison.
  struct Case {
    std::string name;
    std::string body;
    int64_t code;
    std::string message;
  } cases[] = {
      {"empty", "{}", 400, "Password: Password为必填字段; Username: Username为必填字段"},
      {"not json", "{", 400, "unexpected end of JSON input"},
      {"number member", R"({"username":1,"password":"Passw0rd1"})", 400,
       "json: cannot unmarshal number into Go value of type string"},
      {"symbol in password", Body({{"username", name}, {"password", "Passw0rd-1"}}), 400,
       "Password: Password只能包含字母和数字"},
      {"21-character password", Body({{"username", name}, {"password", std::string(21, 'a')}}), 400,
       "Password: Password长度不能超过20个字符"},
      {"no such user", Body({{"username", "ghost99"}, {"password", "Passw0rd1"}}), 404,
       "用户不存在!"},
      {"disabled", Body({{"username", disabled}, {"password", "Passw0rd1"}}), 400,
       "该账号已禁用，不能登录！"},
      {"wrong password", Body({{"username", name}, {"password", "Passw0rd2"}}), 400,
       "密码不正确！"},
  };
  for (const Case& c : cases) {
    // A new client per case starts without cookies, so the 401 below speaks for this login attempt
    // alone.
    HttpClient client = server_->Client();
    Envelope e = Parse(client.Post("/v1/user/login", c.body));
    EXPECT_EQ(e.code, c.code) << c.name;
    EXPECT_EQ(e.message, c.message) << c.name;
    // Still not logged in.
    EXPECT_EQ(Parse(client.Get("/v1/user")).code, 401) << c.name;
  }
}

TEST_F(UsersTest, LoginIssuesAFreshSessionIdAndLogoutEndsIt) {
  HttpClient admin = server_->AdminClient();
  std::string name = UniqueName("sess");
  CreateUser(admin, name);
  HttpClient c = server_->Client();
  // The client brings a session id of its own choosing, and the login has to replace it with a new
  // one.
  c.cookies()["binnaclesession"] = "planted0123456789";
  Envelope e =
      Parse(c.Post("/v1/user/login", Body({{"username", name}, {"password", "Passw0rd1"}})));
  ASSERT_EQ(e.code, 200) << e.message;
  EXPECT_EQ(e.data.GetString("username"), name);
  EXPECT_EQ(e.data.Find("password"), nullptr);
  std::string first = c.cookies()["binnaclesession"];
  EXPECT_NE(first, "planted0123456789");
  // The planted id was not promoted.
  HttpClient attacker = server_->Client();
  // A second client presents the same chosen value after the login. It would be answered as the
  // logged-in user if the server had attached the session to that id.
  attacker.cookies()["binnaclesession"] = "planted0123456789";
  EXPECT_EQ(Parse(attacker.Get("/v1/user")).code, 401);
  // A second login from the same browser gets yet another id.
  Parse(c.Post("/v1/user/login", Body({{"username", name}, {"password", "Passw0rd1"}})));
  EXPECT_NE(c.cookies()["binnaclesession"], first);
  EXPECT_EQ(Parse(c.Get("/v1/user")).code, 200);

  // The same client is used before and after, so the 200 above and the 401 below show that the
  // logout made the difference.
  Envelope out = Parse(c.Get("/v1/user/logout"));
  EXPECT_EQ(out.code, 200);
  EXPECT_EQ(out.data.as_string(), "退出成功");
  Envelope after = Parse(c.Get("/v1/user"));
  EXPECT_EQ(after.code, 401);
  EXPECT_EQ(after.message, "您还没有登录!");
}

TEST_F(UsersTest, ListShowsEnabledUsersWithEmptyPasswords) {
  HttpClient admin = server_->AdminClient();
  // One account stays enabled and the other is switched off through SQL. The list must contain the
  // first and leave out the second.
  std::string on = UniqueName("on"), off = UniqueName("hidden");
  CreateUser(admin, on);
  CreateUser(admin, off);
  Sql("UPDATE user SET status = 0 WHERE username = '" + off + "'");
  Envelope e = Parse(admin.Get("/v1/user"));
  ASSERT_EQ(e.code, 200);
  // The loop would pass on an empty list, so the flag proves that the enabled account was really
  // returned.
  bool saw_on = false;
  for (const json::Value& u : e.data.as_array()) {
    EXPECT_EQ(u.GetString("password"), "");
    EXPECT_EQ(u.Find("status")->as_int(), 1);
    EXPECT_NE(u.GetString("username"), off);
    saw_on = saw_on || u.GetString("username") == on;
  }
  EXPECT_TRUE(saw_on);
}

TEST_F(UsersTest, DetailAnswers) {
  HttpClient admin = server_->AdminClient();
  std::string name = UniqueName("det");
  int64_t id = CreateUser(admin, name);
  Envelope ok = Parse(admin.Get("/v1/user/" + std::to_string(id)));
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.data.GetString("username"), name);
  EXPECT_EQ(ok.data.Find("password"), nullptr);
  // The first id is a valid number without a row and gives 404. The second has 20 digits, more
  // than a signed 64-bit integer can hold, and is refused with 400 as a parse error.
  struct Case {
    std::string path;
    int64_t code;
    std::string message;
  } cases[] = {
      {"/v1/user/99999999", 404, "<QuerySeter> no row found"},
      {"/v1/user/99999999999999999999", 400,
       "strconv.Atoi: parsing \"99999999999999999999\": value out of range"},
  };
  for (const Case& c : cases) {
    Envelope e = Parse(admin.Get(c.path));
    EXPECT_EQ(e.code, c.code) << c.path;
    EXPECT_EQ(e.message, c.message) << c.path;
  }
  // The raw answer escapes '<' and '>' as Go does.
  EXPECT_NE(admin.Get("/v1/user/99999999").body.find("\\u003cQuerySeter\\u003e"),
            std::string::npos);
}

TEST_F(UsersTest, PutWritesOnlyTheCallersRow) {
  HttpClient admin = server_->AdminClient();
  std::string me = UniqueName("me"), other = UniqueName("other");
  int64_t my_id = CreateUser(admin, me);
  int64_t other_id = CreateUser(admin, other);
  HttpClient c = LoggedIn(me);
  // The path names another user's id on purpose: the update must land on the row of the session's
  // user. The email holds a quote, a percent sign, an underscore and a backslash to show that they
  // are stored as plain data. The username in the body must have no effect.
  Envelope e = Parse(c.Put("/v1/user/" + std::to_string(other_id),
                           R"({"email":"x'\"%_\\@example.com","gender":0,"username":"zzz"})"));
  ASSERT_EQ(e.code, 200) << e.message;
  EXPECT_EQ(e.data.Find("id")->as_int(), my_id);
  // Mobile, description and username keep their values from CreateUser, since the request did not
  // change them. The email was sent with one backslash; the SQL output shows it doubled.
  EXPECT_EQ(Sql("SELECT email, gender, mobile, description, username FROM user WHERE id = " +
                std::to_string(my_id)),
            "x'\"%_\\\\@example.com\t0\t13800000000\tdesc\t" + me + "\n");
  // The other row still has the email and the gender 1 that CreateUser gave it.
  EXPECT_EQ(Sql("SELECT email, gender FROM user WHERE id = " + std::to_string(other_id)),
            other + "@example.com\t1\n");
  // The id in the path is still looked up, although it does not choose the row to write: an
  // unknown one gives 404.
  EXPECT_EQ(Parse(c.Put("/v1/user/99999999", "{}")).code, 404);
  // A body that does not decode is ignored.
  EXPECT_EQ(Parse(c.Put("/v1/user/" + std::to_string(my_id), "not json")).code, 200);
}

TEST_F(UsersTest, ChangePasswordFlow) {
  HttpClient admin = server_->AdminClient();
  std::string name = UniqueName("chpw");
  CreateUser(admin, name);
  HttpClient c = LoggedIn(name);
  // Bodies that cannot be decoded give 404 here, while login answers 400 for the same errors. The
  // case with differing new passwords sends the correct old one, and the case with a wrong old
  // password sends matching new ones, so each has a single cause.
  struct Case {
    std::string name;
    std::string body;
    int64_t code;
    std::string message;
  } cases[] = {
      {"not json", "", 404, "unexpected end of JSON input"},
      {"wrong type", R"({"old_password":1})", 404,
       "json: cannot unmarshal number into Go struct field ChangePassword.old_password of type "
       "string"},
      {"new passwords differ",
       Body({{"old_password", "Passw0rd1"}, {"new_password", "a"}, {"new_password_repeat", "b"}}),
       400, "新密码不一致"},
      {"wrong old password",
       Body({{"old_password", "nope"}, {"new_password", "a"}, {"new_password_repeat", "a"}}), 400,
       "旧密码输入错误！"},
  };
  for (const Case& k : cases) {
    Envelope e = Parse(c.Put("/v1/user/changepassword", k.body));
    EXPECT_EQ(e.code, k.code) << k.name;
    EXPECT_EQ(e.message, k.message) << k.name;
  }
  // The same session goes on to make the next change, so changing the password does not log the
  // client out.
  Envelope ok =
      Parse(c.Put("/v1/user/changepassword", Body({{"old_password", "Passw0rd1"},
                                                   {"new_password", "Newpass99"},
                                                   {"new_password_repeat", "Newpass99"}})));
  EXPECT_EQ(ok.code, 200);
  EXPECT_EQ(ok.data.as_string(), "修改成功！");
  LoggedIn(name, "Newpass99");

  // To an empty password: accepted, after which the login rules refuse the empty password.
  Envelope empty = Parse(c.Put(
      "/v1/user/changepassword",
      Body({{"old_password", "Newpass99"}, {"new_password", ""}, {"new_password_repeat", ""}})));
  EXPECT_EQ(empty.code, 200);
  // A fresh client has no session, so the answer comes from the login rules alone.
  HttpClient fresh = server_->Client();
  Envelope refused =
      Parse(fresh.Post("/v1/user/login", Body({{"username", name}, {"password", ""}})));
  EXPECT_EQ(refused.code, 400);
  EXPECT_EQ(refused.message, "Password: Password为必填字段");
}

TEST_F(UsersTest, ChangePasswordReportsAStorageFailure) {
  HttpClient admin = server_->AdminClient();
  std::string name = UniqueName("store");
  CreateUser(admin, name);
  HttpClient c = LoggedIn(name);
  // The trigger makes the database refuse any update of the user table. It is created after the
  // login, so the password change is the one request sent while it exists.
  Sql("CREATE TRIGGER refuse_pw BEFORE UPDATE ON user FOR EACH ROW SIGNAL SQLSTATE '45000' SET "
      "MESSAGE_TEXT = 'password store refused'");
  Envelope e =
      Parse(c.Put("/v1/user/changepassword", Body({{"old_password", "Passw0rd1"},
                                                   {"new_password", "Other1234"},
                                                   {"new_password_repeat", "Other1234"}})));
  // The trigger goes before the checks, because the database is shared: left in place, it would
  // also break the status updates that other tests make on this table.
  Sql("DROP TRIGGER refuse_pw");
  EXPECT_EQ(e.code, 400);
  // The database's own error number, state and text must reach the caller unchanged.
  EXPECT_EQ(e.message, "Error 1644 (45000): password store refused");
  LoggedIn(name, "Passw0rd1");  // unchanged
}

TEST_F(UsersTest, AuditLogRecordsUserActions) {
  HttpClient admin = server_->AdminClient();
  std::string name = UniqueName("aud");
  CreateUser(admin, name);
  // A failed login leaves a record with an empty name.
  HttpClient anon = server_->Client();
  // The distinctive User-Agent marks this record so that it can be found among those of other
  // tests. The X-Real-ip header supplies the address expected in agentip.
  Parse(anon.Do("POST", "/v1/user/login", Body({{"username", name}, {"password", "Wrong1234"}}),
                {{"X-Real-ip", "10.1.2.3"}, {"User-Agent", "audit-test/1"}}));
  HttpClient c = LoggedIn(name);
  Parse(c.Do("GET", "/v1/user", "", {{"User-Agent", "audit-test/2"}}));

  // A page of 100 replaces the default of 10, which other records could fill before both marked
  // ones appear.
  Envelope e = Parse(admin.Get("/v1/log?per_page=100&query_option=browser&query_info="));
  ASSERT_EQ(e.code, 200);
  const json::Value::Array& items = e.data.Find("items")->as_array();
  // The checks in the loop run only on matching records, so these flags make a missing record fail
  // the test.
  bool saw_failed_login = false, saw_list = false;
  for (const json::Value& l : items) {
    if (l.GetString("browser") == "audit-test/1") {
      saw_failed_login = true;
      EXPECT_EQ(l.GetString("name"), "");
      EXPECT_EQ(l.GetString("module"), "用户");
      EXPECT_EQ(l.GetString("operation"), "用户/登录用户");
      EXPECT_EQ(l.GetString("agentip"), "10.1.2.3");
    }
    if (l.GetString("browser") == "audit-test/2") {
      saw_list = true;
      EXPECT_EQ(l.GetString("name"), name);
      EXPECT_EQ(l.GetString("operation"), "用户/获取用户列表");
    }
  }
  EXPECT_TRUE(saw_failed_login);
  EXPECT_TRUE(saw_list);
  // Reading the log is not recorded.
  std::string before = Sql("SELECT COUNT(*) FROM system_log");
  Parse(admin.Get("/v1/log"));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM system_log"), before);
}

TEST_F(UsersTest, AuditLogQueryParameters) {
  HttpClient admin = server_->AdminClient();
  std::string tag = UniqueName("QP");
  for (int i = 0; i < 3; ++i) {
    // The three rows are dated 1 to 3 June 2030, which sets them apart from records stamped with
    // the current time. The unique tag lets the name queries find exactly these three.
    Sql("INSERT INTO system_log (created_at, updated_at, name, module, operation) VALUES "
        "('2030-06-0" +
        std::to_string(i + 1) + " 12:00:00', NOW(), '" + tag + "', 'm', 'o')");
  }
  // Counted after the inserts and the admin login. The total holds for the whole table of cases
  // because reading the log adds no record.
  int64_t total = std::stoll(Sql("SELECT COUNT(*) FROM system_log"));
  // Number and size are the values the server reports back after replacing unusable input: a page
  // of 0 or -3 becomes 1, and a size of "abc" or -1 becomes 10. With three tagged rows, page 2 of
  // size 2 skips two and leaves one item. The encoded text %25%27%5C decodes to a percent sign, a
  // quote and a backslash; it must match literally and find nothing, whereas a percent sign taken
  // as a wildcard would match names.
  struct Case {
    std::string query;
    int64_t number, size, total, items;  // items -1: null
  } cases[] = {
      {"", 1, 10, total, std::min<int64_t>(total, 10)},
      {"current_page=0&per_page=abc", 1, 10, total, std::min<int64_t>(total, 10)},
      {"current_page=-3&per_page=-1", 1, 10, total, std::min<int64_t>(total, 10)},
      {"query_option=name&query_info=" + util::ToLower(tag), 1, 10, 3, 3},
      {"query_option=name&query_info=" + tag + "&per_page=2&current_page=2", 2, 2, 3, 1},
      {"query_option=name&query_info=" + tag + "&current_page=9", 9, 10, 3, 0},
      {"query_option=time&query_info=2030-06-01%2000:00:00~2030-06-30%2023:59:59", 1, 10, 3, 3},
      {"query_option=time&query_info=2030-06-01%2000:00:00", 1, 10, 0, 0},
      {"query_option=nope&query_info=x", 1, 10, 0, -1},
      {"query_option=name&query_info=%25%27%5C", 1, 10, 0, 0},
      // Issue 9: numbers beyond 64 bits are no numbers; the offset of a page far out does
      // not wrap around.
      {"current_page=1&per_page=9999999999999999999", 1, 10, total, std::min<int64_t>(total, 10)},
      {"current_page=99999999999999999999&per_page=2", 1, 2, total, std::min<int64_t>(total, 2)},
      {"current_page=9223372036854775807&per_page=10", INT64_MAX, 10, total, 0},
      {"current_page=3&per_page=9223372036854775807", 3, INT64_MAX, total, 0},
  };
  for (const Case& c : cases) {
    Envelope e = Parse(admin.Get("/v1/log?" + c.query));
    ASSERT_EQ(e.code, 200) << c.query << " " << e.message;
    EXPECT_EQ(e.data.Find("number")->as_int(), c.number) << c.query;
    EXPECT_EQ(e.data.Find("size")->as_int(), c.size) << c.query;
    EXPECT_EQ(e.data.Find("total")->as_int(), c.total) << c.query;
    // An unknown query option gives null items, while a known one without matches gives an empty
    // array. The two are kept distinct because clients see different JSON.
    if (c.items < 0) {
      EXPECT_TRUE(e.data.Find("items")->is_null()) << c.query;
    } else {
      EXPECT_EQ(int64_t(e.data.Find("items")->as_array().size()), c.items) << c.query;
    }
  }
  EXPECT_EQ(Parse(server_->Client().Get("/v1/log")).code, 401);
}

TEST_F(UsersTest, NoSecretReachesTheLog) {
  HttpClient admin = server_->AdminClient();
  std::string name = UniqueName("sec");
  // The password is unusual enough that a hit in the log can only come from these requests. It is
  // sent once at creation and once at login, and the log is read after both.
  CreateUser(admin, name, "Zq9SecretPw");
  LoggedIn(name, "Zq9SecretPw");
  std::string log = server_->ReadLog();
  EXPECT_EQ(log.find("Zq9SecretPw"), std::string::npos);
  // A digest of the password with this suffix must not appear in the log either.
  EXPECT_EQ(log.find(util::Md5Hex("Zq9SecretPwplumtree")), std::string::npos);
}

}  // namespace
}  // namespace binnacle_test
