// Create, read, replace and delete of any object through the server, against kubesim,
// checked with the real kubectl.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "json/writer.h"
#include "support/kubesim_process.h"
#include "support/server_fixture.h"
#include "support/services.h"

namespace {

using testing_support::HttpClient;
using testing_support::KubesimOptions;
using testing_support::KubesimProcess;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

// Drives a real server process over its HTTP API and cross-checks the results with kubectl against
// the same simulated cluster. The suite shares one kubesim and one server, so objects made by one
// test stay visible to the next, and the tests keep apart by using their own object names.
// Manifests go in through Deploy, which wraps them in a JSON request; reads, replacements and
// deletes use the path routes. Replies are envelopes with a code, a message and data, which the
// helpers unpack. The CronJob test stands outside the suite because it needs differently
// configured clusters.
std::string Quote(const std::string& s) {
  std::string out;
  json::AppendQuoted(out, s);
  return out;
}

// Holds the processes in statics, since gtest builds a new fixture object for each test while the
// suite hooks run once around them. Only the HTTP client is made anew per test.
class GlobalActionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // kubesim has to exist first, because the server's configuration takes the path of the
    // kubeconfig it provides.
    kubesim_ = new KubesimProcess();
    server_ =
        new ServerProcess(ServerOptions{.conf = {{"kubeconfig_file", kubesim_->kubeconfig()}}});
  }
  static void TearDownTestSuite() {
    // Teardown runs in reverse order, so the server never outlives the cluster it talks to.
    delete server_;
    delete kubesim_;
  }
  void SetUp() override { client_ = std::make_unique<HttpClient>(server_->AdminClient()); }

  // Builds the request by hand around Quote, so newlines and quotation marks in a manifest become
  // JSON escapes and the body stays valid JSON. The result is the whole envelope rather than its
  // data, which lets callers test refusals as well as successes.
  json::Value Deploy(const std::string& ns, const std::string& content) {
    std::string body = R"({"name":"t","namespace":)" + Quote(ns) + R"(,"content":)" +
                       Quote(content) + R"(,"validate":true})";
    return client_->Post("/v1/deploybyyaml", body).Json();
  }
  static std::string Message(const json::Value& v) { return v.GetString("message"); }
  // Expects an envelope that has a code; the pointer from Find is dereferenced directly.
  static int64_t Code(const json::Value& v) { return v.Find("code")->as_int(); }

  static KubesimProcess* kubesim_;
  static ServerProcess* server_;
  std::unique_ptr<HttpClient> client_;
};
KubesimProcess* GlobalActionTest::kubesim_ = nullptr;
ServerProcess* GlobalActionTest::server_ = nullptr;

TEST_F(GlobalActionTest, CreatedFromYamlAndReadBackByKubectlUnchanged) {
  // The values are chosen for YAML 1.1 typing: 0x2 must become the integer 2, a bare no the
  // boolean false and a bare on the boolean true, while the quoted "yes" must stay a string. The
  // manifest names no namespace, so the object lands in demo only through the request's own field.
  auto r = Deploy(
      "demo",
      "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: ga-web\n  labels: {app: ga-web}\n"
      "spec:\n  replicas: 0x2\n  paused: no\n  selector:\n    matchLabels: {app: ga-web}\n"
      "  template:\n    metadata:\n      labels: {app: ga-web}\n    spec:\n      containers:\n"
      "      - name: web\n        image: nginx:1.27\n        args: [\"yes\", on]\n");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  EXPECT_EQ(r.Find("data")->GetString("name"), "t");
  EXPECT_EQ(r.Find("data")->GetString("error"), "");

  int rc = 0;
  std::string out = kubesim_->Kubectl("get deployment ga-web -n demo -o json", &rc);
  // ASSERT rather than EXPECT, because parsing and the lookups below make sense only if kubectl
  // printed the object.
  ASSERT_EQ(rc, 0) << out;
  json::Value obj = json::Parse(out);
  const json::Value* spec = obj.Find("spec");
  ASSERT_NE(spec, nullptr);
  EXPECT_EQ(spec->Find("replicas")->as_int(), 2);
  EXPECT_EQ(spec->Find("paused")->as_bool(), false);
  const json::Value& c = spec->Find("template")->Find("spec")->Find("containers")->as_array()[0];
  // Comparing the dumped array checks types as well as values: a string "true" would be printed
  // with quotation marks and fail.
  EXPECT_EQ(c.Find("args")->Dump(), R"(["yes",true])");
}

