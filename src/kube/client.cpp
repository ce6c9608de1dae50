/*
 * Sends HTTP requests to a Kubernetes API server and turns failures into StatusError. Client
 * splits its configuration into a ClientCore, which the RESTClient and Request objects made from
 * it share through a shared_ptr. A Request collects its parts through chained setters, and nothing
 * is checked until URL() validates them and builds the escaped path. ClientCore then adds the host
 * prefix, default headers and credentials, picks a transport and sends, repeating once when an
 * exec plugin's credential is answered with 401. Discovery calls such as ServerGroups() use the
 * same route and parse the JSON they get back.
 */
#include "kube/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "json/value.h"
#include "kube/exec_credential.h"
#include "util/text.h"

namespace kube {

std::string EncodeBase64ForExec(std::string_view pem);  // config.cpp

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kTokenFileRefresh = std::chrono::minutes(1);

std::string QueryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// Go's url.Values.Encode: keys sorted, values in insertion order.
std::string EncodeQuery(const Query& q) {
  std::vector<std::pair<std::string, std::string>> sorted(q.begin(), q.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [k, v] : sorted) {
    if (!out.empty()) out += '&';
    out += QueryEscape(k) + "=" + QueryEscape(v);
  }
  return out;
}

// "Get", "Post", ... as Go's url.Error prints the operation.
std::string GoOp(std::string_view method) {
  std::string s = util::ToLower(method);
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Go's url path escaping applied to one segment: unreserved characters and the
// sub-delimiters a path keeps ("$&+,:;=@") stay, everything else (including '/', '?',
// '#', '%', spaces, control characters and non-ASCII bytes) becomes %XX.
std::string EscapeSegment(std::string_view s) {
  static constexpr std::string_view kKeep = "-._~$&+,:;=@";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || kKeep.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char ch) {
    // Without the cast, bytes of non-ASCII text would be negative where char is signed and would
    // count as control characters.
    auto c = static_cast<unsigned char>(ch);
    return c < 0x20 || c == 0x7f;
  });
}

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// [a-z0-9]([-a-z0-9]*[a-z0-9])?
bool IsDns1123Label(std::string_view s) {
  if (s.empty() || s.size() > 63 || !IsLowerAlnum(s.front()) || !IsLowerAlnum(s.back()))
    return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsLowerAlnum(c) || c == '-'; });
}

bool IsDns1123Subdomain(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  // Each piece between dots must be a label by itself, so one longer than 63 characters fails even
  // when the whole name is within 253.
  for (const std::string& label : util::Split(s, '.')) {
    if (!IsDns1123Label(label)) return false;
  }
  return true;
}

// [a-z]([-a-z0-9]*[a-z0-9])?
bool IsDns1035Label(std::string_view s) {
  // The first check also rejects the empty string, which makes front() valid in the second.
  return IsDns1123Label(s) && s.front() >= 'a' && s.front() <= 'z';
}

constexpr std::string_view kDns1123SubdomainMsg =
    "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' "
    "or '.', and must start and end with an alphanumeric character";
constexpr std::string_view kDns1035LabelMsg =
    "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with "
    "an alphabetic character, and end with an alphanumeric character";

// A request refused before it is sent: no answer, so no code, like a transport failure.
StatusError Refused(std::string message) { return StatusError::Transport(std::move(message)); }

// Header names compare without regard to case, so a caller's "accept" also suppresses the default
// "Accept".
bool HasHeader(const Headers& h, std::string_view name) {
  return std::any_of(h.begin(), h.end(),
                     [&](const auto& kv) { return util::IEquals(kv.first, name); });
}

// An unreadable file gives the same empty string as an empty one, and Token() treats both as no
// new token. Trimming drops the newline that usually ends such files, which must not end up in a
// header.
std::string ReadSmallFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::string(util::TrimSpace(ss.str()));
}

