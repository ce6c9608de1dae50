// Client configuration for one API server: from a kubeconfig file (current-context or a
// named one), from the in-cluster service account, or built by hand. Loading functions
// throw kube::ConfigError with a clear text ("invalid configuration: ..."). A Config is a
// plain value; it never touches the network.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kube {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An exec credential plugin (client.authentication.k8s.io v1 / v1beta1).
struct ExecConfig {
  std::string api_version;  // "client.authentication.k8s.io/v1" or ".../v1beta1"
  std::string command;      // resolved against the kubeconfig dir when it holds a '/'
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // added to the inherited environment
  std::string interactive_mode;                          // "Never" | "IfAvailable" | "Always"
  bool provide_cluster_info = false;
  std::string install_hint;
  // The cluster extension "client.authentication.k8s.io/exec" as JSON text ("" if none),
  // handed to the plugin as spec.cluster.config.
  std::string cluster_config_json;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
};

struct Config {
  // "https://host:port" (an optional path prefix is kept). A host without a scheme gets
  // https when any TLS setting is present, else http, as the Go client does.
  std::string host;
  // Where the configuration came from, for messages ("" when built by hand).
  std::string source;

  // TLS. PEM texts; files named in a kubeconfig are read while loading.
  std::string ca_pem;
  std::string cert_pem;
  std::string key_pem;
  bool insecure = false;        // skip verification of the server certificate
  std::string tls_server_name;  // SNI and the name checked in the server certificate
  // Ask for plain answers rather than gzip (a kubeconfig cluster's disable-compression),
  // for fast networks where compressing costs more than it saves.
  bool disable_compression = false;

  // Credentials (sent only over https, as the Go client does).
  std::string bearer_token;
  std::string bearer_token_file;  // re-read about once a minute; wins over bearer_token
  std::string username;
  std::string password;
  std::optional<ExecConfig> exec;

  // The context's namespace ("default" when it names none).
  std::string namespace_name = "default";

  std::string user_agent;  // DefaultUserAgent() when empty
  float qps = 5;
  int burst = 10;
  // We speak JSON only; other values are kept for reference but JSON is sent.
  std::string content_type = "application/json";

  // REST client settings (see client::NewRESTClient): group, version, API path prefix.
  std::string group;
  std::string version;
  std::string api_path;

  // Deadline of one request when the caller sets none (connect, TLS, write and read).
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};

  bool HasCA() const { return !ca_pem.empty(); }
  bool HasCert() const { return !cert_pem.empty(); }
};

// "binnacle/<version>" ("UNKNOWN" when the build sets no version).
std::string DefaultUserAgent();

struct LoadOptions {
  std::string context;  // "" = the file's current-context
  std::string server;   // when set, replaces the cluster's server address
};

// Reads a kubeconfig file (only that file; it must exist). Relative paths are taken
// against the file's directory. Throws ConfigError.
Config LoadKubeconfig(const std::string& path, const LoadOptions& opts = {});
// The same from text; `dir` is the directory relative paths are taken against.
Config LoadKubeconfigText(std::string_view yaml, const std::string& dir,
                          const LoadOptions& opts = {});
// Several files merged the way kubectl merges them (the first file that sets a value or
// names an entry wins; missing files are skipped). No file at all with opts.server set
// gives a configuration holding only that server.
Config LoadKubeconfigFiles(const std::vector<std::string>& paths, const LoadOptions& opts = {});
// The default loading rules: $KUBECONFIG (split on ':') when set, else ~/.kube/config.
Config LoadDefaultKubeconfig(const LoadOptions& opts = {});

// The in-cluster configuration: KUBERNETES_SERVICE_HOST/PORT from the environment and the
// service-account files under root + "var/run/secrets/kubernetes.io/serviceaccount/".
// `root` lets tests use a temporary tree. Throws ConfigError.
Config InClusterConfig(const std::string& root = "/");

// Scheme and host normalised as described at Config::host; throws ConfigError on an
// empty or unparsable host.
std::string NormalizeHost(const Config& c);

}  // namespace kube
