// The calls of the OpenLDAP client library (libldap) that ldap::Connection uses. They live
// in a namespace of their own because <ldap.h> declares `struct ldap` at global scope,
// which no translation unit can combine with our `namespace ldap`; only openldap.cpp
// includes <ldap.h>, and nothing here includes headers of namespace ldap.
//
// Errors: every call throws openldap::Error, whose text is
//   LDAP Result Code <code> "<the library's text for code>"[: <detail>]
// with the directory's diagnostic message (or, for local failures, what failed) as detail.
// A Session is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace openldap {

struct Error : std::runtime_error {
  Error(int c, const std::string& text) : std::runtime_error(text), code(c) {}
  int code;
};

// The user-visible text for a library result code with an optional detail.
std::string ErrorText(int code, std::string_view detail);
// The library's code for "Bad parameter to an ldap routine", for refusals made by the
// caller before the library is asked.
int ParamErrorCode();

struct Attribute {
  std::string name;  // as the directory returned it
  std::vector<std::string> values;
};

struct Entry {
  std::string dn;
  std::vector<Attribute> attributes;  // in the order received

  // The first value of the attribute named exactly `name`, or "" when there is none.
  std::string FirstValue(std::string_view name) const {
    for (const Attribute& a : attributes) {
      if (a.name == name && !a.values.empty()) return a.values.front();
    }
    return {};
  }
};

// The most a search may bring back: past it the search is abandoned and fails with a
// LimitError, so that a directory cannot fill the server's memory.
struct SearchLimits {
  size_t max_entries = 100000;
  size_t max_bytes = size_t{64} << 20;  // names and values of the entries, summed
};

// A search result beyond its SearchLimits; the code is the library's "Size limit exceeded".
struct LimitError : Error {
  using Error::Error;
};

class Session {
 public:
  // Opens a connection to `url` (LDAPv3, no referral chasing). `connect_timeout` bounds the
  // TCP connect; `operation_timeout` bounds each later request on the client side (no time
  // limit is asked of the directory).
  static std::unique_ptr<Session> Open(const std::string& url,
                                       std::chrono::milliseconds connect_timeout,
                                       std::chrono::milliseconds operation_timeout);
  ~Session();  // unbinds and closes the socket
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void SimpleBind(const std::string& dn, const std::string& password);
  // Whole subtree, aliases never dereferenced, no size or time limit requested, names and
  // values. A result the directory cut short (size, time or administrative limit) is an
  // error like any other result code but success; so is a result beyond `limits`, with
  // its own text. The whole search waits at most the operation timeout.
  std::vector<Entry> Search(const std::string& base, const std::string& filter,
                            const std::vector<std::string>& attributes,
                            const SearchLimits& limits = {});

  struct Handle;

 private:
  explicit Session(Handle* h) : handle_(h) {}
  Handle* handle_;
};

}  // namespace openldap
