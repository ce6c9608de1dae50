#include "controllers/user_controller.h"

#include <chrono>

#include "db/db.h"
#include "json/value.h"
#include "ldap/connection.h"
#include "util/log.h"
#include "util/number.h"
#include "util/password_hash.h"
#include "util/text.h"

namespace controllers {
namespace {

constexpr const char* kModule = "用户";
constexpr const char* kDatabaseFailed = "数据库错误";

std::string Get(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The Go decoder's wording for a member of the wrong type in the ChangePassword body.
std::string JsonTypeName(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::kBool:
      return "bool";
    case json::Value::Type::kInt:
    case json::Value::Type::kUint:
    case json::Value::Type::kDouble:
      return "number";
    case json::Value::Type::kArray:
      return "array";
    case json::Value::Type::kObject:
      return "object";
    default:
      return "string";
  }
}

struct PasswordChange {
  std::string old_password, new_password, new_password_repeat;
};

PasswordChange DecodePasswordChange(const std::string& body) {
  std::string error;
  std::optional<json::Value> v = json::TryParse(body, &error);
  if (!v) throw UserActionError(404, error);
  PasswordChange pc;
  if (v->is_null()) return pc;
  if (!v->is_object()) {
    throw UserActionError(404, "json: cannot unmarshal " + JsonTypeName(*v) +
                                   " into Go value of type controllers.ChangePassword");
  }
  std::string first_error;
  auto take = [&](const char* key, std::string* field) {
    const json::Value* m = v->Find(key);
    if (!m || m->is_null()) return;
    if (m->is_string()) {
      *field = m->as_string();
    } else if (first_error.empty()) {
      first_error = "json: cannot unmarshal " + JsonTypeName(*m) +
                    " into Go struct field ChangePassword." + key + " of type string";
    }
  };
  take("old_password", &pc.old_password);
  take("new_password", &pc.new_password);
  take("new_password_repeat", &pc.new_password_repeat);
  if (!first_error.empty()) throw UserActionError(404, first_error);
  return pc;
}

// A read by id: no row is 404 with the ORM's text; any other database failure is 400.
models::User ReadUserById(int64_t id) {
  models::User u;
  u.Id = id;
  try {
    u.GetById();
  } catch (const db::NoRowError& e) {
    LOG_ERROR(e.what());
    throw UserActionError(404, e.what());
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw UserActionError(400, e.what());
  }
  return u;
}

}  // namespace

util::ValidationErrors ValidateUserInfo(const std::map<std::string, std::string>& in) {
  return util::ValidateStruct(
      "UserInfo",
      {
          {"Username", Get(in, "username"), std::nullopt, "required,min=3,max=12,alphanum"},
          {"Password", Get(in, "password"), std::nullopt, "required,min=8,max=20"},
          {"PasswordRepeat", Get(in, "passwordRepeat"), std::nullopt,
           "required,min=8,max=16,alphanum,eqfield=Password"},
          {"Gender", Get(in, "sex"), std::nullopt, "omitempty,oneof=0 1,numeric"},
          {"Mobile", Get(in, "mobile"), std::nullopt, "omitempty,len=11,numeric"},
          {"Email", Get(in, "email"), std::nullopt, "required,email"},
          {"Description", Get(in, "description"), std::nullopt, "omitempty,max=20"},
      });
}

util::ValidationErrors ValidateLoginUser(const std::map<std::string, std::string>& in) {
  return util::ValidateStruct(
      "LoginUser",
      {
          {"Username", Get(in, "username"), std::nullopt, "required,min=3,max=12,alphanum"},
          {"Password", Get(in, "password"), std::nullopt, "required,min=8,max=20,alphanum"},
      });
}

std::string JoinedMessages(const util::ValidationErrors& errs) {
  return util::MapToString(errs.Translate());
}

// A failed check is logged and answered 400 with the joined field messages.
static void RequireValid(const util::ValidationErrors& errs) {
  if (errs.empty()) return;
  std::string joined = JoinedMessages(errs);
  LOG_ERROR(joined);
  throw UserActionError(400, joined);
}

int64_t ParseDecimalId(const std::string& text) {
  util::ParsedInt n = util::ParseInt64(text);
  if (!n.ok()) throw UserActionError(400, util::AtoiErrorText(text, n.error));
  return n.value;
}

models::User CreateUser(const std::map<std::string, std::string>& in) {
  models::User existing;
  existing.Username = Get(in, "username");
  try {
    existing.GetByName();
    LOG_ERROR("名字已经存在！");
    throw UserActionError(400, "名字已经存在！");
  } catch (const db::Error&) {
    // Not found or not readable: treated as free; the insert reports a database failure.
  }
  RequireValid(ValidateUserInfo(in));
  models::User u;
  u.Username = Get(in, "username");
  try {
    u.Gender = ParseDecimalId(Get(in, "sex"));
  } catch (const UserActionError&) {
    u.Gender = 0;
  }
  u.Mobile = Get(in, "mobile");
  u.Email = Get(in, "email");
  u.Description = Get(in, "description");
  u.Password = models::HashPassword(Get(in, "password"));
  u.Status = 1;
  try {
    u.Create();
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw UserActionError(400, e.what());
  }
  return u;
}

models::User CheckLogin(const std::string& body) {
  std::string error;
  std::map<std::string, std::string> in = json::ParseStringMap(body, &error);
  if (!error.empty()) {
    LOG_ERROR(error);
    throw UserActionError(400, error);
  }
  RequireValid(ValidateLoginUser(in));
  models::User u;
  u.Username = Get(in, "username");
  try {
    u.GetByName();
  } catch (const db::NoRowError& e) {
    LOG_ERROR(e.what());
    throw UserActionError(404, "用户不存在!");
  } catch (const db::Error& e) {
    // The database is unreachable: say so rather than claim the user does not exist, but
    // without its text (host names, tables) to a caller who has not logged in.
    LOG_ERROR(e.what());
    throw UserActionError(400, kDatabaseFailed);
  }
  if (u.Status == 0) {
    LOG_ERROR("该账号已禁用，不能登录！");
    throw UserActionError(400, "该账号已禁用，不能登录！");
  }
  models::PasswordCheck check;
  try {
    check = models::CheckPassword(Get(in, "password"), u.Password);
  } catch (const util::HashBusy& e) {
    // Password checks are limited in number at once; one that found no slot in time
    // fails as a wrong password does, telling a guesser nothing more.
    LOG_ERROR("login of", u.Username, "not checked:", e.what());
    check.match = false;
  }
  if (!check.match) {
    LOG_ERROR("密码不正确！");
    throw UserActionError(400, "密码不正确！");
  }
  if (check.outdated) {
    // An MD5 row is rewritten in the current form now that the password is known; a
    // failure leaves the old row, which still works.
    models::User upgraded = u;
    upgraded.Password = models::HashPassword(Get(in, "password"));
    try {
      upgraded.UpdatePasswordById();
    } catch (const db::Error& e) {
      LOG_ERROR("password hash upgrade of user", u.Id, "failed:", e.what());
    }
  }
  u.Password.clear();  // the session copy never holds the hash
  return u;
}

models::User UserDetail(const std::string& id_text) {
  return ReadUserById(ParseDecimalId(id_text));
}

models::User EditOwnProfile(const std::string& id_text, const std::string& body,
                            int64_t session_user_id) {
  models::User u = ReadUserById(ParseDecimalId(id_text));
  if (std::optional<json::Value> v = json::TryParse(body)) u.Overlay(*v);
  u.Id = session_user_id;
  try {
    u.Update();
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw UserActionError(400, e.what());
  }
  return u;
}

void ChangeOwnPassword(const std::string& body, int64_t session_user_id) {
  PasswordChange pc;
  try {
    pc = DecodePasswordChange(body);
  } catch (const UserActionError& e) {
    LOG_ERROR(e.what());
    throw;
  }
  if (pc.new_password != pc.new_password_repeat) {
    LOG_ERROR("新密码不一致");
    throw UserActionError(400, "新密码不一致");
  }
  models::User u;
  u.Id = session_user_id;
  try {
    u.GetById();
  } catch (const db::NoRowError&) {
    u = models::User{};  // no row: the old password cannot match
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    throw UserActionError(400, e.what());
  }
  if (!models::CheckPassword(pc.old_password, u.Password).match) {
    LOG_ERROR("旧密码输入错误！");
    throw UserActionError(400, "旧密码输入错误！");
  }
  u.Password = models::HashPassword(pc.new_password);
  try {
    u.UpdatePasswordById();
  } catch (const db::Error& e) {
    // A password that was not stored must not be reported as changed.
    LOG_ERROR(e.what());
    throw UserActionError(400, e.what());
  }
}

namespace {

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
  std::map<std::string, std::string> in = json::ParseStringMap(body, &ignored);
  return {Get(in, "ldaphost"), Get(in, "basedn"), Get(in, "searchdn"), Get(in, "password")};
}

size_t ImportUsersFromLdap(const LdapImportRequest& req, const ldap::SearchLimits& limits) {
  std::vector<ldap::Entry> entries;
  try {
    ldap::Connection conn =
        ldap::Connection::Connect(ldap::ServerUrl(req.ldaphost, kLdapPort), kLdapConnectTimeout);
    conn.SimpleBind(req.searchdn, req.password);
    entries = conn.Search(req.basedn, kLdapPersonFilter, LdapAttributes(), limits);
    conn.Close();
  } catch (const ldap::LimitError& e) {
    LOG_ERROR(e.what());
    throw UserActionError(400, "LDAP导入失败：目录返回的条目超过上限（" +
                                   std::to_string(limits.max_entries) + "个或" +
                                   std::to_string(limits.max_bytes) + "字节），未导入任何用户");
  } catch (const ldap::Error& e) {
    LOG_ERROR(e.what());
    throw UserActionError(400, e.what());
  }
  size_t stored = 0;
  for (const ldap::Entry& entry : entries) {
    models::User u;
    u.Username = entry.FirstValue("cn");
    u.Email = entry.FirstValue("mail");
    u.Gender = 0;
    u.Mobile = "11111111111";
    u.Status = 0;
    u.Description = "import from ldap";
    try {
      u.Create();
      ++stored;
    } catch (const db::Error& e) {
      LOG_ERROR(entry.dn, e.what());  // skipped; the next entry is still imported
    }
  }
  return stored;
}

// ---- handlers ----

void UserController::Fail(const UserActionError& e) { ErrorMessageAndReturn(e.what(), e.code); }

void UserController::Post() {
  RecordSyslog(kModule, "用户/创建用户");
  std::string ignored;  // a body that is no object of texts leaves the fields empty
  std::map<std::string, std::string> in = json::ParseStringMap(Body(), &ignored);
  try {
    models::User u = CreateUser(in);
    SuccessData([&u](json::Writer& w) { u.ToResultJson(w); });
  } catch (const UserActionError& e) {
    Fail(e);
  }
}

void UserController::Login() {
  RecordSyslog(kModule, "用户/登录用户");
  try {
    models::User u = CheckLogin(Body());
    json::Writer session_copy;
    u.ToJson(session_copy);
    // A fresh session id at every login: an id planted before login is never promoted.
    RegenerateSession();
    SetSession("User", session_copy.Take());
    SuccessData([&u](json::Writer& w) { u.ToResultJson(w); });
  } catch (const UserActionError& e) {
    Fail(e);
  }
}

void UserController::Logout() {
  RecordSyslog(kModule, "用户/退出用户");
  DelSession("User");
  SuccessData(json::Value("退出成功"));
}

void UserController::Get() {
  RecordSyslog(kModule, "用户/获取用户列表");
  std::vector<models::User> users;
  try {
    users = models::User::GetAll();
  } catch (const db::Error& e) {
    LOG_ERROR(e.what());
    ErrorDataAndReturn(e);
  }
  SuccessData([&users](json::Writer& w) {
    w.BeginArray();
    for (const models::User& u : users) u.ToJson(w);
    w.EndArray();
  });
}

void UserController::Detail() {
  RecordSyslog(kModule, "用户信息/查看用户");
  try {
    models::User u = UserDetail(Param(":id"));
    SuccessData([&u](json::Writer& w) { u.ToResultJson(w); });
  } catch (const UserActionError& e) {
    Fail(e);
  }
}

void UserController::Put() {
  RecordSyslog(kModule, "用户/修改用户信息");
  try {
    models::User u = EditOwnProfile(Param(":id"), Body(), User.Id);
    SuccessData([&u](json::Writer& w) { u.ToResultJson(w); });
  } catch (const UserActionError& e) {
    Fail(e);
  }
}

void UserController::ChangePassword() {
  RecordSyslog(kModule, "用户/修改用户密码");
  try {
    ChangeOwnPassword(Body(), User.Id);
    SuccessData(json::Value("修改成功！"));
  } catch (const UserActionError& e) {
    Fail(e);
  }
}

void UserController::GetUserFromLdap() {
  RecordSyslog(kModule, "用户/由Ldap导入用户");
  try {
    ImportUsersFromLdap(ReadLdapImportRequest(Body()));
    SuccessData(json::Value("LDAP导入用户成功！"));
  } catch (const UserActionError& e) {
    ErrorDataAndReturn(e, e.code);
  }
}

}  // namespace controllers