TEST_F(GlobalActionTest, KubectlCreatedObjectIsReadReplacedAndDeleted) {
  int rc = 0;
  std::string file = testing_support::MakeTempDir("ga") + "/cm.yaml";
  {
    // The inner scope closes the stream, which flushes the file before kubectl opens it.
    std::ofstream f(file);
    f << "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: ga-cm, namespace: demo}\ndata: {k: "
         "v1}\n";
  }
  // The object is created behind the server's back, so the read that follows has to come from the
  // cluster and not from anything the server remembers about its own deployments.
  std::string out = kubesim_->Kubectl("create --validate=false -f " + file, &rc);
  ASSERT_EQ(rc, 0) << out;

  auto got = client_->Get("/v1/configmap/namespace/demo/name/ga-cm").Json();
  ASSERT_EQ(Code(got), 200) << got.Dump();
  // Takes a copy of the full object, which is then edited and sent back whole. The outer data is
  // the envelope's; the object's own data field is the ConfigMap's key map.
  json::Value obj = *got.Find("data");
  EXPECT_EQ(obj.Find("data")->GetString("k"), "v1");

  obj.Find("data")->Set("k", "v2");
  auto put = client_->Put("/v1/configmap/namespace/demo/name/ga-cm", obj.Dump()).Json();
  ASSERT_EQ(Code(put), 200) << put.Dump();
  // A successful replace answers with an empty string as data, not with the updated object, so the
  // new value is confirmed through kubectl.
  EXPECT_EQ(put.Find("data")->as_string(), "");
  out = kubesim_->Kubectl("get configmap ga-cm -n demo -o jsonpath={.data.k}", &rc);
  EXPECT_EQ(out, "v2");

  auto del = client_->Delete("/v1/configmap/namespace/demo/name/ga-cm").Json();
  ASSERT_EQ(Code(del), 200) << del.Dump();
  EXPECT_EQ(del.Find("data")->as_string(), "");
  out = kubesim_->Kubectl("get configmap ga-cm -n demo", &rc);
  EXPECT_NE(rc, 0);
  // A non-zero exit alone could mean some other kubectl failure; the NotFound text shows that the
  // object is really gone.
  EXPECT_NE(out.find("NotFound"), std::string::npos) << out;
}

TEST_F(GlobalActionTest, DeleteUsesForegroundPropagation) {
  // Owner and dependent go in as one two-document manifest. The uid is assigned at creation and so
  // can't be known yet, which is why the pod carries the placeholder x until it is replaced below.
  ASSERT_EQ(
      Code(Deploy(
          "demo",
          "apiVersion: apps/v1\nkind: ReplicaSet\nmetadata: {name: ga-rs}\nspec:\n  replicas: 1\n"
          "  selector: {matchLabels: {app: ga-rs}}\n  template:\n    metadata: {labels: {app: "
          "ga-rs}}\n"
          "    spec: {containers: [{name: c, image: busybox}]}\n---\n"
          "apiVersion: v1\nkind: Pod\nmetadata:\n  name: ga-rs-pod\n  labels: {app: ga-rs}\n"
          "  ownerReferences: [{apiVersion: apps/v1, kind: ReplicaSet, name: ga-rs, uid: x, "
          "controller: true}]\nspec: {containers: [{name: c, image: busybox}]}\n")),
      200);
  // Point the owner reference at the real uid so the dependent is found.
  int rc = 0;
  std::string uid = kubesim_->Kubectl("get rs ga-rs -n demo -o jsonpath={.metadata.uid}", &rc);
  ASSERT_EQ(rc, 0);
  // The pod is read and written back through the server, so this step also relies on the GET and
  // PUT routes keeping the rest of the object intact.
  auto pod = client_->Get("/v1/pod/namespace/demo/name/ga-rs-pod").Json();
  json::Value p = *pod.Find("data");
  p.Find("metadata")->Find("ownerReferences")->as_array()[0].Set("uid", uid);
  ASSERT_EQ(Code(client_->Put("/v1/pod/namespace/demo/name/ga-rs-pod", p.Dump()).Json()), 200);

  auto del = client_->Delete("/v1/replicaset/namespace/demo/name/ga-rs").Json();
  // Comparing the full dump fixes the envelope's members and their order, not just the code.
  EXPECT_EQ(del.Dump(), R"({"code":200,"data":"","message":"ok"})");
  // There is no waiting or retrying here, so the cascade must be complete by the time the delete
  // has been answered and kubectl asks.
  std::string out = kubesim_->Kubectl("get pod ga-rs-pod -n demo", &rc);
  EXPECT_NE(rc, 0) << "the dependent pod goes with its owner: " << out;
}