// Rethrows parse errors as StatusError, so callers of the discovery methods meet the same error
// type as for a failed request.
json::Value ParseBody(const std::string& body) {
  try {
    return json::Parse(body);
  } catch (const json::ParseError& e) {
    throw StatusError::Transport(std::string("couldn't get version/kind; json parse error: ") +
                                 e.what());
  }
}

// A missing key or a value that is not an array gives an empty list, and elements that are not
// strings are skipped.
std::vector<std::string> StringArray(const json::Value& v, std::string_view key) {
  std::vector<std::string> out;
  const json::Value* a = v.Find(key);
  if (a && a->is_array()) {
    for (const auto& s : a->as_array()) {
      if (s.is_string()) out.push_back(s.as_string());
    }
  }
  return out;
}

}  // namespace

// Gathers the reasons before throwing, so "a/b%" is reported for both '/' and '%' in one message.
// An empty value passes; Request::Check() decides separately where emptiness is allowed.
void CheckPathSegment(std::string_view what, std::string_view value) {
  std::vector<std::string> why;
  if (value == "." || value == "..") {
    why.push_back(fmt::format("may not be '{}'", value));
  } else {
    if (value.find('/') != std::string_view::npos) why.push_back("may not contain '/'");
    if (value.find('%') != std::string_view::npos) why.push_back("may not contain '%'");
  }
  if (HasControl(value)) why.push_back("may not contain control characters");
  if (why.empty()) return;
  throw Refused(
      fmt::format("invalid {} {}: [{}]", what, util::GoQuote(value), fmt::join(why, " ")));
}

GroupVersion ParseGroupVersion(std::string_view gv) {
  // Both spellings mean "no group and no version" and are accepted, so a caller that needs a
  // version must test for that itself.
  if (gv.empty() || gv == "/") return {};
  GroupVersion out;
  // "v1" is a bare version in the core group, "apps/v1" has both parts, and "a/b/c" is refused.
  // "apps/" gets past this switch but fails below, because an empty version is not a label.
  switch (std::count(gv.begin(), gv.end(), '/')) {
    case 0:
      out.version = std::string(gv);
      break;
    case 1:
      out.group = std::string(gv.substr(0, gv.find('/')));
      out.version = std::string(gv.substr(gv.find('/') + 1));
      break;
    default:
      throw Refused("unexpected GroupVersion string: " + util::GoQuote(gv));
  }
  if (!out.group.empty() && !IsDns1123Subdomain(out.group)) {
    throw Refused(fmt::format("invalid group version {}: group: {}", util::GoQuote(gv),
                              kDns1123SubdomainMsg));
  }
  if (!IsDns1035Label(out.version)) {
    throw Refused(
        fmt::format("invalid group version {}: version: {}", util::GoQuote(gv), kDns1035LabelMsg));
  }
  return out;
}

namespace detail {

// Describes the request for error texts ("(get pods web)").
struct RequestInfo {
  std::string group, resource, name;
};

// State shared by a Client and the requests made from it; the shared_ptr keeps it alive for a
// Request that outlives its Client. Once the Client constructor has filled it, the methods here
// assign only file_token and token_read.
struct ClientCore {
  Config config;
  std::string server;  // scheme://authority
  std::string prefix;  // path prefix of the host URL ("" usually)
  bool tls = false;
  TlsSettings tls_settings;
  std::shared_ptr<Transport> transport;
  std::unique_ptr<ExecAuthenticator> exec;

  // Guards file_token and token_read, which concurrent requests may refresh. It stays locked while
  // the file is read, so other callers wait for that read instead of starting their own.
  std::mutex token_mu;
  std::string file_token;
  Clock::time_point token_read{};

