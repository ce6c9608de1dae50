/*
 * Drives libldap handles and turns its result codes into exceptions. Session::Open configures and
 * connects a handle, and the Session then owns it until its destructor unbinds. Bind waits for a
 * single answer, while Search sends its request and pulls messages until the final result arrives.
 * Diagnostics are stored in the handle, so error text has to be built before the handle is
 * unbound.
 */
#include "ldap/openldap.h"

#include <ldap.h>
#include <sys/time.h>

#include <algorithm>
#include <mutex>

namespace openldap {
namespace {

// 1500 ms becomes 1 second and 500000 microseconds. A negative duration would give negative
// fields, so Search clamps its remaining time to zero first.
timeval ToTimeval(std::chrono::milliseconds d) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(d.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((d.count() % 1000) * 1000);
  return tv;
}

// What the directory said about the last failed request, if anything.
std::string Diagnostic(LDAP* ld) {
  char* msg = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_DIAGNOSTIC_MESSAGE, &msg) != LDAP_OPT_SUCCESS || !msg) {
    return {};
  }
  std::string text(msg);
  ldap_memfree(msg);
  return text;
}

[[noreturn]] void Fail(LDAP* ld, int rc) { throw Error(rc, ErrorText(rc, Diagnostic(ld))); }

// No Session owns the handle yet during setup, so a failure unbinds it here before throwing. The
// url serves as the detail.
void SetOption(LDAP* ld, int option, const void* value, const std::string& url) {
  if (ldap_set_option(ld, option, value) != LDAP_OPT_SUCCESS) {
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    throw Error(LDAP_OPT_ERROR, ErrorText(LDAP_OPT_ERROR, url));
  }
}

struct MessageFree {
  void operator()(LDAPMessage* m) const { ldap_msgfree(m); }
};

// Copies by length, so binary values with embedded zero bytes stay whole; a null pointer gives an
// empty string.
std::string ToString(const berval* v) { return v ? std::string(v->bv_val, v->bv_len) : ""; }

}  // namespace

struct Session::Handle {
  LDAP* ld = nullptr;
  std::chrono::milliseconds operation_timeout;
};

std::string ErrorText(int code, std::string_view detail) {
  std::string text =
      "LDAP Result Code " + std::to_string(code) + " \"" + ldap_err2string(code) + "\"";
  if (!detail.empty()) {
    text += ": ";
    text += detail;
  }
  return text;
}

int ParamErrorCode() { return LDAP_PARAM_ERROR; }

std::unique_ptr<Session> Session::Open(const std::string& url,
                                       std::chrono::milliseconds connect_timeout,
                                       std::chrono::milliseconds operation_timeout) {
  // The library sets up its global defaults on first use; do that once, not racing
  // between request threads.
  static std::once_flag global_init;
  // Reading an option through a null handle is enough to trigger the setup; the version read is
  // discarded.
  std::call_once(global_init, [] {
    int version = 0;
    ldap_get_option(nullptr, LDAP_OPT_PROTOCOL_VERSION, &version);
  });

  LDAP* ld = nullptr;
  // This parses the URL and allocates the handle without touching the network. On failure there is
  // no handle to ask for a diagnostic, so the url is the detail.
  int rc = ldap_initialize(&ld, url.c_str());
  if (rc != LDAP_SUCCESS) throw Error(rc, ErrorText(rc, url));

  const int version = LDAP_VERSION3;
  const int deref = LDAP_DEREF_NEVER;
  const int no_limit = LDAP_NO_LIMIT;
  const timeval connect_tv = ToTimeval(connect_timeout);
  const timeval operation_tv = ToTimeval(operation_timeout);
  SetOption(ld, LDAP_OPT_PROTOCOL_VERSION, &version, url);
  // A referral would send our bind to another server; report it instead.
  SetOption(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF, url);
  SetOption(ld, LDAP_OPT_DEREF, &deref, url);
  SetOption(ld, LDAP_OPT_SIZELIMIT, &no_limit, url);
  SetOption(ld, LDAP_OPT_TIMELIMIT, &no_limit, url);
  SetOption(ld, LDAP_OPT_NETWORK_TIMEOUT, &connect_tv, url);
  // The client-side wait of the synchronous calls; unlike a search timeout argument it is
  // not sent to the directory as a time limit.
  SetOption(ld, LDAP_OPT_TIMEOUT, &operation_tv, url);

  // Connecting now makes an unreachable server fail in Open; otherwise the library would connect
  // at the first request.
  rc = ldap_connect(ld);
  if (rc != LDAP_SUCCESS) {
    std::string text = ErrorText(rc, [&] {
      std::string d = Diagnostic(ld);
      return d.empty() ? url : d;
    }());
    ldap_unbind_ext_s(ld, nullptr, nullptr);
    throw Error(rc, text);
  }
  // The constructor is private, which rules out std::make_unique.
  return std::unique_ptr<Session>(new Session(new Handle{ld, operation_timeout}));
}

Session::~Session() {
  ldap_unbind_ext_s(handle_->ld, nullptr, nullptr);
  delete handle_;
}

void Session::SimpleBind(const std::string& dn, const std::string& password) {
  berval cred{};
  cred.bv_len = password.size();
  // The library takes a non-const pointer but only reads the password. The explicit length means
  // it needs no terminator.
  cred.bv_val = const_cast<char*>(password.data());
  int rc =
      ldap_sasl_bind_s(handle_->ld, dn.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr, nullptr);
  if (rc != LDAP_SUCCESS) Fail(handle_->ld, rc);
}

