// ldap::Connection against the real slapd of scripts/services.sh.
#include "ldap/connection.h"

#include <gtest/gtest.h>

#include "ldap_fixture.h"
#include "support/fds.h"

namespace binnacle_test {
namespace {

constexpr std::chrono::seconds kTimeout{60};
constexpr const char* kPersons = "(&(objectclass=inetOrgPerson))";
// The start of every error with code -9. Each expectation appends the detail that tells the causes
// apart.
const std::string kBadParameter = "LDAP Result Code -9 \"Bad parameter to an ldap routine\": ";

TEST(LdapConnection, SearchFindsWhatLdapsearchFindsInTheSameOrder) {
  TestDirectory dir = TestDirectory::FromServices();
  ldap::Connection c = ldap::Connection::Connect(dir.Url(), kTimeout);
  c.SimpleBind(dir.binddn, dir.password);
  std::vector<ldap::Entry> got = c.Search(dir.base, kPersons, {"cn", "mail"});
  std::vector<LdapsearchEntry> want = Ldapsearch(dir, dir.base, kPersons);
  // Guards against two empty lists comparing equal, and makes the later front() valid.
  ASSERT_GE(want.size(), 4u);
  std::vector<LdapsearchEntry> seen;
  // Brings the entries into the form Ldapsearch returns, so one vector comparison checks dn, cn,
  // mail, the count and the order together.
  for (const ldap::Entry& e : got) seen.push_back({e.dn, e.FirstValue("cn"), e.FirstValue("mail")});
  EXPECT_EQ(seen, want);
  // Names are matched exactly as the directory returns them.
  EXPECT_EQ(got.front().FirstValue("CN"), "");
}

TEST(LdapConnection, FailuresCarryTheLibraryCodeAndText) {
  TestDirectory dir = TestDirectory::FromServices();
  std::string down = UnusedLoopbackAddress();
  // url, dn, password and base feed the three calls in the loop, and each case spoils one input or
  // uses the limited account. Negative codes are raised by the client library, positive ones are
  // the directory's own results.
  struct Case {
    std::string name, url, dn, password, base;
    int code;
    std::string text;
  } cases[] = {
      {"wrong password", dir.Url(), dir.binddn, "Not-The-Pa55word", dir.base, 49,
       "LDAP Result Code 49 \"Invalid credentials\""},
      {"unknown bind name", dir.Url(), "cn=nobody," + dir.base, dir.password, dir.base, 49,
       "LDAP Result Code 49 \"Invalid credentials\""},
      {"empty password", dir.Url(), dir.binddn, "", dir.base, -9,
       kBadParameter + "empty password not allowed by the client"},
      {"nothing listens", "ldap://" + down + ":389", dir.binddn, dir.password, dir.base, -1,
       "LDAP Result Code -1 \"Can't contact LDAP server\": ldap://" + down + ":389"},
      {"two ports", dir.Url() + ":389", dir.binddn, dir.password, dir.base, -9,
       kBadParameter + dir.Url() + ":389"},
      {"base does not exist", dir.Url(), dir.binddn, dir.password, "ou=nowhere," + dir.base, 32,
       "LDAP Result Code 32 \"No such object\""},
      {"base is no name", dir.Url(), dir.binddn, dir.password, "nowhere", 34,
       "LDAP Result Code 34 \"Invalid DN syntax\": invalid DN"},
      {"result cut short by the directory", dir.Url(), dir.limited_binddn, dir.password,
       dir.People(), 4, "LDAP Result Code 4 \"Size limit exceeded\""},
  };
  // All three calls share one try block, so a case fixes the code and text of the failure but not
  // which call threw. The empty password must fail on the client's side: LDAP treats a bind with a
  // name and no password as unauthenticated, and a server may answer that with success.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ldap::Connection conn = ldap::Connection::Connect(c.url, kTimeout);
      conn.SimpleBind(c.dn, c.password);
      conn.Search(c.base, kPersons, {"cn"});
      // Reached only when connect, bind and search all went through.
      ADD_FAILURE() << "no error";
    } catch (const ldap::Error& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

TEST(LdapConnection, CloseEndsTheConnectionAndLaterCallsFail) {
  TestDirectory dir = TestDirectory::FromServices();
  ldap::Connection conn = ldap::Connection::Connect(dir.Url(), kTimeout);
  conn.Close();
  // Closing a second time must do nothing, neither throw nor release the handle again.
  conn.Close();
  EXPECT_TRUE(conn.closed());
  try {
    // A closed connection has to answer with an ordinary ldap::Error that callers can catch.
    conn.SimpleBind(dir.binddn, dir.password);
    ADD_FAILURE() << "bind on a closed connection";
  } catch (const ldap::Error& e) {
    EXPECT_EQ(e.what(), kBadParameter + "the connection is closed");
  }
}

TEST(LdapConnection, NoDescriptorOutlivesItsConnection) {
  TestDirectory dir = TestDirectory::FromServices();
  // One round takes a connection through each way of ending early. The right password gets as far
  // as the search below a missing base, the wrong and the empty one stop at the bind, and the last
  // block fails to connect at all.
  auto round = [&] {
    for (const std::string& password : {dir.password, std::string("wrong-one"), std::string()}) {
      try {
        // Declared inside the try block, so the exception's unwinding destroys it. Close is not
        // called here, which leaves the cleanup to the destructor.
        ldap::Connection conn = ldap::Connection::Connect(dir.Url(), kTimeout);
        conn.SimpleBind(dir.binddn, password);
        conn.Search(dir.People(), kPersons, {"cn"});
        // Throws for the missing base, so even the round with the right password ends through an
        // exception.
        conn.Search("ou=nowhere," + dir.base, kPersons, {"cn"});
      } catch (const ldap::Error&) {
      }
    }
    try {
      ldap::Connection::Connect("ldap://" + UnusedLoopbackAddress() + ":389", kTimeout);
    } catch (const ldap::Error&) {
    }
  };
  round();  // the library's first use may open files of its own for good
  // Counted after a full round, so that descriptors the library keeps for good are already part of
  // the baseline. Any further one left by the second round shows up as a difference.
  int before = testing_support::OpenFds();
  round();
  EXPECT_EQ(testing_support::OpenFds(), before);
}

}  // namespace
}  // namespace binnacle_test
