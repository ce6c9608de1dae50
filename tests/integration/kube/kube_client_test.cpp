// The Kubernetes client and the cluster access manager against kubesim: every
// authentication form, the k8s_host override, TLS failures, Status errors through
// AppendError/LocalizeError, discovery, dynamic create and concurrent use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client/cluster.h"
#include "client/errors.h"
#include "client/manager.h"
#include "kube/client.h"
#include "kube/config.h"
#include "support/kubesim_process.h"
#include "support/services.h"
#include "util/file.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Strips newlines and spaces from the end only; leading blanks, tabs and carriage returns stay.
// Emptiness is tested before back(), so an empty or all-blank string gives "".
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Owns a new directory and deletes it with everything in it on destruction. Paths returned by
// Write are valid only while the object lives, so tests declare it before the clients that use its
// files.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/kclient-it-XXXXXX";
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
    // not a pointer to a literal.
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const std::string& path() const { return path_; }
  // Creates missing parent directories, which the nested service account paths need, and replaces
  // a file that already exists. The full path is returned, ready to go into a config.
  std::string Write(const std::string& rel, const std::string& text, bool exec = false) const {
    fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    // The stream is a temporary and closes at the end of this statement. The text is thus on disk
    // before the mode changes, and a script can be run at once; Linux refuses to execute a file
    // still open for writing.
    std::ofstream(p) << text;
    if (exec) ::chmod(p.c_str(), 0755);
    return p.string();
  }

 private:
  std::string path_;
};

// A private kubesim for tests that need flags of their own (faults, versions).
class PrivateKubesim : public testing_support::KubesimProcess {
 public:
  explicit PrivateKubesim(std::vector<std::string> extra)
      : KubesimProcess({.demo_fixtures = false, .args = std::move(extra)}) {}
  std::string state() const { return dir(); }
};

// The server is not started here: KUBESIM_URL gives its address and KUBESIM_DIR the directory with
// its CA, token and kubeconfigs. Since it outlives each test, a test that creates objects on it
// deletes them again, and tests that need special flags start a PrivateKubesim.
class KubeClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing_support::RequireServiceEnv("KUBESIM_DIR");
    url_ = testing_support::RequireServiceEnv("KUBESIM_URL");
  }
  // The server's CA and address, no credentials.
  kube::Config Bare() const {
    kube::Config c;
    c.host = url_;
    c.ca_pem = util::ReadFile(dir_ + "/ca.crt");
    return c;
  }
  // Makes one full request with a new client and returns the raw body, so a caller can look for
  // "NamespaceList" in it. A failed connection or a refused request surfaces as an exception.
  static std::string ListNamespaces(const kube::Config& c) {
    kube::Client client(c);
    return client.CoreV1().Get().Resource("namespaces").Do();
  }
  // Hands the thrown StatusError back as a value. When nothing is thrown it records a failure and
  // returns an empty error, so the checks that follow still run.
  static kube::StatusError Fails(const std::function<void()>& f) {
    try {
      f();
    } catch (const kube::StatusError& e) {
      return e;
    }
    ADD_FAILURE() << "no StatusError";
    return {};
  }
  std::string dir_, url_;
};

