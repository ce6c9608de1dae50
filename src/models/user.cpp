#include "models/user.h"

#include "db/db.h"
#include "util/config.h"
#include "util/log.h"
#include "util/md5.h"
#include "util/password_hash.h"

namespace models {
namespace {

constexpr const char* kUserColumns =
    "`id`, `created_at`, `updated_at`, `username`, `password`, `gender`, `mobile`, `email`, "
    "`description`, `status`";
const std::string kSelectUser = std::string("SELECT ") + kUserColumns + " FROM `user` ";
constexpr const char* kInsertUser =
    "INSERT INTO `user` (`created_at`, `updated_at`, `username`, `password`, `gender`, `mobile`, "
    "`email`, `description`, `status`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char* kUpdateUser =
    "UPDATE `user` SET `gender` = ?, `email` = ?, `mobile` = ?, `description` = ?, "
    "`updated_at` = ? WHERE `id` = ?";
constexpr const char* kUpdatePassword =
    "UPDATE `user` SET `password` = ?, `updated_at` = ? WHERE `id` = ?";
constexpr const char* kSelectEnabled =
    "SELECT `id`, `username`, `gender`, `mobile`, `email`, `description`, `status`, "
    "`created_at`, `updated_at` FROM `user` WHERE `status` = ?";

void FromRow(const db::Row& r, User* u) {
  u->Id = r.Int(0);
  u->CreatedAt = r.Datetime(1);
  u->UpdatedAt = r.Datetime(2);
  u->Username = r.Text(3);
  u->Password = r.Text(4);
  u->Gender = r.Int(5);
  u->Mobile = r.Text(6);
  u->Email = r.Text(7);
  u->Description = r.Text(8);
  u->Status = r.Int(9);
}

}  // namespace

void User::ToJson(json::Writer& w) const {
  w.BeginObject();
  WriteBaseJson(w);
  w.Field("username", Username);
  w.Field("password", "");  // the hash never leaves the server
  w.Field("gender", Gender);
  w.Field("mobile", Mobile);
  w.Field("email", Email);
  w.Field("description", Description);
  w.Field("status", Status);
  w.EndObject();
}

void User::ToResultJson(json::Writer& w) const {
  w.BeginObject();
  WriteBaseJson(w);
  w.Field("username", Username);
  w.Field("gender", Gender);
  w.Field("mobile", Mobile);
  w.Field("email", Email);
  w.Field("description", Description);
  w.EndObject();
}

User User::FromJson(const json::Value& v) {
  User u;
  u.ReadBaseJson(v);
  u.Username = JsonText(v, "username");
  u.Password = JsonText(v, "password");
  u.Gender = JsonInt(v, "gender");
  u.Mobile = JsonText(v, "mobile");
  u.Email = JsonText(v, "email");
  u.Description = JsonText(v, "description");
  u.Status = JsonInt(v, "status");
  return u;
}

bool User::Overlay(const json::Value& v) {
  if (!v.is_object()) return false;
  bool all_fit = true;
  auto text = [&](std::string_view key, std::string* field) {
    const json::Value* m = v.Find(key);
    if (!m || m->is_null()) return;
    if (m->is_string()) {
      *field = m->as_string();
    } else {
      all_fit = false;
    }
  };
  auto number = [&](std::string_view key, int64_t* field) {
    const json::Value* m = v.Find(key);
    if (!m || m->is_null()) return;
    if (m->type() == json::Value::Type::kInt ||
        (m->type() == json::Value::Type::kUint && m->as_int() >= 0)) {
      *field = m->as_int();
    } else {
      all_fit = false;
    }
  };
  auto time = [&](std::string_view key, Time* field) {
    const json::Value* m = v.Find(key);
    if (!m || m->is_null()) return;
    Time t;
    if (m->is_string() && Time::Parse(m->as_string(), &t)) {
      *field = t;
    } else {
      all_fit = false;
    }
  };
  number("id", &Id);
  time("created_at", &CreatedAt);
  time("updated_at", &UpdatedAt);
  text("username", &Username);
  text("password", &Password);
  number("gender", &Gender);
  text("mobile", &Mobile);
  text("email", &Email);
  text("description", &Description);
  number("status", &Status);
  return all_fit;
}

int64_t User::Create() {
  Time now = Time::Now();
  db::ExecResult r = db::Default().Exec(
      kInsertUser, {now, now, Username, Password, Gender, Mobile, Email, Description, Status});
  Id = r.last_insert_id;
  CreatedAt = now;
  UpdatedAt = now;
  return Id;
}

void User::GetByName() {
  FromRow(db::Default().QueryOne(kSelectUser + "WHERE `username` = ? LIMIT 1", {Username}), this);
}

void User::GetById() {
  FromRow(db::Default().QueryOne(kSelectUser + "WHERE `id` = ? LIMIT 1", {Id}), this);
}

int64_t User::Update() {
  Time now = Time::Now();
  db::ExecResult r = db::Default().Exec(kUpdateUser, {Gender, Email, Mobile, Description, now, Id});
  UpdatedAt = now;
  return r.affected_rows;
}

int64_t User::UpdatePasswordById() {
  Time now = Time::Now();
  db::ExecResult r = db::Default().Exec(kUpdatePassword, {Password, now, Id});
  UpdatedAt = now;
  return r.affected_rows;
}

std::vector<User> User::GetAll() {
  std::vector<User> users;
  for (const db::Row& r : db::Default().Query(kSelectEnabled, {int64_t{1}})) {
    User u;
    u.Id = r.Int(0);
    u.Username = r.Text(1);
    u.Gender = r.Int(2);
    u.Mobile = r.Text(3);
    u.Email = r.Text(4);
    u.Description = r.Text(5);
    u.Status = r.Int(6);
    u.CreatedAt = r.Datetime(7);
    u.UpdatedAt = r.Datetime(8);
    users.push_back(std::move(u));
  }
  return users;
}

std::string PasswordMD5(const std::string& password) {
  return util::Md5Hex(password + util::Appconf().StringOr("password_salt", "plumtree"));
}

std::string HashPassword(const std::string& password) { return util::HashArgon2id(password); }

PasswordCheck CheckPassword(const std::string& password, const std::string& stored) {
  if (util::IsArgon2idHash(stored)) return {util::VerifyArgon2id(password, stored), false};
  if (util::IsMd5Hex(stored) && util::ConstantTimeEquals(PasswordMD5(password), stored)) {
    return {true, true};
  }
  return {};
}

void EnsureAdminUser(const util::Config& conf) {
  std::string name = conf.String("admin_username");
  std::string password = conf.String("admin_password");
  if (name.empty() || password.empty()) return;
  try {
    User existing;
    existing.Username = name;
    existing.GetByName();
    return;  // already there; its password is left as it is
  } catch (const db::NoRowError&) {
  } catch (const std::exception& e) {
    LOG_ERROR("first user: cannot read user", name, "-", e.what());
    return;
  }
  try {
    User u;
    u.Username = name;
    u.Password = HashPassword(password);
    u.Status = 1;
    u.Create();
    LOG_INFO("first user created:", name);
  } catch (const std::exception& e) {
    LOG_ERROR("first user: cannot create user", name, "-", e.what());
  }
}

}  // namespace models