  // The token to send: the token file's content when readable and non-empty (re-read
  // about once a minute, since projected tokens rotate), else the static token.
  std::string Token() {
    if (config.bearer_token_file.empty()) return config.bearer_token;
    std::lock_guard<std::mutex> lock(token_mu);
    // A default time_point means the file was never tried. The clock is steady, so changes to the
    // wall clock do not affect the refresh.
    if (token_read == Clock::time_point{} || Clock::now() - token_read > kTokenFileRefresh) {
      std::string t = ReadSmallFile(config.bearer_token_file);
      // A failed or empty read keeps the last good token. token_read moves on regardless, so a
      // missing file is tried again after the interval and not on each request.
      if (!t.empty()) file_token = t;
      token_read = Clock::now();
    }
    return file_token.empty() ? config.bearer_token : file_token;
  }

  struct Credentials {
    Headers headers;
    TlsSettings tls;
    std::optional<ExecCredential> used;
  };

  // The credentials of one request. They go only over TLS, as the Go client does.
  Credentials Authorize(const std::string& method, const std::string& target) {
    Credentials c;
    c.tls = tls_settings;
    // On plain http the plugin is not run and used stays empty, which also means a 401 is not
    // retried.
    if (!tls) return c;
    if (exec) {
      try {
        c.used = exec->Get();
      } catch (const ConfigError& e) {
        throw StatusError::Transport(
            fmt::format("{} {}: {}", GoOp(method), util::GoQuote(server + target), e.what()));
      }
      if (!c.used->token.empty())
        c.headers.emplace_back("Authorization", "Bearer " + c.used->token);
      // Replacing the certificate in this copy of the settings is what later makes Prepare()
      // choose a different transport.
      if (!c.used->cert_pem.empty()) {
        c.tls.cert_pem = c.used->cert_pem;
        c.tls.key_pem = c.used->key_pem;
      }
    }
    // Still empty when there is no plugin or when it returned only a certificate. The order is
    // therefore plugin token, token file, static token, then basic auth, and only one
    // Authorization header is added.
    if (c.headers.empty()) {
      std::string token = Token();
      if (!token.empty()) {
        c.headers.emplace_back("Authorization", "Bearer " + token);
      } else if (!config.username.empty() || !config.password.empty()) {
        c.headers.emplace_back(
            "Authorization",
            "Basic " + EncodeBase64ForExec(config.username + ":" + config.password));
      }
    }
    return c;
  }

  // A request ready for the wire: headers, credentials and the transport they need.
  struct Prepared {
    HttpRequest req;
    std::shared_ptr<Transport> transport;
    std::optional<ExecCredential> used;  // the exec plugin's credential, when one was sent
  };

  // Starts from the caller's headers and fills in only what is missing, so extra overrides each
  // default. path_and_query must begin with '/', because the host's path prefix is put directly in
  // front of it.
  Prepared Prepare(const std::string& method, const std::string& path_and_query,
                   const std::string& body, const Headers& extra) {
    Prepared p;
    HttpRequest& req = p.req;
    req.method = method;
    req.target = prefix + path_and_query;
    req.headers = extra;
    req.body = body;
    req.compress = !config.disable_compression;
    if (!HasHeader(req.headers, "User-Agent")) {
      req.headers.emplace_back("User-Agent",
                               config.user_agent.empty() ? DefaultUserAgent() : config.user_agent);
    }
    if (!HasHeader(req.headers, "Accept"))
      req.headers.emplace_back("Accept", "application/json, */*");
    if (!body.empty() && !HasHeader(req.headers, "Content-Type")) {
      req.headers.emplace_back("Content-Type", "application/json");
    }
    p.transport = transport;
    // A caller's own Authorization header bypasses Authorize() altogether: no plugin run, no
    // plugin certificate and no retry on 401.
    if (!HasHeader(req.headers, "Authorization")) {
      Credentials cred = Authorize(method, req.target);
      p.used = std::move(cred.used);
      req.headers.insert(req.headers.end(), cred.headers.begin(), cred.headers.end());
      // The default transport was set up with the configured certificate, so a different one from
      // the plugin needs a transport of its own.
      if (cred.tls.cert_pem != tls_settings.cert_pem) {
        try {
          p.transport = Transport::Shared(server, cred.tls);
        } catch (const TransportError& e) {
          throw StatusError::Transport(e.what());
        }
      }
    }
    return p;
  }