TEST_F(KubeClientTest, EveryAuthenticationFormIsAccepted) {
  TempDir t;
  // Client certificate, and bearer token, from the kubeconfigs kubesim writes.
  EXPECT_NE(ListNamespaces(kube::LoadKubeconfig(dir_ + "/kubeconfig")).find("NamespaceList"),
            std::string::npos);
  EXPECT_NE(ListNamespaces(kube::LoadKubeconfig(dir_ + "/kubeconfig-token")).find("NamespaceList"),
            std::string::npos);
  kube::ConnectionInfo conn =
      kube::Client(kube::LoadKubeconfig(dir_ + "/kubeconfig-token")).Connection();
  // The token file may end in a newline, which must not be part of the header, so the expected
  // value is trimmed.
  EXPECT_EQ(conn.headers[0].second, "Bearer " + Trim(util::ReadFile(dir_ + "/token")));

  // Token file, relative to the kubeconfig, with a stale inline token beside it.
  t.Write("tok", util::ReadFile(dir_ + "/token"));
  // "tokenFile: tok" has no directory and is found only if it is resolved against the directory of
  // this kubeconfig. The inline token "stale" is not one the server knows, so the listing succeeds
  // only if the file wins over it.
  std::string kc = t.Write(
      "kc", "clusters:\n- name: s\n  cluster:\n    server: " + url_ +
                "\n    certificate-authority: " + dir_ +
                "/ca.crt\nusers:\n- name: u\n  user:\n    token: stale\n    tokenFile: tok\n"
                "contexts:\n- name: c\n  context: {cluster: s, user: u}\ncurrent-context: c\n");
  EXPECT_NO_THROW(ListNamespaces(kube::LoadKubeconfig(kc)));

  // Exec plugin (v1) handing out the token.
  std::string plugin = t.Write(
      "plugin.sh",
      "#!/bin/sh\necho run >> " + t.path() +
          "/runs\n"
          "printf '{\"apiVersion\":\"client.authentication.k8s.io/v1\",\"kind\":\"ExecCredential\","
          "\"status\":{\"token\":\"%s\"}}' \"$(cat " +
          t.path() + "/tok)\"\n",
      true);
  // Starting from the config without credentials means that the token can come only from the
  // plugin.
  kube::Config exec = Bare();
  exec.exec = kube::ExecConfig{};
  exec.exec->api_version = "client.authentication.k8s.io/v1";
  exec.exec->command = plugin;
  exec.exec->interactive_mode = "Never";
  kube::Client exec_client(exec);
  exec_client.CoreV1().Get().Resource("namespaces").Do();
  // The second request through the same client is what tests caching. The script appends "run"
  // each time it starts, so a single line in the file shows that the first token was used again.
  exec_client.CoreV1().Get().Resource("namespaces").Do();
  EXPECT_EQ(util::ReadFile(t.path() + "/runs"), "run\n");

  // In-cluster files under a test root.
  std::string sa = "var/run/secrets/kubernetes.io/serviceaccount/";
  t.Write(sa + "token", util::ReadFile(dir_ + "/token"));
  t.Write(sa + "ca.crt", util::ReadFile(dir_ + "/ca.crt"));
  std::string port = url_.substr(url_.rfind(':') + 1);
  ::setenv("KUBERNETES_SERVICE_HOST", "127.0.0.1", 1);
  ::setenv("KUBERNETES_SERVICE_PORT", port.c_str(), 1);
  // The two variables belong to the whole process, so they are set just for this call.
  // EXPECT_NO_THROW catches an exception, which lets the lines that unset them run even when the
  // listing fails.
  EXPECT_NO_THROW(ListNamespaces(kube::InClusterConfig(t.path())));
  ::unsetenv("KUBERNETES_SERVICE_HOST");
  ::unsetenv("KUBERNETES_SERVICE_PORT");
}

TEST_F(KubeClientTest, ExecPluginRunsAgainOnceAfterUnauthorized) {
  TempDir t;
  // The first run hands out a wrong token, later runs the right one.
  std::string plugin = t.Write(
      "plugin.sh",
      "#!/bin/sh\nif [ -e " + t.path() + "/ran ]; then tok=$(cat " + dir_ +
          "/token); else tok=wrong; touch " + t.path() +
          "/ran; fi\n"
          "printf "
          "'{\"apiVersion\":\"client.authentication.k8s.io/v1beta1\",\"kind\":\"ExecCredential\","
          "\"status\":{\"token\":\"%s\"}}' \"$tok\"\n",
      true);
  // The file "ran" is the script's memory: the first run finds it missing, creates it and prints
  // "wrong", and the next run prints the real token. One ListNamespaces call can succeed only if
  // the client answers the 401 by running the plugin again and repeating the request.
  kube::Config c = Bare();
  c.exec = kube::ExecConfig{};
  c.exec->api_version = "client.authentication.k8s.io/v1beta1";
  c.exec->command = plugin;
  c.exec->interactive_mode = "IfAvailable";
  EXPECT_NE(ListNamespaces(c).find("NamespaceList"), std::string::npos);
}

TEST_F(KubeClientTest, MissingCredentialsAre401ThroughAppendError) {
  kube::Client client(Bare());
  kube::StatusError e = Fails([&] { client.CoreV1().Get().Resource("pods").Do(); });
  EXPECT_EQ(e.code(), 401);
  EXPECT_EQ(e.reason(), "Unauthorized");
  // AppendError returns the updated list of tolerated errors and a pointer to a critical one. A
  // 401 belongs in the list, so the pointer stays null.
  auto [list, critical] = client::AppendError(std::make_exception_ptr(e), {});
  EXPECT_EQ(critical, nullptr);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].code(), 401);
}

TEST_F(KubeClientTest, HostOverrideWinsOverTheKubeconfigServer) {
  TempDir t;
  std::string kc = util::ReadFile(dir_ + "/kubeconfig-token");
  // The server address in the kubeconfig is replaced by port 1, where nothing is expected to
  // listen. A successful listing therefore proves that the override was used, and the empty
  // override below must run into the refused connection.
  std::string path = t.Write("kc", kc.replace(kc.find(url_), url_.size(), "https://127.0.0.1:1"));
  EXPECT_NO_THROW(ListNamespaces(client::BuildK8sConfig(path, url_)));
  kube::StatusError e = Fails([&] { ListNamespaces(client::BuildK8sConfig(path, "")); });
  EXPECT_NE(std::string(e.what()).find("dial tcp 127.0.0.1:1: connect: connection refused"),
            std::string::npos)
      << e.what();
  client::clientManager m(path, url_);
  EXPECT_EQ(m.InsecureClient()->ServerVersion().git_version, "v1.32.4");
}

