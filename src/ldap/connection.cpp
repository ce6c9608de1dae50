/*
 * Puts local checks in front of an LDAP session. Odd host characters, an empty password and use
 * after close are refused with the library's parameter error code, so callers handle them like
 * library failures. Requests fetch the session through Open, then pass to it unchanged.
 */
#include "ldap/connection.h"

namespace ldap {
namespace {

bool HostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':' || c == '[' || c == ']';
}

[[noreturn]] void Refuse(const std::string& detail) {
  int code = openldap::ParamErrorCode();
  throw Error(code, openldap::ErrorText(code, detail));
}

}  // namespace

std::string ServerUrl(std::string_view host, int port) {
  for (char c : host) {
    if (!HostCharacter(c)) Refuse("invalid host name \"" + std::string(host) + "\"");
  }
  return "ldap://" + std::string(host) + ":" + std::to_string(port);
}

Connection Connection::Connect(const std::string& url, std::chrono::milliseconds timeout,
                               std::chrono::milliseconds operation_timeout) {
  return Connection(openldap::Session::Open(url, timeout, operation_timeout));
}

openldap::Session& Connection::Open() {
  if (!session_) Refuse("the connection is closed");
  return *session_;
}

void Connection::SimpleBind(const std::string& dn, const std::string& password) {
  // Open comes first, so a closed connection is reported even when the password is empty.
  openldap::Session& s = Open();
  if (password.empty()) Refuse("empty password not allowed by the client");
  s.SimpleBind(dn, password);
}

std::vector<Entry> Connection::Search(const std::string& base, const std::string& filter,
                                      const std::vector<std::string>& attributes,
                                      const SearchLimits& limits) {
  return Open().Search(base, filter, attributes, limits);
}

}  // namespace ldap
