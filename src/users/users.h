// Console users: creation, login, profile and password, as plain functions that know
// nothing of HTTP. They fail with util::ActionError carrying the envelope's code and message.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "models/user.h"
#include "util/validator.h"

namespace users {

// Where the users are kept: the pool, and the salt of rows stored in the MD5 form
// (models::PasswordSalt of the configuration).
struct Store {
  db::Pool& pool;
  std::string password_salt;
};

// The validated form of a creation request (`UserInfo`) and of a login (`LoginUser`).
util::ValidationErrors ValidateUserInfo(const std::map<std::string, std::string>& in);
util::ValidationErrors ValidateLoginUser(const std::map<std::string, std::string>& in);
// The Chinese messages joined as "Field: message; ..." (MapToString).
std::string JoinedMessages(const util::ValidationErrors& errs);

// Go's strconv.Atoi, with its error texts ("strconv.Atoi: parsing \"x\": invalid syntax").
int64_t ParseDecimalId(const std::string& text);

// POST /v1/user: the stored user (with its new id and times).
models::User CreateUser(const Store& store, const std::map<std::string, std::string>& in);
// POST /v1/user/login: the user to put into the session.
models::User CheckLogin(const Store& store, const std::string& body);
// GET /v1/user/:id
models::User UserDetail(const Store& store, const std::string& id_text);
// PUT /v1/user/:id: writes the caller's own row; returns the record answered.
models::User EditOwnProfile(const Store& store, const std::string& id_text, const std::string& body,
                            int64_t session_user_id);
// PUT /v1/user/changepassword
void ChangeOwnPassword(const Store& store, const std::string& body, int64_t session_user_id);

}  // namespace users
