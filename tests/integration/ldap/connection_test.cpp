// ldap::Connection against the real slapd of scripts/services.sh.
#include "ldap/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ldap_fixture.h"
#include "support/fds.h"

namespace binnacle_test {
namespace {

constexpr std::chrono::seconds kTimeout{60};
constexpr const char* kPersons = "(&(objectclass=inetOrgPerson))";
const std::string kBadParameter = "LDAP Result Code -9 \"Bad parameter to an ldap routine\": ";

TEST(LdapConnection, SearchFindsWhatLdapsearchFindsInTheSameOrder) {
  TestDirectory dir = TestDirectory::FromServices();
  ldap::Connection c = ldap::Connection::Connect(dir.Url(), kTimeout);
  c.SimpleBind(dir.binddn, dir.password);
  std::vector<ldap::Entry> got = c.Search(dir.base, kPersons, {"cn", "mail"});
  std::vector<LdapsearchEntry> want = Ldapsearch(dir, dir.base, kPersons);
  ASSERT_GE(want.size(), 4u);
  std::vector<LdapsearchEntry> seen;
  for (const ldap::Entry& e : got) seen.push_back({e.dn, e.FirstValue("cn"), e.FirstValue("mail")});
  EXPECT_EQ(seen, want);
  // Names are matched exactly as the directory returns them.
  EXPECT_EQ(got.front().FirstValue("CN"), "");
}

TEST(LdapConnection, FailuresCarryTheLibraryCodeAndText) {
  TestDirectory dir = TestDirectory::FromServices();
  std::string down = UnusedLoopbackAddress();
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      ldap::Connection conn = ldap::Connection::Connect(c.url, kTimeout);
      conn.SimpleBind(c.dn, c.password);
      conn.Search(c.base, kPersons, {"cn"});
      ADD_FAILURE() << "no error";
    } catch (const ldap::Error& e) {
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.what(), c.text);
    }
  }
}

TEST(LdapConnection, EmptyPasswordIsRefusedBeforeAnythingIsSent) {
  // A bare TCP listener records what the client sends.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  socklen_t len = sizeof sa;
  getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
  std::string url = "ldap://127.0.0.1:" + std::to_string(ntohs(sa.sin_port));

  // The listener never answers: a bind sent by mistake fails after ten seconds.
  ldap::Connection conn = ldap::Connection::Connect(url, kTimeout, std::chrono::seconds(10));
  int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  timeval guard{30, 0};  // a broken client fails the test instead of hanging it
  setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
  EXPECT_THROW(conn.SimpleBind("cn=someone,dc=example", ""), ldap::Error);
  conn.Close();
  std::string received;
  char buf[256];
  ssize_t n;
  while ((n = read(peer, buf, sizeof buf)) > 0) received.append(buf, static_cast<size_t>(n));
  close(peer);
  close(listener);
  // Only the UnbindRequest of Close, as the first message (ID 1): no BindRequest went out.
  EXPECT_EQ(received, std::string("\x30\x05\x02\x01\x01\x42\x00", 7));
}

TEST(LdapConnection, CloseEndsTheConnectionAndLaterCallsFail) {
  TestDirectory dir = TestDirectory::FromServices();
  ldap::Connection conn = ldap::Connection::Connect(dir.Url(), kTimeout);
  conn.Close();
  conn.Close();
  EXPECT_TRUE(conn.closed());
  try {
    conn.SimpleBind(dir.binddn, dir.password);
    ADD_FAILURE() << "bind on a closed connection";
  } catch (const ldap::Error& e) {
    EXPECT_EQ(e.what(), kBadParameter + "the connection is closed");
  }
}

TEST(LdapConnection, NoDescriptorOutlivesItsConnection) {
  TestDirectory dir = TestDirectory::FromServices();
  auto round = [&] {
    for (const std::string& password : {dir.password, std::string("wrong-one"), std::string()}) {
      try {
        ldap::Connection conn = ldap::Connection::Connect(dir.Url(), kTimeout);
        conn.SimpleBind(dir.binddn, password);
        conn.Search(dir.People(), kPersons, {"cn"});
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
  int before = testing_support::OpenFds();
  round();
  EXPECT_EQ(testing_support::OpenFds(), before);
}

TEST(ServerUrl, RefusesTextThatIsNoHost) {
  struct Case {
    std::string host, url;
  } accepted[] = {
      {"127.0.0.1", "ldap://127.0.0.1:389"},
      {"ldap-1.example_corp.org", "ldap://ldap-1.example_corp.org:389"},
      {"[::1]", "ldap://[::1]:389"},
      {"127.0.0.1:636", "ldap://127.0.0.1:636:389"},  // refused later by the library
      {"", "ldap://:389"},
  };
  for (const Case& c : accepted) EXPECT_EQ(ldap::ServerUrl(c.host, 389), c.url);
  for (std::string host : {"h ldap://other", "h,ldapi://%2Frun%2Fslapd", "h/dc=x??sub", "h?cn",
                           "user@h", "h\n", "h\t"}) {
    try {
      ldap::ServerUrl(host, 389);
      ADD_FAILURE() << host;
    } catch (const ldap::Error& e) {
      EXPECT_EQ(e.what(), kBadParameter + "invalid host name \"" + host + "\"");
    }
  }
}

}  // namespace
}  // namespace binnacle_test
