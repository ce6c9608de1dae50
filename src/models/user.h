// User: a console user (table "user"). Operations run on the given pool and throw
// db::Error (db::NoRowError for a read that finds nothing). The password hash is never
// written to JSON ("password" is always "").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/base_model.h"

namespace util {
class Config;
}

namespace models {

struct User : BaseModel {
  std::string Username;
  std::string Password;  // HashPassword's text (older rows: PasswordMD5's); "" for LDAP users
  int64_t Gender = 0;    // 0 female, 1 male
  std::string Mobile;
  std::string Email;
  std::string Description;
  int64_t Status = 0;  // 0 disabled, 1 enabled

  // Keys "id","created_at","updated_at","username","password"(always ""),"gender",
  // "mobile","email","description","status".
  void ToJson(json::Writer& w) const;
  static User FromJson(const json::Value& v);
  // The ResultUser shape: no "password", no "status".
  void ToResultJson(json::Writer& w) const;
  // Lays a JSON object over the record as Go's json.Unmarshal does: members of the right
  // type replace fields, null and unknown keys are skipped. Returns false when the value
  // is no object or some member had the wrong type (the others are still applied).
  bool Overlay(const json::Value& v);

  int64_t Create(db::Pool& pool);              // insert; sets Id and the times, returns the id
  void GetByName(db::Pool& pool);              // read by Username into *this
  void GetById(db::Pool& pool);                // read by Id into *this
  int64_t Update(db::Pool& pool);              // gender, email, mobile, description (+updated_at)
  int64_t UpdatePasswordById(db::Pool& pool);  // password (+updated_at)
  static std::vector<User> GetAll(db::Pool& pool);  // status = 1, password not read
};

// MD5 hex of `password` followed by `salt` (app.conf "password_salt", see PasswordSalt):
// the form of rows written before Argon2id; only checked, never written.
std::string PasswordMD5(const std::string& password, std::string_view salt);
std::string PasswordSalt(const util::Config& conf);  // "password_salt", default "plumtree"

// The stored form of a new or changed password: Argon2id (util/password_hash.h).
std::string HashPassword(const std::string& password);

struct PasswordCheck {
  bool match = false;
  bool outdated = false;  // matched an MD5 row: store HashPassword's form now
};
// Checks `password` against a stored hash of either form ("" never matches); `salt` is
// the MD5 form's.
PasswordCheck CheckPassword(const std::string& password, const std::string& stored,
                            std::string_view salt);

// Creates the first user from app.conf "admin_username"/"admin_password" when both are
// set and no user of that name exists. Logs failures (never the password); never throws.
void EnsureAdminUser(db::Pool& pool, const util::Config& conf);

}  // namespace models
