/*
 * Copies people from an LDAP directory into the user table. The request body becomes a bind name,
 * password and search base; one connection binds, searches and closes, and only then are the
 * collected entries stored one by one. Directory failures therefore end the import with nothing
 * written, while database failures cost single entries.
 */
#include "users/ldap_import.h"

#include <chrono>
#include <map>

#include "db/db.h"
#include "json/value.h"
#include "models/user.h"
#include "util/action_error.h"
#include "util/log.h"

namespace users {
namespace {

std::string Get(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

constexpr int kLdapPort = 389;
constexpr std::chrono::seconds kLdapConnectTimeout{60};
constexpr const char* kLdapPersonFilter = "(&(objectclass=inetOrgPerson))";

// "userPassword" is never asked for: the import does not use it, and over plain LDAP it
// would carry every person's password hash to us.
const std::vector<std::string>& LdapAttributes() {
  static const std::vector<std::string> attrs = {"dn", "cn", "mail", "Mobile"};
  return attrs;
}

}  // namespace

LdapImportRequest ReadLdapImportRequest(const std::string& body) {
  std::string ignored;
  // The parse error is dropped on purpose: missing keys become empty strings through Get, and no
  // failure is reported at this point.
  std::map<std::string, std::string> in = json::ParseStringMap(body, &ignored);
  return {Get(in, "ldaphost"), Get(in, "basedn"), Get(in, "searchdn"), Get(in, "password")};
}

size_t ImportUsersFromLdap(db::Pool& pool, const LdapImportRequest& req,
                           const ldap::SearchLimits& limits) {
  std::vector<ldap::Entry> entries;
  try {
    ldap::Connection conn =
        ldap::Connection::Connect(ldap::ServerUrl(req.ldaphost, kLdapPort), kLdapConnectTimeout);
    conn.SimpleBind(req.searchdn, req.password);
    entries = conn.Search(req.basedn, kLdapPersonFilter, LdapAttributes(), limits);
    conn.Close();
  } catch (const ldap::LimitError& e) {
    // The client is told both limits and that nothing was imported; the library's own text goes to
    // the log only.
    throw util::ActionError(400, "LDAP导入失败：目录返回的条目超过上限（" +
                                     std::to_string(limits.max_entries) + "个或" +
                                     std::to_string(limits.max_bytes) + "字节），未导入任何用户")
        .Log(e.what());
  } catch (const ldap::Error& e) {
    throw util::ActionError(400, e.what());
  }
  size_t stored = 0;
  for (const ldap::Entry& entry : entries) {
    models::User u;
    u.Username = entry.FirstValue("cn");
    u.Email = entry.FirstValue("mail");
    u.Gender = 0;
    u.Mobile = "11111111111";
    // CheckLogin refuses status 0, so an imported person cannot log in while the row keeps it; no
    // password is set here either.
    u.Status = 0;
    u.Description = "import from ldap";
    // Caught inside the loop so one refused row does not stop the rest: 5 entries with 1 failure
    // return 4.
    try {
      u.Create(pool);
      ++stored;
    } catch (const db::Error& e) {
      LOG_ERROR(entry.dn, e.what());  // skipped; the next entry is still imported
    }
  }
  return stored;
}

}  // namespace users
