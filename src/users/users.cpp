#include "users/users.h"

#include <chrono>

#include "db/db.h"
#include "json/go_body.h"
#include "json/value.h"
#include "util/action_error.h"
#include "util/log.h"
#include "util/number.h"
#include "util/password_hash.h"
#include "util/text.h"

namespace users {
namespace {

constexpr const char* kModule = "用户";
constexpr const char* kDatabaseFailed = "数据库错误";

std::string Get(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

struct PasswordChange {
  std::string old_password, new_password, new_password_repeat;
};
constexpr auto JsonFields(json::Tag<PasswordChange>) {
  using T = PasswordChange;
  return json::Fields{
      json::Field("old_password", &T::old_password),
      json::Field("new_password", &T::new_password),
      json::Field("new_password_repeat", &T::new_password_repeat),
  };
}

PasswordChange DecodePasswordChange(const std::string& body) {
  try {
    return json::DecodeGoBody<PasswordChange>(body, "controllers.ChangePassword");
  } catch (const json::GoBodyError& e) {
    throw util::ActionError(404, e.what());
  }
}

// A read by id: no row is 404 with the ORM's text; any other database failure is 400.
models::User ReadUserById(db::Pool& pool, int64_t id) {
  models::User u;
  u.Id = id;
  try {
    u.GetById(pool);
  } catch (const db::NoRowError& e) {
    throw util::ActionError(404, e.what());
  } catch (const db::Error& e) {
    throw util::ActionError(400, e.what());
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
  throw util::ActionError(400, JoinedMessages(errs));
}

int64_t ParseDecimalId(const std::string& text) {
  util::ParsedInt n = util::ParseInt64(text);
  if (!n.ok()) throw util::ActionError(400, util::AtoiErrorText(text, n.error)).Unlogged();
  return n.value;
}

models::User CreateUser(const Store& store, const std::map<std::string, std::string>& in) {
  models::User existing;
  existing.Username = Get(in, "username");
  try {
    existing.GetByName(store.pool);
    throw util::ActionError(400, "名字已经存在！");
  } catch (const db::Error&) {
    // Not found or not readable: treated as free; the insert reports a database failure.
  }
  RequireValid(ValidateUserInfo(in));
  models::User u;
  u.Username = Get(in, "username");
  try {
    u.Gender = ParseDecimalId(Get(in, "sex"));
  } catch (const util::ActionError&) {
    u.Gender = 0;
  }
  u.Mobile = Get(in, "mobile");
  u.Email = Get(in, "email");
  u.Description = Get(in, "description");
  u.Password = models::HashPassword(Get(in, "password"));
  u.Status = 1;
  try {
    u.Create(store.pool);
  } catch (const db::Error& e) {
    throw util::ActionError(400, e.what());
  }
  return u;
}

models::User CheckLogin(const Store& store, const std::string& body) {
  std::string error;
  std::map<std::string, std::string> in = json::ParseStringMap(body, &error);
  if (!error.empty()) throw util::ActionError(400, error);
  RequireValid(ValidateLoginUser(in));
  models::User u;
  u.Username = Get(in, "username");
  try {
    u.GetByName(store.pool);
  } catch (const db::NoRowError& e) {
    throw util::ActionError(404, "用户不存在!").Log(e.what());
  } catch (const db::Error& e) {
    // The database is unreachable: say so rather than claim the user does not exist, but
    // without its text (host names, tables) to a caller who has not logged in.
    throw util::ActionError(400, kDatabaseFailed).Log(e.what());
  }
  if (u.Status == 0) throw util::ActionError(400, "该账号已禁用，不能登录！");
  models::PasswordCheck check;
  try {
    check = models::CheckPassword(Get(in, "password"), u.Password, store.password_salt);
  } catch (const util::HashBusy& e) {
    // Password checks are limited in number at once; one that found no slot in time
    // fails as a wrong password does, telling a guesser nothing more.
    LOG_ERROR("login of", u.Username, "not checked:", e.what());
    check.match = false;
  }
  if (!check.match) throw util::ActionError(400, "密码不正确！");
  if (check.outdated) {
    // An MD5 row is rewritten in the current form now that the password is known; a
    // failure leaves the old row, which still works.
    models::User upgraded = u;
    upgraded.Password = models::HashPassword(Get(in, "password"));
    try {
      upgraded.UpdatePasswordById(store.pool);
    } catch (const db::Error& e) {
      LOG_ERROR("password hash upgrade of user", u.Id, "failed:", e.what());
    }
  }
  u.Password.clear();  // the session copy never holds the hash
  return u;
}

models::User UserDetail(const Store& store, const std::string& id_text) {
  return ReadUserById(store.pool, ParseDecimalId(id_text));
}

models::User EditOwnProfile(const Store& store, const std::string& id_text, const std::string& body,
                            int64_t session_user_id) {
  models::User u = ReadUserById(store.pool, ParseDecimalId(id_text));
  if (std::optional<json::Value> v = json::TryParse(body)) u.Overlay(*v);
  u.Id = session_user_id;
  try {
    u.Update(store.pool);
  } catch (const db::Error& e) {
    throw util::ActionError(400, e.what());
  }
  return u;
}

void ChangeOwnPassword(const Store& store, const std::string& body, int64_t session_user_id) {
  PasswordChange pc = DecodePasswordChange(body);
  if (pc.new_password != pc.new_password_repeat) throw util::ActionError(400, "新密码不一致");
  models::User u;
  u.Id = session_user_id;
  try {
    u.GetById(store.pool);
  } catch (const db::NoRowError&) {
    u = models::User{};  // no row: the old password cannot match
  } catch (const db::Error& e) {
    throw util::ActionError(400, e.what());
  }
  if (!models::CheckPassword(pc.old_password, u.Password, store.password_salt).match) {
    throw util::ActionError(400, "旧密码输入错误！");
  }
  u.Password = models::HashPassword(pc.new_password);
  try {
    u.UpdatePasswordById(store.pool);
  } catch (const db::Error& e) {
    // A password that was not stored must not be reported as changed.
    throw util::ActionError(400, e.what());
  }
}

}  // namespace users