  StatusError TransportFailure(const std::string& method, const HttpRequest& req,
                               const TransportError& e) const {
    return StatusError::Transport(
        fmt::format("{} {}: {}", GoOp(method), util::GoQuote(server + req.target), e.what()));
  }

  // Returns the answer whatever its status is; only transport and credential failures throw.
  // Checked() adds the test of the status code.
  Response Send(const std::string& method, const std::string& path_and_query,
                const std::string& body, const Headers& extra, std::chrono::milliseconds timeout,
                BodySink* sink = nullptr, bool retry_on_401 = true) {
    Prepared p = Prepare(method, path_and_query, body, extra);
    HttpResponse res;
    try {
      res = p.transport->RoundTrip(p.req, timeout, sink);
    } catch (const TransportError& e) {
      throw TransportFailure(method, p.req, e);
    }
    // p.used is set only if the plugin ran for this request. The retry goes through Prepare()
    // again to pick up a new credential, and passing false limits it to one, so a second 401 is
    // returned to the caller.
    if (res.status == 401 && p.used && retry_on_401) {
      // The plugin's credential was refused: run the plugin again, once.
      exec->OnUnauthorized(*p.used);
      return Send(method, path_and_query, body, extra, timeout, sink, false);
    }
    return {res.status, std::move(res.body), res.Header("Content-Type")};
  }

  // The same for a request that switches protocols on a connection of its own.
  UpgradeResult SendUpgrade(const std::string& method, const std::string& path_and_query,
                            const Headers& extra, std::chrono::milliseconds timeout,
                            bool retry_on_401 = true) {
    Prepared p = Prepare(method, path_and_query, "", extra);
    UpgradeResult res;
    try {
      res = p.transport->Upgrade(p.req, timeout);
    } catch (const TransportError& e) {
      throw TransportFailure(method, p.req, e);
    }
    if (res.response.status == 401 && p.used && retry_on_401) {
      exec->OnUnauthorized(*p.used);
      return SendUpgrade(method, path_and_query, extra, timeout, false);
    }
    return res;
  }

  // Sends and turns answers outside 2xx (or a failure Status) into StatusError.
  Response Checked(const std::string& method, const std::string& path_and_query,
                   const std::string& body, const Headers& headers,
                   std::optional<std::chrono::milliseconds> timeout, const RequestInfo& info,
                   BodySink* sink = nullptr) {
    // A timeout set on the request wins over the configured one.
    Response r =
        Send(method, path_and_query, body, headers, timeout.value_or(config.timeout), sink);
    // Codes 200 through 206 pass. Anything else, redirects included, is thrown with the method,
    // group, resource and name so that the error can say what was asked for.
    if (r.code < 200 || r.code > 206) {
      throw StatusError::FromResponse(r.code, r.body, method, info.group, info.resource, info.name);
    }
    return r;
  }
};

}  // namespace detail

using detail::ClientCore;
using detail::RequestInfo;

// ---- Client ----

