// kube::Client: one API server, its credentials and a shared connection pool. REST
// request builders per group/version, discovery and dynamic create. Every failure
// throws kube::StatusError (the server's Status, or a Go-worded text for failures that
// came without one). Thread-safe: one Client (and copies of its RESTClients) serves many
// request threads at once. Copies of a Client share their state.
//
// Request targets are built here and only here: from segments, each checked and then
// percent-encoded as a path segment, so no outside text (a group/version, namespace,
// resource or name) can change the path, add a query or end the request line.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kube/config.h"
#include "kube/status_error.h"
#include "kube/transport.h"
#include "util/text.h"

namespace kube {

using Query = std::vector<std::pair<std::string, std::string>>;

// Refuses a value that could never be a valid path segment of an object: "." and "..",
// any "/" or "%" (client-go's rule for names), and control characters. Throws a
// StatusError without code (nothing was sent) `invalid <what> "<value>": [<reasons>]`,
// the value quoted as Go's %q.
void CheckPathSegment(std::string_view what, std::string_view value);

struct GroupVersion {
  std::string group;  // "" for the core group
  std::string version;
};

// "v1" or "apps/v1" (an empty text or "/" gives the empty group version, as in
// client-go). More than one "/" is client-go's "unexpected GroupVersion string: ...";
// a group that is no DNS-1123 subdomain or a version that is no DNS-1035 label is
// refused too. Throws a StatusError without code.
GroupVersion ParseGroupVersion(std::string_view group_version);

struct Response {
  int code = 0;
  std::string body;
  std::string content_type;
};

struct VersionInfo {
  std::string major, minor, git_version, git_commit, git_tree_state, build_date, go_version,
      compiler, platform;
  std::string raw;  // the answer as received
};

struct GroupVersionForDiscovery {
  std::string group_version;  // "apps/v1" ("v1" for core)
  std::string version;
};

struct APIGroup {
  std::string name;  // "" for the core group
  std::vector<GroupVersionForDiscovery> versions;
  GroupVersionForDiscovery preferred_version;
};

struct APIResource {
  std::string name;  // plural, "pods" or "pods/log"
  std::string singular_name;
  bool namespaced = false;
  std::string group, version;  // set only for subresources of another group
  std::string kind;
  std::vector<std::string> verbs, short_names, categories;
};

struct APIResourceList {
  std::string group_version;
  std::vector<APIResource> resources;
};

// What a caller that opens its own connection (the WebSocket exec stream) needs: the
// server ("https://host:port"), the path prefix of the server URL ("" usually), the TLS
// settings (with an exec plugin's client certificate when it gave one) and the headers
// carrying the credentials and the user agent.
struct ConnectionInfo {
  std::string server;
  std::string path_prefix;
  TlsSettings tls;
  Headers headers;
};

namespace detail {
struct ClientCore;
}

class Request;

// Requests to one group/version: "/api/v1" (core) or "/apis/<group>/<version>".
class RESTClient {
 public:
  RESTClient() = default;
  RESTClient(std::shared_ptr<detail::ClientCore> core, std::string api_path, std::string group,
             std::string version);

  Request Get() const;
  Request Post() const;
  Request Put() const;
  Request Delete() const;
  Request Patch(std::string_view patch_type) const;
  Request Verb(std::string_view method) const;

  const std::string& group() const { return group_; }
  const std::string& version() const { return version_; }
  // "/api/v1" or "/apis/apps/v1".
  std::string BasePath() const;
  bool valid() const { return core_ != nullptr; }

 private:
  std::shared_ptr<detail::ClientCore> core_;
  std::string api_path_, group_, version_;
};

class Request {
 public:
  // A request below /api or /apis: `root` "api" or "apis", then the group (may be empty)
  // and the version.
  Request(std::shared_ptr<detail::ClientCore> core, std::string method, std::string root,
          std::string group, std::string version);
  // A request to a fixed path of the server itself ({"version"}, {"apis"}).
  static Request ServerPath(std::shared_ptr<detail::ClientCore> core, std::string method,
                            std::vector<std::string> segments);

