/*
 * Checks how a kube::Config is built from kubeconfig files, from kubeconfig text, from several
 * merged files and from the files and environment variables of a pod. Tests write their input
 * under a temporary directory, load it, and compare the resulting fields or the exact text of the
 * ConfigError. The in-cluster test changes environment variables, which belong to the whole
 * process, so it sets up what it needs first and clears the service variables at the end.
 */
#include "kube/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kube {
namespace {

namespace fs = std::filesystem;

// Owns a new directory under /tmp and deletes it with all its contents when it goes out of scope.
// Paths from Write are valid only while the object lives, so declare it first in a test.
class TempDir {
 public:
  TempDir() {
    // A writable array, not a pointer to a literal: mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/kclient-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Creates parent directories as needed and returns the full path. The stream is a temporary, so
  // the file is flushed and closed before the return.
  std::string Write(const std::string& rel, const std::string& text) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    return p.string();
  }

 private:
  std::string path_;
};

// "hello" in base64.
constexpr const char* kHelloB64 = "aGVsbG8=";

// Builds a kubeconfig with one cluster c, one user u and one context ctx. The fragments are pasted
// in as they are: cluster and user lines need four leading spaces and a final newline, while the
// first line of context is indented here and only its later lines need their own spaces.
std::string Kubeconfig(const std::string& cluster, const std::string& user,
                       const std::string& context = "cluster: c\n    user: u") {
  return "apiVersion: v1\nkind: Config\ncurrent-context: ctx\nclusters:\n- name: c\n  cluster:\n" +
         cluster + "users:\n- name: u\n  user:\n" + user +
         "contexts:\n- name: ctx\n  context:\n    " + context + "\n";
}

// Relative paths count from the directory of the kubeconfig, not from the working directory: from
// conf/, ../certs/ca.crt leads to certs/ca.crt in the temporary directory.
TEST(ConfigTest, LoadsFilesAndInlineDataWithRelativePathsAgainstTheFileDir) {
  TempDir d;
  d.Write("certs/ca.crt", "CA PEM");
  d.Write("certs/admin.crt", "CERT PEM");
  d.Write("certs/admin.key", "KEY PEM");
  std::string path = d.Write(
      "conf/kubeconfig",
      Kubeconfig("    server: https://10.0.0.1:6443\n    certificate-authority: ../certs/ca.crt\n"
                 "    tls-server-name: api.internal\n",
                 "    client-certificate: ../certs/admin.crt\n    client-key: ../certs/admin.key\n",
                 "cluster: c\n    user: u\n    namespace: team-a"));
  Config c = LoadKubeconfig(path);
  EXPECT_EQ(c.host, "https://10.0.0.1:6443");
  EXPECT_EQ(c.ca_pem, "CA PEM");
  EXPECT_EQ(c.cert_pem, "CERT PEM");
  EXPECT_EQ(c.key_pem, "KEY PEM");
  EXPECT_EQ(c.tls_server_name, "api.internal");
  EXPECT_EQ(c.namespace_name, "team-a");
  EXPECT_FALSE(c.insecure);
  EXPECT_EQ(c.user_agent, DefaultUserAgent());

  // The -data fields are base64 and are decoded on load. The base directory need not exist, as
  // this text has no file paths to resolve. With no namespace in the context, "default" is used.
  Config inline_data = LoadKubeconfigText(
      Kubeconfig(std::string("    server: https://h:1\n    certificate-authority-data: ") +
                     kHelloB64 + "\n",
                 std::string("    client-certificate-data: ") + kHelloB64 +
                     "\n    client-key-data: " + kHelloB64 + "\n"),
      "/nowhere");
  EXPECT_EQ(inline_data.ca_pem, "hello");
  EXPECT_EQ(inline_data.cert_pem, "hello");
  EXPECT_EQ(inline_data.namespace_name, "default");
}

TEST(ConfigTest, TokenFileIsReadAndRelativeAndServerCanBeOverridden) {
  TempDir d;
  d.Write("tok.txt", "file-token\n");
  std::string path =
      d.Write("kc", Kubeconfig("    server: https://h:1\n    insecure-skip-tls-verify: true\n",
                               "    tokenFile: tok.txt\n"));
  // The second override replaces the server from the file. The user and TLS settings still come
  // from the file.
  Config c = LoadKubeconfig(path, {"", "https://override:7443"});
  EXPECT_EQ(c.host, "https://override:7443");
  // The resolved path is kept along with the content. The token keeps its final newline here,
  // unlike the in-cluster token, which is trimmed.
  EXPECT_EQ(c.bearer_token_file, d.path() + "/tok.txt");
  EXPECT_EQ(c.bearer_token, "file-token\n");
  EXPECT_TRUE(c.insecure);
}

// Texts are compared in full. When several problems are found they are listed together in square
// brackets, separated by commas; a single one stands without brackets. So a missing cluster gives
// two entries: the name is not found, and there is no server either.
TEST(ConfigTest, InvalidConfigurationsAreRefusedWithTheGoClientTexts) {
  struct Case {
    std::string name, text, want;
  };
  // In the case with both a CA path and CA data, the file is still opened although the data would
  // override it, so /x must not exist for the second message to appear.
  std::vector<Case> cases = {
      {"missing user",
       Kubeconfig("    server: https://h:1\n", "    token: t\n", "cluster: c\n    user: nobody"),
       "invalid configuration: user \"nobody\" was not found for context \"ctx\""},
      {"missing cluster",
       Kubeconfig("    server: https://h:1\n", "    token: t\n", "cluster: other\n    user: u"),
       "invalid configuration: [cluster \"other\" was not found for context \"ctx\", "
       "cluster has no server defined]"},
      {"no server", Kubeconfig("    insecure-skip-tls-verify: true\n", "    token: t\n"),
       "invalid configuration: no server found for cluster \"c\""},
      {"token and basic auth",
       Kubeconfig("    server: https://h:1\n",
                  "    token: t\n    username: bob\n    password: p\n"),
       "invalid configuration: more than one authentication method found for u; found [token "
       "basicAuth], only one is allowed"},
      {"cert without key",
       Kubeconfig("    server: https://h:1\n",
                  std::string("    client-certificate-data: ") + kHelloB64 + "\n"),
       "invalid configuration: client-key-data or client-key must be specified for u to use the "
       "clientCert authentication method."},
      {"CA path and data",
       Kubeconfig(std::string("    server: https://h:1\n    certificate-authority: /x\n    "
                              "certificate-authority-data: ") +
                      kHelloB64 + "\n",
                  "    token: t\n"),
       "invalid configuration: [certificate-authority-data and certificate-authority are both "
       "specified for c. certificate-authority-data will override., unable to read "
       "certificate-authority /x for c due to open /x: no such file or directory]"},
      {"exec v1 without interactiveMode",
       Kubeconfig(
           "    server: https://h:1\n",
           "    exec:\n      apiVersion: client.authentication.k8s.io/v1\n      command: x\n"),
       "invalid configuration: interactiveMode must be specified for u to use exec authentication "
       "plugin"},
      {"unknown context", "current-context: gone\n",
       "invalid configuration: [context was not found for specified context: gone, cluster has "
       "no server defined]"},
      {"empty file", "",
       "invalid configuration: no configuration has been provided, try setting "
       "KUBERNETES_MASTER environment variable"},
      {"not yaml", "clusters: [", "error loading config file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      LoadKubeconfigText(c.text, "/tmp");
      ADD_FAILURE() << "loaded";
    } catch (const ConfigError& e) {
      // A YAML syntax error carries further detail, so only its fixed part is looked for.
      if (c.name == "not yaml") {
        EXPECT_NE(std::string(e.what()).find(c.want), std::string::npos) << e.what();
      } else {
        EXPECT_EQ(std::string(e.what()), c.want);
      }
    }
  }
  // A single file named by the caller must exist; the merging loader, by contrast, skips missing
  // files.
  EXPECT_THROW(LoadKubeconfig("/no/such/kubeconfig"), ConfigError);
}

// The command is resolved against sub/, so ../bin/get-token becomes bin/get-token in the temporary
// directory; the file is never created, so loading does not depend on it. The arguments are kept
// as written.
TEST(ConfigTest, ExecPluginSettingsAreKeptWithRelativeCommandResolved) {
  TempDir d;
  std::string path = d.Write(
      "sub/kc",
      "clusters:\n- name: c\n  cluster:\n    server: https://h:1\n    extensions:\n"
      "    - name: client.authentication.k8s.io/exec\n      extension: {audience: demo, n: 3}\n"
      "users:\n- name: u\n  user:\n    exec:\n      apiVersion: "
      "client.authentication.k8s.io/v1beta1\n"
      "      command: ../bin/get-token\n      args: [\"--x\", \"y\"]\n      env: [{name: A, value: "
      "b}]\n"
      "      provideClusterInfo: true\n"
      "contexts:\n- name: ctx\n  context: {cluster: c, user: u}\ncurrent-context: ctx\n");
  Config c = LoadKubeconfig(path);
  // Stops the test if no plugin was loaded, because the next lines dereference exec.
  ASSERT_TRUE(c.exec);
  EXPECT_EQ(c.exec->command, d.path() + "/bin/get-token");
  EXPECT_EQ(c.exec->args, (std::vector<std::string>{"--x", "y"}));
  EXPECT_EQ(c.exec->interactive_mode, "IfAvailable");  // v1beta1 default
  EXPECT_TRUE(c.exec->provide_cluster_info);
  // Read as YAML 1.1, as client-go reads a kubeconfig: the key n is the boolean false, and
  // `kubectl config view -o json` shows it as "false".
  EXPECT_EQ(c.exec->cluster_config_json, R"({"audience":"demo","false":3})");
}

// Both files define the cluster c and a current-context. The earlier file wins for each of them,
// and the missing path at the front of the list is skipped without an error.
TEST(ConfigTest, MergedFilesLetTheFirstFileWin) {
  TempDir d;
  std::string a =
      d.Write("a",
              "current-context: one\nclusters:\n- name: c\n  cluster: {server: https://first:1}\n"
              "contexts:\n- name: one\n  context: {cluster: c}\n");
  std::string b =
      d.Write("b",
              "current-context: two\nclusters:\n- name: c\n  cluster: {server: https://second:1}\n"
              "contexts:\n- name: two\n  context: {cluster: c}\n");
  Config c = LoadKubeconfigFiles({d.path() + "/missing", a, b});
  EXPECT_EQ(c.host, "https://first:1");
  // With no files at all, a server override is enough to give a usable Config.
  Config only_server = LoadKubeconfigFiles({}, {"", "https://1.2.3.4:6443"});
  EXPECT_EQ(only_server.host, "https://1.2.3.4:6443");
}

// The argument of InClusterConfig is put in front of the service account path, which lets the test
// supply its own files. POD_NAMESPACE is cleared so that the namespace comes from the file.
TEST(ConfigTest, InClusterReadsServiceAccountFilesUnderRoot) {
  TempDir d;
  const std::string sa = "var/run/secrets/kubernetes.io/serviceaccount/";
  d.Write(sa + "token", "sa-token\n");
  d.Write(sa + "ca.crt", "CA");
  d.Write(sa + "namespace", "console\n");
  ::unsetenv("POD_NAMESPACE");
  ::unsetenv("KUBERNETES_SERVICE_HOST");
  ::setenv("KUBERNETES_SERVICE_PORT", "443", 1);
  // All the files are present at this point, so the failure is due to the unset service host.
  EXPECT_THROW(InClusterConfig(d.path()), ConfigError);
  ::setenv("KUBERNETES_SERVICE_HOST", "fd00::1", 1);
  Config c = InClusterConfig(d.path());
  // An IPv6 address must be put in brackets before the port is added, or its colons would run into
  // the port.
  EXPECT_EQ(c.host, "https://[fd00::1]:443");
  EXPECT_EQ(c.bearer_token, "sa-token");
  EXPECT_EQ(c.bearer_token_file, d.path() + "/" + sa + "token");
  EXPECT_EQ(c.ca_pem, "CA");
  EXPECT_EQ(c.namespace_name, "console");
  // The token file is required: once it is gone, loading fails although the host and port are
  // still set.
  fs::remove(d.path() + "/" + sa + "token");
  EXPECT_THROW(InClusterConfig(d.path()), ConfigError);
  ::unsetenv("KUBERNETES_SERVICE_HOST");
  ::unsetenv("KUBERNETES_SERVICE_PORT");
}

// Without a scheme, the host gets https if a TLS setting such as a CA is present and http
// otherwise. A scheme already given is kept, a trailing slash is removed, and an empty host is an
// error.
TEST(ConfigTest, HostWithoutSchemeGetsOneFromTheTlsSettings) {
  Config c;
  c.host = "10.0.0.1:6443";
  EXPECT_EQ(NormalizeHost(c), "http://10.0.0.1:6443");
  c.ca_pem = "x";
  EXPECT_EQ(NormalizeHost(c), "https://10.0.0.1:6443");
  c.host = "https://h:1/";
  EXPECT_EQ(NormalizeHost(c), "https://h:1");
  c.host = "";
  EXPECT_THROW(NormalizeHost(c), ConfigError);
}

}  // namespace
}  // namespace kube