// With a dependent that blocks its owner held by a finalizer, only a foreground delete
// leaves the owner in place, marked, until the dependent is gone.
TEST_F(GlobalActionTest, DeleteIsForegroundSoTheOwnerWaitsForItsDependents) {
  ASSERT_EQ(Code(Deploy("demo",
                        "apiVersion: apps/v1\nkind: ReplicaSet\nmetadata: {name: ga-fg}\nspec:\n"
                        "  replicas: 1\n  selector: {matchLabels: {app: ga-fg}}\n  template:\n"
                        "    metadata: {labels: {app: ga-fg}}\n"
                        "    spec: {containers: [{name: c, image: busybox}]}\n")),
            200);
  int rc = 0;
  // The owner is deployed on its own first, because this uid is spliced into the pod's manifest.
  // With blockOwnerDeletion set from the start, no later edit of the pod is needed.
  std::string uid = kubesim_->Kubectl("get rs ga-fg -n demo -o jsonpath={.metadata.uid}", &rc);
  ASSERT_EQ(rc, 0) << uid;
  ASSERT_EQ(Code(Deploy("demo",
                        "apiVersion: v1\nkind: Pod\nmetadata:\n  name: ga-fg-pod\n"
                        "  finalizers: [example.com/hold]\n"
                        "  ownerReferences: [{apiVersion: apps/v1, kind: ReplicaSet, "
                        "name: ga-fg, uid: " +
                            uid +
                            ", controller: true, blockOwnerDeletion: true}]\n"
                            "spec: {containers: [{name: c, image: busybox}]}\n")),
            200);

  auto del = client_->Delete("/v1/replicaset/namespace/demo/name/ga-fg").Json();
  // The reply is the same as for a delete that finishes at once; success means the request was
  // accepted, not that the owner is gone.
  EXPECT_EQ(del.Dump(), R"({"code":200,"data":"","message":"ok"})");
  // The two jsonpath expressions print back to back: first the finalizer list, then the deletion
  // time. Only the start of the text is compared below, since the time differs from run to run.
  std::string owner = kubesim_->Kubectl(
      "get rs ga-fg -n demo -o jsonpath={.metadata.finalizers}{.metadata.deletionTimestamp}", &rc);
  EXPECT_EQ(rc, 0) << "the owner stays while its dependent is held: " << owner;
  EXPECT_EQ(owner.rfind(R"(["foregroundDeletion"])", 0), 0u) << owner;

  // In a merge patch, null removes the key, so the pod loses its only finalizer. That lets its
  // pending deletion finish, which in turn releases the owner. This form of Kubectl takes the
  // arguments as a list, so the JSON is passed as one argument.
  auto released = kubesim_->Kubectl({"patch", "pod", "ga-fg-pod", "-n", "demo", "--type=merge",
                                     "-p", R"({"metadata":{"finalizers":null}})"});
  ASSERT_EQ(released.exit_code, 0) << released.err;
  kubesim_->Kubectl("get rs ga-fg -n demo", &rc);
  EXPECT_NE(rc, 0) << "the owner goes with its last dependent";
}

