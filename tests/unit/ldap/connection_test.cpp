// ldap::Connection where no directory server is needed: refusals made before anything is
// sent, and the server URL built from a configured host.
#include "ldap/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

constexpr std::chrono::seconds kTimeout{60};
const std::string kBadParameter = "LDAP Result Code -9 \"Bad parameter to an ldap routine\": ";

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
