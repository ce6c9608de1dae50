/*
 * Stores console users, converts them to and from JSON, and checks their passwords. Reads and
 * writes go through SQL statements built from one column table. Password holds a hash by the time
 * a user is stored: the methods here write it as it stands, so the caller runs HashPassword first,
 * as EnsureAdminUser does. CheckPassword accepts both Argon2id and salted MD5 hashes and tells the
 * caller which kind matched.
 */
#include "models/user.h"

#include "db/columns.h"
#include "db/db.h"
#include "util/config.h"
#include "util/log.h"
#include "util/md5.h"
#include "util/password_hash.h"

namespace models {
namespace {

// The `user` table's columns, in the order its full reads select them.
const db::Column<User> kUserTable[] = {
    {"id", &User::Id},
    {"created_at", &User::CreatedAt},
    {"updated_at", &User::UpdatedAt},
    {"username", &User::Username},
    {"password", &User::Password},
    {"gender", &User::Gender},
    {"mobile", &User::Mobile},
    {"email", &User::Email},
    {"description", &User::Description},
    {"status", &User::Status},
};
constexpr std::string_view kUserTableName = "user";

// The trailing space separates the table name from the WHERE that GetByName and GetById append.
const db::Statement<User> kSelectUser = db::Select(kUserTableName, db::All<User>(kUserTable), " ");
const db::Statement<User> kInsertUser =
    db::Insert(kUserTableName, db::AllBut<User>(kUserTable, {"id"}));
// Username, password and status are not in this list, so Update leaves them as stored even when
// the object holds other values.
const db::Statement<User> kUpdateUser = db::UpdateById(
    kUserTableName,
    db::Pick<User>(kUserTable, {"gender", "email", "mobile", "description", "updated_at"}));
const db::Statement<User> kUpdatePassword =
    db::UpdateById(kUserTableName, db::Pick<User>(kUserTable, {"password", "updated_at"}));
// The enabled users, without their password hashes.
const db::Statement<User> kSelectEnabled =
    db::Select(kUserTableName,
               db::Pick<User>(kUserTable, {"id", "username", "gender", "mobile", "email",
                                           "description", "status", "created_at", "updated_at"}),
               " WHERE `status` = ?");

// An update of `u` as it would be with updated_at = `now`.
int64_t ExecUpdateAt(db::Pool& pool, const db::Statement<User>& st, const User& u, Time now) {
  // Working on a copy lets the callers set their own UpdatedAt only after the update has
  // succeeded.
  User row = u;
  row.UpdatedAt = now;
  return db::ExecUpdate(pool, st, row, u.Id);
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

// Unlike ToJson, this leaves out the password key altogether, and the status too.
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

// Builds a new user from the JSON alone; to lay JSON over existing values, use Overlay.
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

// Changes only the fields the JSON supplies: a missing or null key keeps the old value. A value of
// the wrong type also keeps it and makes the result false, but the other fields are still applied.
// With {"gender": "1", "mobile": "555"}, gender stays, mobile becomes 555 and the call returns
// false. Password is taken as given, not hashed.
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
    // An unsigned number passes only if it is still non-negative as int64_t; 2^63, which wraps to
    // a negative value, is refused.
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
    // Parsed into a local first, so that text which fails to parse cannot disturb the field.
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

int64_t User::Create(db::Pool& pool) {
  Time now = Time::Now();
  User row = *this;
  row.CreatedAt = now;
  row.UpdatedAt = now;
  db::ExecResult r = pool.Exec(kInsertUser.sql, db::Params(row, kInsertUser.columns));
  Id = r.last_insert_id;
  CreatedAt = now;
  UpdatedAt = now;
  return Id;
}

void User::GetByName(db::Pool& pool) {
  const db::Statement<User>& st = kSelectUser;
  // Username is the search key and is then overwritten from the row. When no row matches, QueryOne
  // throws before ReadRow runs, so *this is unchanged.
  db::ReadRow(pool.QueryOne(st.sql + "WHERE `username` = ? LIMIT 1", {Username}), st.columns, this);
}

void User::GetById(db::Pool& pool) {
  const db::Statement<User>& st = kSelectUser;
  db::ReadRow(pool.QueryOne(st.sql + "WHERE `id` = ? LIMIT 1", {Id}), st.columns, this);
}

int64_t User::Update(db::Pool& pool) {
  Time now = Time::Now();
  int64_t n = ExecUpdateAt(pool, kUpdateUser, *this, now);
  UpdatedAt = now;
  return n;
}

int64_t User::UpdatePasswordById(db::Pool& pool) {
  Time now = Time::Now();
  int64_t n = ExecUpdateAt(pool, kUpdatePassword, *this, now);
  UpdatedAt = now;
  return n;
}

std::vector<User> User::GetAll(db::Pool& pool) {
  std::vector<User> users;
  const db::Statement<User>& st = kSelectEnabled;
  // Status 1 means enabled. The password column is not selected, so Password stays empty in these
  // users and they must not be passed to UpdatePasswordById.
  for (const db::Row& r : pool.Query(st.sql, {int64_t{1}})) {
    User u;
    db::ReadRow(r, st.columns, &u);
    users.push_back(std::move(u));
  }
  return users;
}

std::string PasswordMD5(const std::string& password, std::string_view salt) {
  return util::Md5Hex(password + std::string(salt));
}

// MD5 hashes match only under the salt they were made with, so changing this setting locks out
// users who still have one. Argon2id hashes do not depend on it.
std::string PasswordSalt(const util::Config& conf) {
  return conf.StringOr("password_salt", "plumtree");
}

std::string HashPassword(const std::string& password) { return util::HashArgon2id(password); }

// The first flag says whether the password matches. The second is set only for a match against an
// MD5 hash, so the caller can tell that the stored value is in the older format.
PasswordCheck CheckPassword(const std::string& password, const std::string& stored,
                            std::string_view salt) {
  // An Argon2id hash is decided here for good; a mismatch does not fall through to the MD5
  // comparison.
  if (util::IsArgon2idHash(stored)) return {util::VerifyArgon2id(password, stored), false};
  if (util::IsMd5Hex(stored) && util::ConstantTimeEquals(PasswordMD5(password, salt), stored)) {
    return {true, true};
  }
  return {};
}

// Creates the configured first user if the name is not taken. Both settings must be filled in, or
// nothing happens. Only NoRowError from the read leads on to the insert; other failures are logged
// and end the call, so they do not reach the caller as exceptions.
void EnsureAdminUser(db::Pool& pool, const util::Config& conf) {
  std::string name = conf.String("admin_username");
  std::string password = conf.String("admin_password");
  if (name.empty() || password.empty()) return;
  try {
    User existing;
    existing.Username = name;
    existing.GetByName(pool);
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
    // Without status 1 the new user would be missing from GetAll.
    u.Status = 1;
    u.Create(pool);
    LOG_INFO("first user created:", name);
  } catch (const std::exception& e) {
    LOG_ERROR("first user: cannot create user", name, "-", e.what());
  }
}

}  // namespace models