Client::Client(Config config) : core_(std::make_shared<ClientCore>()) {
  ClientCore& c = *core_;
  std::string host;
  try {
    host = NormalizeHost(config);
  } catch (const ConfigError& e) {
    throw StatusError::Transport(e.what());
  }
  size_t scheme_end = host.find("://") + 3;
  size_t path_start = host.find('/', scheme_end);
  c.server = host.substr(0, path_start);
  if (path_start != std::string::npos) c.prefix = host.substr(path_start);
  c.tls = host.rfind("https://", 0) == 0;
  if (config.insecure && config.HasCA()) {
    throw StatusError::Transport(
        "specifying a root certificates file with the insecure flag is not allowed");
  }
  // True when exactly one of certificate and key is given, since neither is usable alone.
  if (config.HasCert() != !config.key_pem.empty()) {
    throw StatusError::Transport("tls: client certificate and key must both be given");
  }
  c.tls_settings = {config.ca_pem, config.cert_pem, config.key_pem, config.insecure,
                    config.tls_server_name};
  try {
    c.transport = Transport::Shared(c.server, c.tls_settings);
  } catch (const TransportError& e) {
    throw StatusError::Transport(e.what());
  }
  if (config.exec) c.exec = std::make_unique<ExecAuthenticator>(*config.exec, config);
  if (config.user_agent.empty()) config.user_agent = DefaultUserAgent();
  // Must come last, because the lines above still read config.
  c.config = std::move(config);
}

const Config& Client::config() const { return core_->config; }

// Hands out the server, TLS settings and headers for a caller that connects by itself. The
// credentials are those of this moment, and a 401 on such a connection does not reach the retry in
// Send().
ConnectionInfo Client::Connection() {
  auto cred = core_->Authorize("GET", "");
  ConnectionInfo info;
  info.server = core_->server;
  info.path_prefix = core_->prefix;
  info.tls = std::move(cred.tls);
  info.headers = std::move(cred.headers);
  info.headers.emplace_back("User-Agent", core_->config.user_agent);
  return info;
}

namespace {
std::string WithQuery(std::string path, const Query& q) {
  if (!q.empty()) path += "?" + EncodeQuery(q);
  return path;
}
}  // namespace

// The core group, named by an empty string, lives under /api and named groups under /apis. Names
// are not checked here; a bad one is refused when a request is sent.
RESTClient Client::ForGroupVersion(std::string_view group, std::string_view version) const {
  return RESTClient(core_, group.empty() ? "/api" : "/apis", std::string(group),
                    std::string(version));
}
RESTClient Client::CoreV1() const { return ForGroupVersion("", "v1"); }
RESTClient Client::AppsV1() const { return ForGroupVersion("apps", "v1"); }
RESTClient Client::BatchV1() const { return ForGroupVersion("batch", "v1"); }
RESTClient Client::BatchV1beta1() const { return ForGroupVersion("batch", "v1beta1"); }
RESTClient Client::AutoscalingV1() const { return ForGroupVersion("autoscaling", "v1"); }
RESTClient Client::StorageV1() const { return ForGroupVersion("storage.k8s.io", "v1"); }
RESTClient Client::RbacV1() const { return ForGroupVersion("rbac.authorization.k8s.io", "v1"); }
RESTClient Client::NetworkingV1() const { return ForGroupVersion("networking.k8s.io", "v1"); }
RESTClient Client::ApiextensionsV1() const { return ForGroupVersion("apiextensions.k8s.io", "v1"); }

VersionInfo Client::ServerVersion() {
  Response r;
  r.body = Request::ServerPath(core_, "GET", {"version"}).Do();
  json::Value v = ParseBody(r.body);
  VersionInfo info;
  info.major = v.GetString("major");
  info.minor = v.GetString("minor");
  info.git_version = v.GetString("gitVersion");
  info.git_commit = v.GetString("gitCommit");
  info.git_tree_state = v.GetString("gitTreeState");
  info.build_date = v.GetString("buildDate");
  info.go_version = v.GetString("goVersion");
  info.compiler = v.GetString("compiler");
  info.platform = v.GetString("platform");
  // Moves the body out only after the fields have been read, and keeps the answer exactly as
  // received.
  info.raw = std::move(r.body);
  return info;
}

namespace {
GroupVersionForDiscovery ParseGV(const json::Value& v) {
  return {v.GetString("groupVersion"), v.GetString("version")};
}
}  // namespace