TEST_F(KubeClientTest, UnknownCaAndWrongHostNameAreClearErrors) {
  PrivateKubesim other({});
  kube::Config wrong_ca = kube::LoadKubeconfig(dir_ + "/kubeconfig-token");
  // The second server is started only for its CA certificate. Trusting that CA while connecting to
  // the shared server gives a valid certificate from an unknown signer.
  wrong_ca.ca_pem = util::ReadFile(other.state() + "/ca.crt");
  kube::StatusError e = Fails([&] { ListNamespaces(wrong_ca); });
  EXPECT_EQ(std::string(e.what()), "Get \"" + url_ +
                                       "/api/v1/namespaces\": tls: failed to verify certificate: "
                                       "x509: certificate signed by unknown authority");

  kube::Config wrong_name = kube::LoadKubeconfig(dir_ + "/kubeconfig-token");
  // This changes the name checked against the certificate and not the address dialled, so the
  // connection is made and only verification fails. "localhost" below is a name in the certificate
  // and passes.
  wrong_name.tls_server_name = "api.example.com";
  e = Fails([&] { ListNamespaces(wrong_name); });
  EXPECT_EQ(std::string(e.what()),
            "Get \"" + url_ +
                "/api/v1/namespaces\": tls: failed to verify certificate: x509: "
                "certificate is valid for localhost, not api.example.com");

  kube::Config by_name = kube::LoadKubeconfig(dir_ + "/kubeconfig-token");
  by_name.tls_server_name = "localhost";
  EXPECT_NO_THROW(ListNamespaces(by_name));
  // This copy keeps the address and token that failed above and drops the CA, so the success comes
  // from turning verification off.
  kube::Config insecure = wrong_ca;
  insecure.ca_pem.clear();
  insecure.insecure = true;
  EXPECT_NO_THROW(ListNamespaces(insecure));
}

TEST_F(KubeClientTest, FaultsMapThroughAppendErrorAndLocalizeError) {
  PrivateKubesim sim(
      {"--fault",
       "GET /api/v1/namespaces/default/events 403 Forbidden events is forbidden: User \"x\" cannot "
       "list resource \"events\"",
       "--fault",
       "GET /api/v1/namespaces/default/pods 500 InternalError Internal error occurred: etcd down"});
  kube::Client client(kube::LoadKubeconfig(sim.state() + "/kubeconfig"));
  // Turns a throwing call into the exception_ptr that AppendError takes, or null if nothing was
  // thrown. The pointer keeps the exception alive after the handler has ended.
  auto err_of = [&](const std::function<void()>& f) -> std::exception_ptr {
    try {
      f();
    } catch (...) {
      return std::current_exception();
    }
    return nullptr;
  };
  auto events = [&] { client.CoreV1().Get().Namespace("default").Resource("events").Do(); };
  std::vector<kube::StatusError> list;
  std::exception_ptr critical;
  std::tie(list, critical) = client::AppendError(err_of(events), list);
  // The same 403 is passed in a second time on purpose: the list must still hold one entry, since
  // an error that is already there is not added again.
  std::tie(list, critical) = client::AppendError(err_of(events), list);
  EXPECT_EQ(critical, nullptr);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].code(), 403);
  EXPECT_NE(list[0].message().find("events is forbidden"), std::string::npos);

  std::tie(list, critical) = client::AppendError(
      err_of([&] { client.CoreV1().Get().Namespace("default").Resource("pods").Do(); }), list);
  // An exception_ptr cannot be inspected directly, so it is rethrown inside Fails to get the typed
  // error back.
  kube::StatusError e = Fails([&] { std::rethrow_exception(critical); });
  EXPECT_EQ(e.code(), 500);
  EXPECT_EQ(e.message(), "Internal error occurred: etcd down");

  // No fault rule covers deployments, so this 404 is the server's own answer. Like the 500 it is
  // critical, and the list keeps its single 403.
  std::tie(list, critical) = client::AppendError(
      err_of([&] {
        client.AppsV1().Get().Namespace("default").Resource("deployments").Name("nope").Do();
      }),
      list);
  e = Fails([&] { std::rethrow_exception(critical); });
  EXPECT_EQ(e.code(), 404);
  EXPECT_EQ(e.message(), "deployments.apps \"nope\" not found");
  EXPECT_EQ(list.size(), 1u);

  // The request names the namespace "default" and the body "other". The resulting 400 is the error
  // that LocalizeError turns into a message key.
  std::exception_ptr mismatch = err_of([&] {
    client.Create(
        "", "v1", "configmaps", true, "default",
        R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"m","namespace":"other"}})");
  });
  e = Fails([&] { std::rethrow_exception(client::LocalizeError(mismatch)); });
  EXPECT_EQ(e.code(), 400);
  EXPECT_EQ(e.message(), "MSG_DEPLOY_NAMESPACE_MISMATCH_ERROR");
}

