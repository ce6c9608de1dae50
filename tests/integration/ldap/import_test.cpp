// PUT /v1/user/getuser over HTTP: the real server, MariaDB and the slapd of
// scripts/services.sh. One server (and database) for the suite; each test looks only at
// the users it stored (ids above the highest one before it ran).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "json/writer.h"
#include "ldap_fixture.h"
#include "support/server_fixture.h"
#include "support/services.h"

namespace binnacle_test {
namespace {

using testing_support::HttpClient;
using testing_support::ServerProcess;

constexpr const char* kPersons = "(&(objectclass=inetOrgPerson))";
// The success text travels in the envelope's data, while its message is just "ok".
constexpr const char* kImported = "LDAP导入用户成功！";

struct Envelope {
  int64_t code = 0;
  json::Value data;
  std::string message;
};

// The HTTP status is 200 for refusals as well, and the outcome is in the envelope's code. The data
// member has to be present, if only as null, because it is dereferenced and copied out before the
// parsed document goes away.
Envelope Parse(const testing_support::HttpResponse& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  json::Value v = json::Parse(r.body);
  return {v.Find("code")->as_int(), *v.Find("data"), v.GetString("message")};
}

// The stored rows the import must produce for these entries, as the mariadb client prints
// username, email, gender, mobile, status, description, password.
std::string ExpectedRows(const std::vector<LdapsearchEntry>& entries) {
  std::string rows;
  for (const LdapsearchEntry& e : entries) {
    // Columns are separated by tabs and the password is empty, so a row ends in a tab and a
    // newline. An entry with cn "ada" and no mail gives "ada", two tabs, then 0, 11111111111, 0
    // and the description.
    rows += e.cn + "\t" + e.mail + "\t0\t11111111111\t0\timport from ldap\t\n";
  }
  return rows;
}

// Waits up to 30 s for `done` to hold over slapd's log; returns the log seen last.
template <typename Pred>
std::string AwaitDirectoryLog(const TestDirectory& dir, Pred done) {
  // The log is read once before any waiting, so a condition that already holds costs no sleep. On
  // a timeout the last log is returned without an error, and the caller has to check the condition
  // again.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string log = ReadFile(dir.log);
  while (!done(log) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = ReadFile(dir.log);
  }
  return log;
}

// The server and its database outlive the single test, so rows pile up from one test to the next.
// Tests therefore compare against an id or a count taken beforehand and do not depend on their
// order.
class LdapImportTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new ServerProcess(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { dir_ = TestDirectory::FromServices(); }

  std::string Sql(const std::string& sql) {
    return testing_support::RunSql(server_->database(), sql);
  }
  int64_t Count(const std::string& table) {
    // stoll stops at the newline that ends the client's output.
    return std::stoll(Sql("SELECT COUNT(*) FROM " + table));
  }
  // MAX over an empty table is NULL, whose printed form stoll could not read. COALESCE turns it
  // into 0, and StoredAfter(0) then returns every row.
  int64_t LastUserId() { return std::stoll(Sql("SELECT COALESCE(MAX(id), 0) FROM user")); }
  // Ordering by id gives the order of insertion, which lets the tests compare it with the order of
  // the directory's entries.
  std::string StoredAfter(int64_t id) {
    return Sql(
        "SELECT username, email, gender, mobile, status, description, password FROM user "
        "WHERE id > " +
        std::to_string(id) + " ORDER BY id");
  }

  // A request naming the test directory; `changes` replace or add members.
  std::string Request(const std::map<std::string, std::string>& changes = {}) {
    // Writes every member as a JSON string. A body with a member of another type has to be spelled
    // out by hand, as the audit test does for a numeric password.
    std::map<std::string, std::string> m = {{"ldaphost", dir_.host},
                                            {"basedn", dir_.People()},
                                            {"searchdn", dir_.binddn},
                                            {"password", dir_.password}};
    for (const auto& [k, v] : changes) m[k] = v;
    json::Writer w;
    w.BeginObject();
    for (const auto& [k, v] : m) w.Field(k, v);
    w.EndObject();
    return w.Take();
  }
  Envelope Import(const std::string& body) { return Parse(admin_.Put("/v1/user/getuser", body)); }

  static ServerProcess* server_;
  TestDirectory dir_;
  // Built anew with each test object. GoogleTest creates that object after SetUpTestSuite, so
  // server_ is already set when this initializer runs.
  HttpClient admin_ = server_->AdminClient();
};

ServerProcess* LdapImportTest::server_ = nullptr;

TEST_F(LdapImportTest, StoresOneDisabledUserPerPersonInTheDirectoryOrder) {
  std::vector<LdapsearchEntry> people = Ldapsearch(dir_, dir_.People(), kPersons);
  // The fixture must hold the entries this test is about.
  ASSERT_TRUE(std::any_of(people.begin(), people.end(), [](auto& e) { return e.cn.empty(); }));
  // Without an entry lacking cn and one lacking mail, the comparison below would not show that
  // missing attributes are stored as empty text.
  ASSERT_TRUE(std::any_of(people.begin(), people.end(), [](auto& e) { return e.mail.empty(); }));
  // Taken before the import, so that StoredAfter returns only the rows of this test.
  int64_t last = LastUserId();

  Envelope e = Import(Request());
  EXPECT_EQ(e.code, 200);
  EXPECT_EQ(e.message, "ok");
  EXPECT_EQ(e.data.as_string(), kImported);
  EXPECT_EQ(StoredAfter(last), ExpectedRows(people));
}

// The import does not look for existing users: a second run adds the same rows again behind the
// first ones and reports success.
TEST_F(LdapImportTest, ImportingTwiceStoresEveryoneTwice) {
  std::string once = ExpectedRows(Ldapsearch(dir_, dir_.People(), kPersons));
  int64_t last = LastUserId();
  EXPECT_EQ(Import(Request()).code, 200);
  EXPECT_EQ(Import(Request()).code, 200);
  EXPECT_EQ(StoredAfter(last), once + once);
}

TEST_F(LdapImportTest, OnlyInetOrgPersonEntriesAreImported) {
  // ou=services holds named entries of other classes, and no inetOrgPerson.
  ASSERT_GE(Ldapsearch(dir_, dir_.Services(), "(cn=*)").size(), 3u);
  // Together with the check above this shows that the base holds entries and that only their class
  // keeps them out. An empty result still answers 200 with the success text.
  ASSERT_TRUE(Ldapsearch(dir_, dir_.Services(), kPersons).empty());
  int64_t last = LastUserId();
  Envelope e = Import(Request({{"basedn", dir_.Services()}}));
  EXPECT_EQ(e.code, 200);
  EXPECT_EQ(e.data.as_string(), kImported);
  EXPECT_EQ(StoredAfter(last), "");
}

TEST_F(LdapImportTest, AnEntryThatCannotBeStoredIsSkipped) {
  // ou=odd: first a cn longer than the user name column, then an ordinary person.
  std::vector<LdapsearchEntry> odd = Ldapsearch(dir_, dir_.Odd(), kPersons);
  ASSERT_EQ(odd.size(), 2u);
  // The oversized entry has to come first. Only then does the ordinary person's row show that the
  // import went on after a failed insert.
  ASSERT_GT(odd[0].cn.size(), 255u);
  int64_t last = LastUserId();
  Envelope e = Import(Request({{"basedn", dir_.Odd()}}));
  EXPECT_EQ(e.code, 200);
  EXPECT_EQ(e.data.as_string(), kImported);
  EXPECT_EQ(StoredAfter(last), ExpectedRows({odd[1]}));
}

TEST_F(LdapImportTest, AnImportedUserCannotLogIn) {
  ASSERT_EQ(Import(Request()).code, 200);
  std::string name = Ldapsearch(dir_, dir_.People(), kPersons).front().cn;
  // A separate client from the admin's, so the login is an attempt of its own.
  HttpClient browser = server_->Client();
  json::Writer w;
  w.BeginObject();
  w.Field("username", name);
  // Any password will do: the answer names the disabled account, not a wrong password.
  w.Field("password", "Whatever123");
  w.EndObject();
  Envelope e = Parse(browser.Post("/v1/user/login", w.Take()));
  EXPECT_EQ(e.code, 400);
  EXPECT_EQ(e.message, "该账号已禁用，不能登录！");
}

TEST_F(LdapImportTest, EveryRequestWritesItsAuditRecordThenAnswers) {
  std::string down = UnusedLoopbackAddress();
  const std::string bad_param = "LDAP Result Code -9 \"Bad parameter to an ldap routine\": ";
  // stores tells whether the user table must grow. Success alone does not decide it, as a base
  // without persons answers 200 and adds nothing. A numeric password is treated like an empty one.
  // The host with a second URL must be refused as a whole, because libldap takes a space-separated
  // list of URLs and could otherwise go on to the second server.
  struct Case {
    std::string name, body;
    int64_t code;
    std::string message;
    bool stores;
  } cases[] = {
      {"people found", Request(), 200, "ok", true},
      {"no person below the base", Request({{"basedn", dir_.Services()}}), 200, "ok", false},
      {"wrong password", Request({{"password", "Not-The-Pa55word"}}), 400,
       "LDAP Result Code 49 \"Invalid credentials\"", false},
      {"empty password", Request({{"password", ""}}), 400,
       bad_param + "empty password not allowed by the client", false},
      {"password no text",
       "{\"ldaphost\":\"" + dir_.host + "\",\"basedn\":\"" + dir_.People() + "\",\"searchdn\":\"" +
           dir_.binddn + "\",\"password\":12345}",
       400, bad_param + "empty password not allowed by the client", false},
      {"nothing listens", Request({{"ldaphost", down}}), 400,
       "LDAP Result Code -1 \"Can't contact LDAP server\": ldap://" + down + ":389", false},
      {"host with a port", Request({{"ldaphost", dir_.host + ":389"}}), 400,
       bad_param + "ldap://" + dir_.host + ":389:389", false},
      {"host with another URL", Request({{"ldaphost", dir_.host + " ldap://" + down}}), 400,
       bad_param + "invalid host name \"" + dir_.host + " ldap://" + down + "\"", false},
      {"base does not exist", Request({{"basedn", "ou=nowhere," + dir_.base}}), 400,
       "LDAP Result Code 32 \"No such object\"", false},
      {"result cut short by the directory", Request({{"searchdn", dir_.limited_binddn}}), 400,
       "LDAP Result Code 4 \"Size limit exceeded\"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both counts are taken anew for each case, since the earlier cases have already added users
    // and records.
    int64_t users = Count("user");
    int64_t records = Count("system_log");
    Envelope e = Import(c.body);
    EXPECT_EQ(e.code, c.code);
    EXPECT_EQ(e.message, c.message);
    if (c.code == 200) {
      EXPECT_EQ(e.data.as_string(), kImported);
    } else {
      EXPECT_TRUE(e.data.is_null());
    }
    // Compares two truth values, so a refused request must leave the number of users unchanged,
    // while a storing one may add any number.
    EXPECT_EQ(Count("user") > users, c.stores);
    // Exactly one record per request, whether the import succeeded, found nobody or failed.
    EXPECT_EQ(Count("system_log"), records + 1);
    EXPECT_EQ(Sql("SELECT name, module, operation FROM system_log ORDER BY id DESC LIMIT 1"),
              std::string(ServerProcess::kAdminUser) + "\t用户\t用户/由Ldap导入用户\n");
  }
}

TEST_F(LdapImportTest, TheSearchAsksForNoUserPassword) {
  ASSERT_EQ(Import(Request()).code, 200);
  // slapd writes its log in a process of its own, so the line may appear after the HTTP answer.
  // The predicate waits for the exact attribute list of the import's search.
  std::string log = AwaitDirectoryLog(dir_, [](const std::string& log) {
    return log.find("SRCH attr=dn cn mail Mobile\n") != std::string::npos;
  });
  EXPECT_NE(log.find("SRCH attr=dn cn mail Mobile\n"), std::string::npos);
  // LDAP attribute names ignore case, so the log is lowered before the search for userpassword.
  std::string lower = log;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // Excluding the newline keeps the match within one line, so a search line and an unrelated later
  // mention of the attribute are not joined.
  std::regex attrs_line("srch attr=[^\n]*userpassword");
  EXPECT_FALSE(std::regex_search(lower, attrs_line));
}

TEST_F(LdapImportTest, TheBindPasswordReachesNoLogLineAndNoAnswer) {
  // The process id makes this password differ from the other wrong ones in the suite, so a hit in
  // the log points to this request.
  const std::string wrong = "Wrong-Pa55word-" + std::to_string(getpid());
  // Joins the answers of one successful and one refused import, so both paths are checked at once.
  std::string answers = admin_.Put("/v1/user/getuser", Request()).body +
                        admin_.Put("/v1/user/getuser", Request({{"password", wrong}})).body;
  // Read only after both requests were answered. The check for the error text then proves that the
  // failure did reach this log, without which the absence of the passwords would mean little.
  std::string server_log = server_->ReadLog();
  // The directory's error text is logged...
  EXPECT_NE(server_log.find("LDAP Result Code 49 \"Invalid credentials\""), std::string::npos);
  // ...the passwords are not, nor answered.
  for (const std::string& secret : {dir_.password, wrong}) {
    EXPECT_EQ(server_log.find(secret), std::string::npos) << secret;
    EXPECT_EQ(answers.find(secret), std::string::npos) << secret;
  }
}

TEST_F(LdapImportTest, EveryDirectoryConnectionIsClosed) {
  // Four ways for a connection to end: a full import, a refused bind, an empty password and a
  // search that fails after a good bind. The envelopes are ignored, as only the directory's log
  // matters here.
  for (const std::string& body :
       {Request(), Request({{"password", "Not-The-Pa55word"}}), Request({{"password", ""}}),
        Request({{"basedn", "ou=nowhere," + dir_.base}})}) {
    Import(body);
  }
  // With the server still running, every connection slapd accepted gets closed. slapd's
  // listener thread may log a connection's ACCEPT after its worker logged it closed, so
  // the two sets are compared, not the order of the lines.
  auto open_connections = [](const std::string& log) {
    // Static, because the lambda runs again on each poll of the log and compiling the pattern once
    // is enough. Group 1 is the connection number and group 2 the event: "conn=7 fd=12 ACCEPT"
    // yields 7 and ACCEPT.
    static const std::regex event(R"(conn=(\d+) fd=\d+ (ACCEPT|closed))");
    std::set<std::string> accepted, closed;
    for (std::sregex_iterator it(log.begin(), log.end(), event), end; it != end; ++it) {
      ((*it)[2] == "ACCEPT" ? accepted : closed).insert((*it)[1]);
    }
    // What remains is accepted minus closed. With 7 and 8 accepted and only 8 closed the result is
    // {7}, in whatever order the lines were written.
    std::set<std::string> open;
    for (const std::string& c : accepted) {
      if (!closed.count(c)) open.insert(c);
    }
    return open;
  };
  // slapd may notice and log the end of a connection a little after the answer, so the log is
  // polled until nothing is open.
  std::string log =
      AwaitDirectoryLog(dir_, [&](const std::string& l) { return open_connections(l).empty(); });
  // Evaluated again on the returned log, because the wait ends silently when its time is up.
  EXPECT_TRUE(open_connections(log).empty());
}

}  // namespace
}  // namespace binnacle_test