  Request& Namespace(std::string_view ns);
  Request& Resource(std::string_view r);
  Request& Name(std::string_view n);
  Request& SubResource(std::string_view s);
  // Path segments after the name and subresource, e.g. the path behind a service proxy
  // ("/api/v1/x"); split at '/', "." and empty segments dropped, ".." removes the
  // segment before it. Each segment is escaped on its own.
  Request& Suffix(std::string_view path);
  Request& Param(std::string_view k, std::string_view v);
  Request& Body(std::string json);
  Request& SetHeader(std::string_view k, std::string_view v);
  Request& Timeout(std::chrono::milliseconds t);

  // The answer's body; throws StatusError for any failure (non-2xx, transport, a path
  // segment that Check refuses).
  std::string Do();
  // The same, handing the body of the answer to `sink` piece by piece as it is read.
  // What the sink throws ends the request and reaches the caller.
  void Stream(BodySink& sink);
  // The answer whatever its code; throws StatusError only when there is no answer or a
  // path segment is refused.
  Response DoRaw();
  // Sends the request on a connection of its own, asking to switch protocols (the caller
  // sets the Upgrade headers), and returns the answer's head: on 101 with the connection
  // for the new protocol, else with the refusal's body. The timeout covers the handshake.
  // Throws StatusError only when there is no answer.
  UpgradeResult Upgrade();
  // Path and query as they would be sent (segments escaped). Throws like Do when a
  // segment is refused.
  std::string URL() const;

 private:
  // Refuses what must not be sent (an explicitly empty namespace or name, segments that
  // could change the path) with a StatusError without code, before anything is sent.
  void Check() const;

  std::shared_ptr<detail::ClientCore> core_;
  std::string method_;
  std::vector<std::string> server_path_;  // set for ServerPath requests only
  std::string root_, group_, version_;
  std::optional<std::string> namespace_, name_;
  std::string resource_, subresource_, body_;
  std::vector<std::string> suffix_;
  Query params_;
  Headers headers_;
  std::optional<std::chrono::milliseconds> timeout_;
};

class Client {
 public:
  // Validates the configuration and prepares the transport; throws StatusError when it
  // cannot be used (bad host, unusable certificate or key, unreadable token file).
  explicit Client(Config config);

  const Config& config() const;
  // Credentials and TLS settings for a connection of the caller's own; throws StatusError
  // when an exec plugin fails.
  ConnectionInfo Connection();

  // REST clients of the groups the console uses.
  RESTClient CoreV1() const;
  RESTClient AppsV1() const;
  RESTClient BatchV1() const;
  RESTClient BatchV1beta1() const;
  RESTClient AutoscalingV1() const;
  RESTClient StorageV1() const;
  RESTClient RbacV1() const;
  RESTClient NetworkingV1() const;
  RESTClient ApiextensionsV1() const;
  // Any group ("" = core) and version; both are checked when a request is built.
  RESTClient ForGroupVersion(std::string_view group, std::string_view version) const;

  // Discovery.
  VersionInfo ServerVersion();
  // The core group (from /api) first, then /apis, as the Go client lists them.
  std::vector<APIGroup> ServerGroups();
  // "v1" or "apps/v1" (checked by ParseGroupVersion before anything is sent).
  APIResourceList ServerResourcesForGroupVersion(std::string_view group_version);

  // The plural resource and scope of a kind: {resource, namespaced}. Throws StatusError
  // 404 `no matches for kind "<Kind>" in version "<apiVersion>"`.
  std::pair<std::string, bool> ResolveKind(std::string_view api_version, std::string_view kind);

  // POSTs `json_body` to the collection; returns the created object's JSON.
  std::string Create(std::string_view group, std::string_view version, std::string_view resource,
                     bool namespaced, std::string_view ns, std::string json_body);

  std::shared_ptr<detail::ClientCore> core() const { return core_; }

 private:
  std::shared_ptr<detail::ClientCore> core_;
};

}  // namespace kube