std::vector<Entry> Session::Search(const std::string& base, const std::string& filter,
                                   const std::vector<std::string>& attributes,
                                   const SearchLimits& limits) {
  LDAP* ld = handle_->ld;
  // These pointers borrow from `attributes`, and the null entry ends the list. With no attributes
  // given, the list holds just the null, which asks for all user attributes.
  std::vector<char*> attrs;
  for (const std::string& a : attributes) attrs.push_back(const_cast<char*>(a.c_str()));
  attrs.push_back(nullptr);

  // One message bigger than the whole allowance is refused by the library as it arrives.
  Sockbuf* sb = nullptr;
  if (ldap_get_option(ld, LDAP_OPT_SOCKBUF, &sb) == LDAP_OPT_SUCCESS && sb) {
    // The extra 64 KiB leaves room for protocol encoding around the names and values. It is set
    // again per search because the limits may differ between calls.
    ber_len_t max_incoming = static_cast<ber_len_t>(limits.max_bytes) + 64 * 1024;
    ber_sockbuf_ctrl(sb, LBER_SB_OPT_SET_MAX_INCOMING, &max_incoming);
  }

  // Entries are taken one message at a time (the synchronous call would gather the whole
  // result first), so a result beyond the limits is abandoned as soon as it is seen.
  int msgid = 0;
  int rc = ldap_search_ext(ld, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), attrs.data(),
                           /*attrsonly=*/0, nullptr, nullptr, /*timeout=*/nullptr, LDAP_NO_LIMIT,
                           &msgid);
  if (rc != LDAP_SUCCESS) Fail(ld, rc);
  // One deadline covers the whole loop, so a slow trickle of entries cannot extend the wait: after
  // 4 of 5 minutes, the next wait gets at most 1.
  auto deadline = std::chrono::steady_clock::now() + handle_->operation_timeout;
  auto abandon = [&] { ldap_abandon_ext(ld, msgid, nullptr, nullptr); };

  std::vector<Entry> entries;
  size_t bytes = 0;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the deadline this becomes a zero wait, which polls: a message already there is still
    // taken, and the timeout follows when none is.
    timeval tv = ToTimeval(std::max(left, std::chrono::milliseconds(0)));
    LDAPMessage* raw = nullptr;
    int type = ldap_result(ld, msgid, LDAP_MSG_ONE, &tv, &raw);
    std::unique_ptr<LDAPMessage, MessageFree> msg(raw);
    if (type == 0) {
      abandon();
      Fail(ld, LDAP_TIMEOUT);
    }
    if (type < 0) {
      // A negative type carries no reason itself; the handle holds the code, and LDAP_OTHER stands
      // if it cannot be read.
      int code = LDAP_OTHER;
      ldap_get_option(ld, LDAP_OPT_RESULT_CODE, &code);
      Fail(ld, code);
    }
    if (type == LDAP_RES_SEARCH_RESULT) {
      int code = LDAP_SUCCESS;
      // Two results come back: `rc` tells whether the message could be parsed, `code` is the
      // directory's verdict. The final 0 leaves freeing to `msg`. Any entries gathered so far are
      // dropped when either one fails.
      rc = ldap_parse_result(ld, msg.get(), &code, nullptr, nullptr, nullptr, nullptr, 0);
      if (rc != LDAP_SUCCESS) Fail(ld, rc);
      if (code != LDAP_SUCCESS) Fail(ld, code);
      return entries;
    }
    if (type != LDAP_RES_SEARCH_ENTRY) continue;  // a reference: not followed

    Entry entry;
    if (char* dn = ldap_get_dn(ld, msg.get())) {
      entry.dn = dn;
      ldap_memfree(dn);
    }
    bytes += entry.dn.size();
    BerElement* ber = nullptr;
    // `ber` is the cursor that the first call allocates and later calls advance. The returned
    // names belong to the caller, so they are copied and then freed.
    for (char* name = ldap_first_attribute(ld, msg.get(), &ber); name;
         name = ldap_next_attribute(ld, msg.get(), ber)) {
      Attribute attr{name, {}};
      ldap_memfree(name);
      bytes += attr.name.size();
      // Without a value array the attribute is still kept, with an empty list.
      if (berval** values = ldap_get_values_len(ld, msg.get(), attr.name.c_str())) {
        for (berval** v = values; *v; ++v) {
          attr.values.push_back(ToString(*v));
          bytes += attr.values.back().size();
        }
        ldap_value_free_len(values);
      }
      entry.attributes.push_back(std::move(attr));
    }
    // The 0 frees only the cursor, since its buffer belongs to the message.
    if (ber) ber_free(ber, 0);
    // Tested before the entry is stored: with max_entries 2, two entries pass and the third
    // throws. `bytes` already includes this entry, and a sum exactly equal to max_bytes is
    // accepted.
    if (entries.size() >= limits.max_entries || bytes > limits.max_bytes) {
      abandon();
      throw LimitError(LDAP_SIZELIMIT_EXCEEDED,
                       "LDAP search result too large: more than " +
                           std::to_string(limits.max_entries) + " entries or " +
                           std::to_string(limits.max_bytes) + " bytes below " + base);
    }
    entries.push_back(std::move(entry));
  }
}

}  // namespace openldap