TEST_F(KubeClientTest, ExtensionsVersionDecidesTheVerber) {
  client::clientManager m(dir_ + "/kubeconfig", "");
  EXPECT_EQ(client::GetExtensionsAPIVersion(*m.InsecureClient()), "v1");
  int request = 0;
  client::VerberClients v = m.VerberClient(&request, m.insecureConfig());
  EXPECT_EQ(v.api_extensions_client.BasePath(), "/apis/apiextensions.k8s.io/v1");
  EXPECT_EQ(v.beta_batch_client.BasePath(), "/apis/batch/v1beta1");
  EXPECT_NO_THROW(v.api_extensions_client.Get().Resource("customresourcedefinitions").Do());

  // With only v1beta1 offered for the extensions API, VerberClient itself throws instead of
  // returning clients that would fail later.
  PrivateKubesim old({"--apiextensions-version", "v1beta1"});
  client::clientManager m2(old.state() + "/kubeconfig", "");
  kube::StatusError e = Fails([&] { m2.VerberClient(&request, m2.insecureConfig()); });
  EXPECT_EQ(e.code(), 404);
  EXPECT_EQ(e.message(), "unsupported extensions api version: v1beta1");
}

TEST_F(KubeClientTest, DiscoveryAndDynamicCreate) {
  kube::Client client(kube::LoadKubeconfig(dir_ + "/kubeconfig"));
  EXPECT_EQ(client.ServerVersion().git_version, "v1.32.4");
  auto groups = client.ServerGroups();
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups[0].name, "");
  // The pair holds the plural resource name and whether the kind is namespaced, the same two facts
  // that Create takes as its third and fourth arguments.
  EXPECT_EQ(client.ResolveKind("v1", "ConfigMap"), std::make_pair(std::string("configmaps"), true));
  EXPECT_EQ(client.ResolveKind("rbac.authorization.k8s.io/v1", "ClusterRole"),
            std::make_pair(std::string("clusterroles"), false));

  // The process id keeps test runs that share this server from creating the same namespace.
  std::string ns = "kclient-" + std::to_string(::getpid());
  client.Create("", "v1", "namespaces", false, "",
                R"({"apiVersion":"v1","kind":"Namespace","metadata":{"name":")" + ns + "\"}}");
  std::string created = client.Create(
      "", "v1", "configmaps", true, ns,
      R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"c1"},"data":{"k":"v"}})");
  EXPECT_NE(created.find("\"uid\""), std::string::npos);
  // Creating "c1" again has to give a conflict. The first body named no namespace and was
  // accepted, so the one in the request is enough.
  kube::StatusError e = Fails([&] {
    client.Create("", "v1", "configmaps", true, ns,
                  R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"c1"}})");
  });
  EXPECT_EQ(e.code(), 409);
  EXPECT_EQ(e.reason(), "AlreadyExists");
  // The server is shared, so the objects are removed at the end, the config map before the
  // namespace that holds it.
  client.CoreV1().Delete().Namespace(ns).Resource("configmaps").Name("c1").Do();
  client.CoreV1().Delete().Resource("namespaces").Name(ns).Do();
}

TEST_F(KubeClientTest, OneClientServesManyThreadsOverPooledConnections) {
  kube::Config cfg = kube::LoadKubeconfig(dir_ + "/kubeconfig-token");
  auto client = std::make_shared<kube::Client>(cfg);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 15; ++j) {
        client->CoreV1().Get().Resource("nodes").Do();
        // Counted only once a request has returned, so 6 threads with 15 requests each must reach
        // 90. The counter is atomic because the threads share it.
        ok++;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 90);
  // Asks for the shared transport with the client's own address and TLS settings. These must match
  // what the client uses, or the counters read here would belong to another pool.
  auto transport = kube::Transport::Shared(url_, {cfg.ca_pem, "", "", false, ""});
  uint64_t opened = transport->Stats().connections_opened;
  // Six threads have at most six requests under way at once, so 90 requests need no more than six
  // connections if finished ones are reused.
  EXPECT_LE(opened, 6u);
  // A client built per request reuses the same pool.
  for (int i = 0; i < 5; ++i) kube::Client(cfg).CoreV1().Get().Resource("nodes").Do();
  EXPECT_EQ(transport->Stats().connections_opened, opened);
}

}  // namespace