// Joins two endpoints: /api lists only versions of the core group, and /apis lists the named
// groups. The core group comes first, with an empty name.
std::vector<APIGroup> Client::ServerGroups() {
  std::vector<APIGroup> groups;
  {
    json::Value v = ParseBody(Request::ServerPath(core_, "GET", {"api"}).Do());
    APIGroup core;
    // In the core group the group version is just the version, so "v1" fills both fields. The
    // first one listed becomes the preferred version.
    for (const std::string& ver : StringArray(v, "versions")) core.versions.push_back({ver, ver});
    if (!core.versions.empty()) {
      core.preferred_version = core.versions.front();
      groups.push_back(std::move(core));
    }
  }
  std::string body;
  try {
    body = Request::ServerPath(core_, "GET", {"apis"}).Do();
  } catch (const StatusError& e) {
    // A server without /apis (very old, or a proxy that hides it) still has the core group.
    if (e.code() == 404) return groups;
    throw;
  }
  json::Value v = ParseBody(body);
  if (const json::Value* list = v.Find("groups"); list && list->is_array()) {
    for (const json::Value& g : list->as_array()) {
      APIGroup group;
      group.name = g.GetString("name");
      if (const json::Value* vs = g.Find("versions"); vs && vs->is_array()) {
        for (const json::Value& gv : vs->as_array()) group.versions.push_back(ParseGV(gv));
      }
      if (const json::Value* p = g.Find("preferredVersion"); p && p->is_object()) {
        group.preferred_version = ParseGV(*p);
      }
      groups.push_back(std::move(group));
    }
  }
  return groups;
}

APIResourceList Client::ServerResourcesForGroupVersion(std::string_view group_version) {
  // ParseGroupVersion() accepts an empty string, so it has to be refused before that call.
  if (group_version.empty()) throw Refused("groupVersion shouldn't be empty");
  GroupVersion gv = ParseGroupVersion(group_version);
  json::Value v = ParseBody(
      Request(core_, "GET", gv.group.empty() ? "api" : "apis", gv.group, gv.version).Do());
  APIResourceList list;
  list.group_version = v.GetString("groupVersion");
  // Falls back to the version that was asked for when the answer does not name it.
  if (list.group_version.empty()) list.group_version = std::string(group_version);
  if (const json::Value* rs = v.Find("resources"); rs && rs->is_array()) {
    for (const json::Value& e : rs->as_array()) {
      APIResource res;
      res.name = e.GetString("name");
      res.singular_name = e.GetString("singularName");
      if (const json::Value* n = e.Find("namespaced"); n && n->is_bool())
        res.namespaced = n->as_bool();
      res.group = e.GetString("group");
      res.version = e.GetString("version");
      res.kind = e.GetString("kind");
      res.verbs = StringArray(e, "verbs");
      res.short_names = StringArray(e, "shortNames");
      res.categories = StringArray(e, "categories");
      list.resources.push_back(std::move(res));
    }
  }
  return list;
}

// Maps a kind to its resource name and whether it is namespaced, for example "apps/v1" and
// "Deployment" to "deployments" and true. It queries the server on each call. An unknown group
// version and an unknown kind give the same 404 error; other failures pass through unchanged.
std::pair<std::string, bool> Client::ResolveKind(std::string_view api_version,
                                                 std::string_view kind) {
  auto no_match = [&] {
    return StatusError(
        404, kReasonNotFound,
        fmt::format("no matches for kind \"{}\" in version \"{}\"", kind, api_version));
  };
  APIResourceList list;
  try {
    list = ServerResourcesForGroupVersion(api_version);
  } catch (const StatusError& e) {
    if (e.code() == 404) throw no_match();
    throw;
  }
  for (const APIResource& r : list.resources) {
    // Names with a slash are subresources such as "pods/status", which can carry the same kind as
    // their parent and would otherwise match.
    if (r.kind == kind && r.name.find('/') == std::string::npos) return {r.name, r.namespaced};
  }
  throw no_match();
}