// Covers refusals by scope in both directions, by kind and by the cluster. Kind names in paths are
// case-sensitive: deployment is known, Deployment is not. The last case shows that the API
// server's own not-found message is passed on, but under code 400.
TEST_F(GlobalActionTest, KindAndNamespaceRules) {
  struct Case {
    std::string method, path, message;
  } cases[] = {
      {"DELETE", "/v1/deployment/name/web",
       "Set no namespace for namespaced resource kind: deployment"},
      {"GET", "/v1/node/namespace/demo/name/node-1",
       "Set namespace for not-namespaced resource kind: node"},
      {"GET", "/v1/Deployment/namespace/demo/name/web", "Unknown resource kind: Deployment"},
      {"GET", "/v1/plugin/namespace/demo/name/x",
       "resource kind \"plugin\" is not served: no plugin client is configured"},
      {"GET", "/v1/deployment/namespace/demo/name/missing",
       "deployments.apps \"missing\" not found"},
  };
  for (const auto& c : cases) {
    auto r = client_->Do(c.method, c.path).Json();
    EXPECT_EQ(Code(r), 400) << c.path;
    EXPECT_EQ(Message(r), c.message) << c.path;
    // Failures carry null as data, unlike successful replaces and deletes, which carry an empty
    // string.
    EXPECT_TRUE(r.Find("data")->is_null());
  }
}

// The path segment is the plural and group joined by dots, as the definition itself is named. The
// object is not created here, so it has to be part of what kubesim starts with.
TEST_F(GlobalActionTest, CustomResourceIsReadByTheDefinitionsFullName) {
  auto r =
      client_->Get("/v1/crontabs.stable.example.com/namespace/demo/name/nightly-report").Json();
  ASSERT_EQ(Code(r), 200) << r.Dump();
  EXPECT_EQ(r.Find("data")->GetString("kind"), "CronTab");
  EXPECT_EQ(r.Find("data")->Find("metadata")->GetString("name"), "nightly-report");
  // A cluster-level read of a namespaced custom resource is refused by the scope rule.
  r = client_->Get("/v1/crontabs.stable.example.com/name/nightly-report").Json();
  EXPECT_EQ(Message(r),
            "Set no namespace for namespaced resource kind: crontabs.stable.example.com");
}

// A failure does not roll back what came before it. The first document is created, the second
// fails on its kind, and the third, though valid, must be absent.
TEST_F(GlobalActionTest, ThreeDocumentsStopAtTheUnknownKind) {
  auto r = Deploy("demo",
                  "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: ga-first}\n---\n"
                  "apiVersion: v1\nkind: NoSuchKind\nmetadata: {name: ga-second}\n---\n"
                  "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: ga-third}\n");
  EXPECT_EQ(Code(r), 400);
  EXPECT_EQ(Message(r), "unknown resource kind: NoSuchKind");
  int rc = 0;
  kubesim_->Kubectl("get configmap ga-first -n demo", &rc);
  EXPECT_EQ(rc, 0) << "the first object stays created";
  kubesim_->Kubectl("get configmap ga-third -n demo", &rc);
  EXPECT_NE(rc, 0) << "the third document is never read";
}

// Documents are decoded and created one at a time, as kubectl's streaming reader does:
// the valid documents before a malformed one are created.
TEST_F(GlobalActionTest, DocumentsBeforeAMalformedOneAreCreated) {
  // In the separator case ga-dec-sep2 is itself valid, yet must not exist: the bad separator that
  // ends it is met while that document is still being read, so it is never handed on for creation.
  // Only ga-dec-sep1, ended by a proper separator, gets through.
  struct Case {
    std::string content, created, not_created, message;  // message "" = any
  } cases[] = {
      {"apiVersion: v1\nkind: ConfigMap\nmetadata: {name: ga-dec-yaml}\n---\na: [1, 2\nb: }\n",
       "ga-dec-yaml", "", ""},
      {R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"ga-dec-json"}} {"kind": )",
       "ga-dec-json", "", "unexpected end of JSON input"},
      {"apiVersion: v1\nkind: ConfigMap\nmetadata: {name: ga-dec-sep1}\n---\n"
       "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: ga-dec-sep2}\n--- bad\n",
       "ga-dec-sep1", "ga-dec-sep2", "invalid Yaml document separator: bad"},
  };
  for (const auto& c : cases) {
    auto r = Deploy("demo", c.content);
    EXPECT_EQ(Code(r), 400) << c.content;
    if (c.message.empty()) {
      // An empty message in the table still demands the conversion prefix; just the parser's
      // detail after it is left open.
      EXPECT_EQ(Message(r).rfind("error converting YAML to JSON: yaml: ", 0), 0u) << Message(r);
    } else {
      EXPECT_EQ(Message(r), c.message);
    }
    int rc = 0;
    std::string out = kubesim_->Kubectl("get configmap " + c.created + " -n demo", &rc);
    EXPECT_EQ(rc, 0) << c.created << ": " << out;
    if (!c.not_created.empty()) {
      kubesim_->Kubectl("get configmap " + c.not_created + " -n demo", &rc);
      EXPECT_NE(rc, 0) << c.not_created;
    }
  }
}

