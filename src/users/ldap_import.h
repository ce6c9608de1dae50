// Importing console users from an LDAP directory (PUT /v1/user/getuser).
#pragma once

#include <cstddef>
#include <string>

#include "ldap/connection.h"

namespace db {
class Pool;
}

namespace users {

// Where to find the people and how to bind.
struct LdapImportRequest {
  std::string ldaphost;  // host name or address; the port is always 389
  std::string basedn;    // subtree to search
  std::string searchdn;  // bind name
  std::string password;  // bind password: used for the bind only, never stored or logged
};
// Reads "ldaphost", "basedn", "searchdn", "password" from a JSON object of texts (other
// values, or a body that is no such object, read as empty).
LdapImportRequest ReadLdapImportRequest(const std::string& body);
// Stores one disabled user per inetOrgPerson entry below basedn, in the order the
// directory sends them; an entry that cannot be stored is skipped. Returns the number
// stored. A directory failure, or a result beyond `limits`, throws util::ActionError (400,
// the client's text) before anything is stored; the connection is closed on every path.
size_t ImportUsersFromLdap(db::Pool& pool, const LdapImportRequest& req,
                           const ldap::SearchLimits& limits = {});

}  // namespace users