std::string Client::Create(std::string_view group, std::string_view version,
                           std::string_view resource, bool namespaced, std::string_view ns,
                           std::string json_body) {
  Request req = ForGroupVersion(group, version).Post();
  // ns is ignored for cluster-scoped resources. For namespaced ones an empty ns is refused by
  // Check(), since this is a POST.
  if (namespaced) req.Namespace(ns);
  return req.Resource(resource).Body(std::move(json_body)).Do();
}

// ---- RESTClient ----

RESTClient::RESTClient(std::shared_ptr<ClientCore> core, std::string api_path, std::string group,
                       std::string version)
    : core_(std::move(core)),
      api_path_(std::move(api_path)),
      group_(std::move(group)),
      version_(std::move(version)) {}

std::string RESTClient::BasePath() const {
  std::string p = api_path_.empty() ? (group_.empty() ? "/api" : "/apis") : api_path_;
  if (!group_.empty()) p += "/" + group_;
  if (!version_.empty()) p += "/" + version_;
  return p;
}

Request RESTClient::Verb(std::string_view method) const {
  std::string root = api_path_.empty() ? (group_.empty() ? "api" : "apis") : api_path_;
  // URL() puts a '/' before each segment, so the leading one is dropped. The root has to be a
  // single segment, because a slash inside it would be escaped.
  if (!root.empty() && root.front() == '/') root.erase(0, 1);
  return Request(core_, std::string(method), root, group_, version_);
}
Request RESTClient::Get() const { return Verb("GET"); }
Request RESTClient::Post() const { return Verb("POST"); }
Request RESTClient::Put() const { return Verb("PUT"); }
Request RESTClient::Delete() const { return Verb("DELETE"); }
Request RESTClient::Patch(std::string_view patch_type) const {
  Request r = Verb("PATCH");
  // The patch format travels in Content-Type; setting it here keeps Prepare() from filling in
  // application/json.
  r.SetHeader("Content-Type", patch_type);
  return r;
}

// ---- Request ----

Request::Request(std::shared_ptr<ClientCore> core, std::string method, std::string root,
                 std::string group, std::string version)
    : core_(std::move(core)),
      method_(std::move(method)),
      root_(std::move(root)),
      group_(std::move(group)),
      version_(std::move(version)) {}

// Builds a request for a path outside the group and version scheme, such as /version. With
// segments given, URL() uses them alone and ignores namespace, resource, name and suffix; it
// escapes them, but Check() does not look at them.
Request Request::ServerPath(std::shared_ptr<ClientCore> core, std::string method,
                            std::vector<std::string> segments) {
  Request r(std::move(core), std::move(method), "", "", "");
  r.server_path_ = std::move(segments);
  return r;
}

// Setting an empty string differs from not calling this at all: Check() refuses an explicitly
// empty namespace or name in some cases.
Request& Request::Namespace(std::string_view ns) {
  namespace_ = std::string(ns);
  return *this;
}
Request& Request::Resource(std::string_view r) {
  resource_ = std::string(r);
  return *this;
}
Request& Request::Name(std::string_view n) {
  name_ = std::string(n);
  return *this;
}
Request& Request::SubResource(std::string_view s) {
  subresource_ = std::string(s);
  return *this;
}
// Cleans the path while adding it: "a//b/../c" adds "a" and "c". A ".." removes only suffix
// segments, including those of earlier calls, so it cannot climb into the resource's own path.
Request& Request::Suffix(std::string_view path) {
  for (const std::string& seg : util::Split(path, '/')) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!suffix_.empty()) suffix_.pop_back();
      continue;
    }
    suffix_.push_back(seg);
  }
  return *this;
}
Request& Request::Param(std::string_view k, std::string_view v) {
  params_.emplace_back(std::string(k), std::string(v));
  return *this;
}
Request& Request::Body(std::string json) {
  body_ = std::move(json);
  return *this;
}
// Replaces a header of the same name in any letter case, whereas Param() appends and so allows
// repeats.
Request& Request::SetHeader(std::string_view k, std::string_view v) {
  for (auto& [hk, hv] : headers_) {
    if (util::IEquals(hk, k)) {
      hv = std::string(v);
      return *this;
    }
  }
  headers_.emplace_back(std::string(k), std::string(v));
  return *this;
}
Request& Request::Timeout(std::chrono::milliseconds t) {
  timeout_ = t;
  return *this;
}

