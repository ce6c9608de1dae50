/*
 * Answers the user actions: create, log in and out, list, view, edit, change password and import
 * from LDAP. Each writes its audit record first, hands the work to the users functions or the
 * model, and then answers. Login and Logout also set and remove the session's "User" entry.
 */
#include "controllers/user_controller.h"

#include <map>
#include <string>
#include <vector>

#include "json/value.h"
#include "models/user.h"
#include "users/ldap_import.h"
#include "users/users.h"
#include "util/action_error.h"

namespace controllers {
namespace {

constexpr const char* kModule = "用户";

// Captures the user by reference, so the payload must be used while the caller's user is still in
// scope.
web::Payload ResultJson(const models::User& u) {
  return [&u](json::Writer& w) { u.ToResultJson(w); };
}

}  // namespace

void UserController::Post() {
  RecordSyslog(kModule, "用户/创建用户");
  std::string ignored;  // a body that is no object of texts leaves the fields empty
  models::User u = users::CreateUser(Users(), json::ParseStringMap(Body(), &ignored));
  SuccessData(ResultJson(u));
}

void UserController::Login() {
  // Written before the credentials are checked, so a failed login is recorded too.
  RecordSyslog(kModule, "用户/登录用户");
  models::User u = users::CheckLogin(Users(), Body());
  json::Writer session_copy;
  u.ToJson(session_copy);
  // A fresh session id at every login: an id planted before login is never promoted.
  RegenerateSession();
  // Must follow RegenerateSession, so that the user is stored under the new session id.
  SetSession("User", session_copy.Take());
  SuccessData(ResultJson(u));
}

void UserController::Logout() {
  RecordSyslog(kModule, "用户/退出用户");
  DelSession("User");
  SuccessData(json::Value("退出成功"));
}

void UserController::Get() {
  RecordSyslog(kModule, "用户/获取用户列表");
  std::vector<models::User> all = util::Attempt([this] { return models::User::GetAll(Pool()); });
  SuccessData([&all](json::Writer& w) {
    w.BeginArray();
    for (const models::User& u : all) u.ToJson(w);
    w.EndArray();
  });
}

void UserController::Detail() {
  RecordSyslog(kModule, "用户信息/查看用户");
  models::User u = users::UserDetail(Users(), Param(":id"));
  SuccessData(ResultJson(u));
}

void UserController::Put() {
  RecordSyslog(kModule, "用户/修改用户信息");
  // Passes both the path's :id and the current user's id to the edit.
  models::User u = users::EditOwnProfile(Users(), Param(":id"), Body(), User.Id);
  SuccessData(ResultJson(u));
}

void UserController::ChangePassword() {
  RecordSyslog(kModule, "用户/修改用户密码");
  users::ChangeOwnPassword(Users(), Body(), User.Id);
  SuccessData(json::Value("修改成功！"));
}

void UserController::GetUserFromLdap() {
  RecordSyslog(kModule, "用户/由Ldap导入用户");
  // The body is read before the import starts, so a failure to read it imports nothing.
  users::ImportUsersFromLdap(Pool(), users::ReadLdapImportRequest(Body()));
  SuccessData(json::Value("LDAP导入用户成功！"));
}

}  // namespace controllers
