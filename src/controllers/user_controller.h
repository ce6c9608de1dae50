// UserController: console users, login and logout (routes: Routes() below). The work is done by
// the plain functions of users/.
#pragma once

#include "controllers/console_controller.h"
#include "users/users.h"
#include "web/action.h"

namespace controllers {

// Maps the console's user endpoints to handler methods through a compile-time table of verb, path,
// name and member pointer; handlers that need stored users can get a store from Users().
class UserController : public ConsoleController {
 public:
  static constexpr auto Routes() {
    using C = UserController;
    // The id pattern takes digits only, so "getuser" and "changepassword" cannot match it as an
    // id.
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
  // Builds a new store on each call, from the shared pool and the configured password salt.
  users::Store Users() const { return {Pool(), models::PasswordSalt(Conf())}; }
};

}  // namespace controllers