// A few hundred bytes of nested aliases once expanded to billions of nodes in the server
// (it grew by 11 GB); now the document is refused as kubectl refuses it.
TEST_F(GlobalActionTest, ADocumentThatAliasesTooMuchIsA400) {
  // Builds ten lists of nine entries. a0 holds nine scalars and each later list names the one
  // before it nine times, so a1 stands for 81 values, a2 for 729 and a9 for 9^10, about 3.5
  // billion, if expanded.
  std::string content =
      "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: ga-laughs}\nlaughs:\n"
      "  a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
  for (int i = 1; i <= 9; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    content += "  a" + std::to_string(i) + ": &a" + std::to_string(i) + " [" + prev;
    // Starts at 1 because the first alias is already written above; eight more make nine.
    for (int k = 1; k < 9; ++k) content += ", " + prev;
    content += "]\n";
  }
  auto r = Deploy("demo", content);
  EXPECT_EQ(Code(r), 400) << r.Dump();
  EXPECT_EQ(Message(r),
            "error converting YAML to JSON: yaml: document contains excessive aliasing");
  int rc = 0;
  // The metadata comes before the aliases and is valid, so this makes sure the refusal covers the
  // whole document and nothing was created from its good part.
  kubesim_->Kubectl("get configmap ga-laughs -n demo", &rc);
  EXPECT_NE(rc, 0);
}

TEST_F(GlobalActionTest, EmptyContentAllNamespacesAndJsonStreams) {
  // Content without any object is a success, whether it is empty or holds only separators and a
  // comment.
  auto r = Deploy("demo", "");
  EXPECT_EQ(r.Dump(), R"({"code":200,"data":{"name":"t","content":"","error":""},"message":"ok"})");
  r = Deploy("demo", "---\n# only a comment\n---\n");
  EXPECT_EQ(Code(r), 200);

  // With _all as the request's namespace, each document keeps the one it names, so a single
  // request can create objects in several namespaces.
  r = Deploy(
      "_all",
      "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: ga-all-a, namespace: default}\n---\n"
      "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: ga-all-b, namespace: monitoring}\n");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  int rc = 0;
  kubesim_->Kubectl("get configmap ga-all-a -n default", &rc);
  EXPECT_EQ(rc, 0);
  kubesim_->Kubectl("get configmap ga-all-b -n monitoring", &rc);
  EXPECT_EQ(rc, 0);

  // The two JSON objects are parted by a space only, without a YAML separator. Looking up the
  // second one proves that reading continues past the first.
  r = Deploy("demo", R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"ga-json-a"}} )"
                     R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"ga-json-b"}})");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  kubesim_->Kubectl("get configmap ga-json-b -n demo", &rc);
  EXPECT_EQ(rc, 0);

  // The request's namespace against the object's own: the server refuses, localised.
  r = Deploy("demo",
             "apiVersion: v1\nkind: ConfigMap\nmetadata: {name: ga-mis, namespace: default}\n");
  EXPECT_EQ(Message(r), "MSG_DEPLOY_NAMESPACE_MISMATCH_ERROR");
}

