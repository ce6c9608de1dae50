// UserController: console users, login and logout (routes: Routes() below). The work is done by the
// plain functions below, which know nothing of HTTP; they throw UserActionError with the envelope's
// code and message.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "ldap/connection.h"
#include "models/user.h"
#include "util/validator.h"
#include "web/action.h"
#include "web/base_controller.h"

namespace controllers {

struct UserActionError : std::runtime_error {
  UserActionError(int c, const std::string& text) : std::runtime_error(text), code(c) {}
  int code;
};

// The validated form of a creation request (`UserInfo`) and of a login (`LoginUser`).
util::ValidationErrors ValidateUserInfo(const std::map<std::string, std::string>& in);
util::ValidationErrors ValidateLoginUser(const std::map<std::string, std::string>& in);
// The Chinese messages joined as "Field: message; ..." (MapToString).
std::string JoinedMessages(const util::ValidationErrors& errs);

// Go's strconv.Atoi, with its error texts ("strconv.Atoi: parsing \"x\": invalid syntax").
int64_t ParseDecimalId(const std::string& text);

// POST /v1/user: the stored user (with its new id and times).
models::User CreateUser(const std::map<std::string, std::string>& in);
// POST /v1/user/login: the user to put into the session.
models::User CheckLogin(const std::string& body);
// GET /v1/user/:id
models::User UserDetail(const std::string& id_text);
// PUT /v1/user/:id: writes the caller's own row; returns the record answered.
models::User EditOwnProfile(const std::string& id_text, const std::string& body,
                            int64_t session_user_id);
// PUT /v1/user/changepassword
void ChangeOwnPassword(const std::string& body, int64_t session_user_id);

// PUT /v1/user/getuser: where to find the people and how to bind.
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
// stored. A directory failure, or a result beyond `limits`, throws UserActionError (400,
// the client's text) before anything is stored; the connection is closed on every path.
size_t ImportUsersFromLdap(const LdapImportRequest& req, const ldap::SearchLimits& limits = {});

class UserController : public web::BaseController {
 public:
  static constexpr auto Routes() {
    using C = UserController;
    return std::to_array<web::ControllerRoute<C>>({
        {"POST", "/v1/user/login", "Login", &C::Login},
        {"GET", "/v1/user/logout", "Logout", &C::Logout},
        {"PUT", "/v1/user/changepassword", "ChangePassword", &C::ChangePassword},
        {"GET", "/v1/user", "Get", &C::Get},
        {"GET", "/v1/user/:id([0-9]+)", "Detail", &C::Detail},
        {"POST", "/v1/user", "Post", &C::Post},
        {"PUT", "/v1/user/:id([0-9]+)", "Put", &C::Put},
        {"PUT", "/v1/user/getuser", "GetUserFromLdap", &C::GetUserFromLdap},
    });
  }

  void Post();
  void Login();
  void Logout();
  void Get();
  void Detail();
  void Put();
  void ChangePassword();
  void GetUserFromLdap();

 private:
  [[noreturn]] void Fail(const UserActionError& e);
};

}  // namespace controllers
