// ldap::Connection: one connection to an LDAP directory through the OpenLDAP client
// library: connect, simple bind, subtree search, close.
//
// Errors: every failure throws ldap::Error carrying the library's result code and a text
// "LDAP Result Code <code> \"<library text>\"[: <directory's diagnostic or detail>]"; the
// text never holds the bind password. Thread safety: one Connection is used by one thread
// at a time; separate Connections may be used concurrently.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ldap/openldap.h"

namespace ldap {

using Error = openldap::Error;
using Attribute = openldap::Attribute;
using Entry = openldap::Entry;
using LimitError = openldap::LimitError;
using SearchLimits = openldap::SearchLimits;

// "ldap://" + host + ":" + port. A host text that is not made of host-name or address
// characters (letters, digits, ".", "-", "_", ":", "[", "]") is refused with an Error:
// spaces, commas, "/", "?" or "%" would make the library read further URLs or URL parts
// from it. A port inside `host` is passed on as it is (the library then refuses the URL).
std::string ServerUrl(std::string_view host, int port);

class Connection {
 public:
  static constexpr std::chrono::milliseconds kOperationTimeout = std::chrono::minutes(5);

  // Connects to `url` within `timeout`; each later request waits at most
  // `operation_timeout` for its answer.
  static Connection Connect(const std::string& url, std::chrono::milliseconds timeout,
                            std::chrono::milliseconds operation_timeout = kOperationTimeout);

  Connection(Connection&&) noexcept = default;
  Connection& operator=(Connection&&) noexcept = default;
  ~Connection() = default;  // closes

  // Simple bind. An empty password is refused before anything is sent (a directory
  // would take it as an unauthenticated bind and report success).
  void SimpleBind(const std::string& dn, const std::string& password);
  // Subtree search below `base` for `filter`, asking for `attributes`; entries in the
  // order received. A result cut short by the directory's limits is an Error; one beyond
  // `limits` is a LimitError, abandoned as soon as it is seen.
  std::vector<Entry> Search(const std::string& base, const std::string& filter,
                            const std::vector<std::string>& attributes,
                            const SearchLimits& limits = {});
  // Unbinds and closes; later calls fail. Safe to call more than once.
  void Close() { session_.reset(); }
  bool closed() const { return session_ == nullptr; }

 private:
  explicit Connection(std::unique_ptr<openldap::Session> s) : session_(std::move(s)) {}
  openldap::Session& Open();

  std::unique_ptr<openldap::Session> session_;
};

}  // namespace ldap