// The expected texts follow the wording of Go's JSON decoder and of Kubernetes name checks, and
// are compared exactly. An empty message in a row means that any non-empty text will do. The
// escaped paths check that a segment is decoded once and stays one segment: a%2Fb arrives as the
// name a/b and is refused, instead of being routed as two segments.
TEST_F(GlobalActionTest, BadInputIsA400AndThePathIsNeverAltered) {
  struct Case {
    std::string method, path, body, message;
  } cases[] = {
      {"POST", "/v1/deploybyyaml", "not json",
       "invalid character 'o' in literal null (expecting 'u')"},
      {"POST", "/v1/deploybyyaml", R"({"content":5})",
       "json: cannot unmarshal number into Go struct field AppDeploymentFromFileSpec.content of "
       "type string"},
      {"POST", "/v1/deploybyyaml", R"({"namespace":"demo","content":"{\"kind\": "})",
       "unexpected end of JSON input"},
      {"POST", "/v1/deploybyyaml", R"({"namespace":"demo","content":"a: [1, 2\nb: }"})", ""},
      {"POST", "/v1/deploybyyaml", R"({"namespace":"demo","content":"--- bad\nkind: x"})",
       "invalid Yaml document separator: bad"},
      {"PUT", "/v1/configmap/namespace/demo/name/x", "{not json",
       "invalid character 'n' looking for beginning of object key string"},
      {"GET", "/v1/configmap/namespace/demo/name/..", "",
       "invalid resource name \"..\": [may not be '..']"},
      {"GET", "/v1/configmap/namespace/demo/name/a%2Fb", "",
       "invalid resource name \"a/b\": [may not contain '/']"},
      // A "?" may be part of some kinds' names: escaped, it reaches the server whole.
      {"GET", "/v1/configmap/namespace/demo/name/a%3Fb", "", "configmaps \"a?b\" not found"},
      {"GET", "/v1/configmap/namespace/..%2F..%2Fapi/name/x", "",
       "invalid namespace \"../../api\": [may not contain '/']"},
      {"DELETE", "/v1/con%25figmap/namespace/demo/name/x", "",
       "invalid resource kind \"con%figmap\": [may not contain '%']"},
  };
  for (const auto& c : cases) {
    auto r = client_->Do(c.method, c.path, c.body).Json();
    EXPECT_EQ(Code(r), 400) << c.path << " " << c.body;
    if (!c.message.empty()) {
      EXPECT_EQ(Message(r), c.message) << c.path << " " << c.body;
    } else {
      EXPECT_FALSE(Message(r).empty());
    }
  }
}

TEST_F(GlobalActionTest, EveryActionWritesItsAuditRecordFirstEvenWhenItFails) {
  // These four requests must fail, on an unknown kind or a body that is not JSON. Their replies
  // are ignored, since only the audit rows matter.
  client_->Get("/v1/Nope/namespace/demo/name/x");
  client_->Put("/v1/Nope/namespace/demo/name/x", "{}");
  client_->Delete("/v1/Nope/namespace/demo/name/x");
  client_->Post("/v1/deploybyyaml", "broken");
  std::string rows = testing_support::RunSql(
      server_->database(),
      "SELECT module, operation, name FROM system_log WHERE module='GlobalAction' ORDER BY id");
  for (const char* op : {"GlobalAction/获取资源的yaml信息", "GlobalAction/编辑资源的yaml信息",
                         "GlobalAction/删除资源", "GlobalAction/创建资源"}) {
    // RunSql's text is matched with tabs between the columns, so the operation has to sit in a row
    // between its module and the user admin. The search ignores row order.
    EXPECT_NE(rows.find(std::string("GlobalAction\t") + op + "\tadmin"), std::string::npos)
        << op << "\n"
        << rows;
  }
}

// Each pass starts its own kubesim and server, because the served API versions are set by a
// start-up argument. The same request must succeed in both modes without the caller naming a
// version. Locals are destroyed in reverse, so the server stops before its cluster.
TEST(GlobalActionCronJobTest, CronJobsUseBatchV1WhereV1beta1IsNotServed) {
  for (bool modern : {false, true}) {
    KubesimOptions ko;
    if (modern) ko.args.push_back("--no-batch-v1beta1");
    KubesimProcess ks(ko);
    ServerProcess server(ServerOptions{.conf = {{"kubeconfig_file", ks.kubeconfig()}}});
    HttpClient c = server.AdminClient();
    auto r = c.Get("/v1/cronjob/namespace/demo/name/nightly-backup").Json();
    EXPECT_EQ(r.Find("code")->as_int(), 200)
        << (modern ? "1.25+ mode: " : "old mode: ") << r.Dump();
    EXPECT_EQ(r.Find("data")->Find("metadata")->GetString("name"), "nightly-backup");
  }
}

}  // namespace