void Request::Check() const {
  if (!core_) throw StatusError::Transport("request on an unset REST client");
  // An explicitly empty namespace or name is refused before sending, as the Go client does.
  if (namespace_ && namespace_->empty()) {
    if (method_ == "POST") throw Refused("an empty namespace may not be set during creation");
    if (name_ && !name_->empty()) {
      throw Refused("an empty namespace may not be set when a resource name is provided");
    }
  }
  if (name_ && name_->empty()) throw Refused("resource name may not be empty");
  // Called only for its exceptions. A group without a version becomes "apps/" and is refused
  // there.
  if (!group_.empty() || !version_.empty()) {
    ParseGroupVersion(group_.empty() ? version_ : group_ + "/" + version_);
  }
  if (namespace_ && !namespace_->empty()) CheckPathSegment("namespace", *namespace_);
  if (!resource_.empty()) CheckPathSegment("resource", resource_);
  if (name_) CheckPathSegment("resource name", *name_);
  if (!subresource_.empty()) CheckPathSegment("subresource", subresource_);
  // Suffix segments may contain '%', which is escaped later, and cannot contain '/' because
  // Suffix() split on it.
  for (const std::string& seg : suffix_) {
    if (HasControl(seg)) {
      throw Refused(fmt::format("invalid path segment {}: [may not contain control characters]",
                                util::GoQuote(seg)));
    }
  }
}

// Returns path and query without the host's prefix, which Prepare() adds. Group apps, version v1,
// namespace dev, resource deployments, name web and subresource scale give
// /apis/apps/v1/namespaces/dev/deployments/web/scale.
std::string Request::URL() const {
  Check();
  std::vector<std::string_view> segs;
  if (!server_path_.empty()) {
    segs.assign(server_path_.begin(), server_path_.end());
  } else {
    for (const std::string* s : {&root_, &group_, &version_}) {
      if (!s->empty()) segs.push_back(*s);
    }
    if (namespace_ && !namespace_->empty()) {
      segs.push_back("namespaces");
      segs.push_back(*namespace_);
    }
    if (!resource_.empty()) segs.push_back(resource_);
    if (name_) segs.push_back(*name_);
    if (!subresource_.empty()) segs.push_back(subresource_);
    segs.insert(segs.end(), suffix_.begin(), suffix_.end());
  }
  std::string p;
  // Escaping each segment before joining means that only the slashes added here separate segments.
  for (std::string_view seg : segs) p += "/" + EscapeSegment(seg);
  if (p.empty()) p = "/";
  return WithQuery(std::move(p), params_);
}

std::string Request::Do() {
  std::string url = URL();
  return core_
      ->Checked(method_, url, body_, headers_, timeout_, {group_, resource_, name_.value_or("")})
      .body;
}

// Like Do(), but passes the sink down to the transport and returns no body.
void Request::Stream(BodySink& sink) {
  std::string url = URL();
  core_->Checked(method_, url, body_, headers_, timeout_, {group_, resource_, name_.value_or("")},
                 &sink);
}

// Skips Checked(), so a 404 or 500 comes back as a normal Response and the caller must look at the
// code. Validation and transport failures still throw.
Response Request::DoRaw() {
  std::string url = URL();
  return core_->Send(method_, url, body_, headers_, timeout_.value_or(core_->config.timeout));
}

UpgradeResult Request::Upgrade() {
  Check();
  return core_->SendUpgrade(method_, URL(), headers_, timeout_.value_or(core_->config.timeout));
}

}  // namespace kube
