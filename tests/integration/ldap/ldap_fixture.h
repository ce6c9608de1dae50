// The test directory started by `scripts/services.sh start ldap` (a private slapd on port
// 389 of a loopback address; layout in scripts/services.d/ldap.sh), and what the real
// `ldapsearch` tool reads from it.
#pragma once

#include <string>
#include <vector>

namespace binnacle_test {

struct TestDirectory {
  std::string host;            // LDAP_HOST, port 389
  std::string base;            // LDAP_BASEDN
  std::string binddn;          // LDAP_BINDDN
  std::string limited_binddn;  // LDAP_LIMITED_BINDDN: at most two entries per search
  std::string password;        // LDAP_PASSWORD, of both bind users
  std::string log;             // LDAP_LOG: slapd's operation log

  static TestDirectory FromServices();
  std::string Url() const { return "ldap://" + host + ":389"; }
  std::string People() const { return "ou=people," + base; }
  std::string Services() const { return "ou=services," + base; }
  std::string Odd() const { return "ou=odd," + base; }
};

// An entry as `ldapsearch` shows it: its name and its first "cn" and "mail" ("" if none).
struct LdapsearchEntry {
  std::string dn, cn, mail;
  bool operator==(const LdapsearchEntry&) const = default;
};

// Runs ldapsearch as the bind user: subtree below `base`, `filter`, attributes cn and mail.
std::vector<LdapsearchEntry> Ldapsearch(const TestDirectory& dir, const std::string& base,
                                        const std::string& filter);

// A loopback address where nothing listens on port 389 (a connection is refused).
std::string UnusedLoopbackAddress();

std::string ReadFile(const std::string& path);

}  // namespace binnacle_test
