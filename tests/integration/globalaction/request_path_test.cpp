// Outside text on its way into a request toward the API server: whatever a
// caller puts in a kind, namespace, name or manifest, kubesim sees only the request the
// action means to make, with the text as one escaped path segment, or no request at all.
// Also: answers of the API server that are no JSON, and the plural a definition accepted.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "json/writer.h"
#include "support/kubesim_process.h"
#include "support/server_fixture.h"

namespace {

using testing_support::HttpClient;
using testing_support::KubesimOptions;
using testing_support::KubesimProcess;
using testing_support::ServerOptions;
using testing_support::ServerProcess;

// Sends hostile text through the server's routes and deployments and judges the outcome by the
// requests kubesim logged, not only by the reply. A test drains the log with NewRequests, acts,
// then reads the log again and sorts what is new into discovery reads, the one request the action
// means to make, and anything else, which fails. The log belongs to the shared kubesim while the
// read position belongs to each test object, so the first drain is needed to drop entries from
// earlier tests.
std::string Quote(const std::string& s) {
  std::string out;
  json::AppendQuoted(out, s);
  return out;
}

// Every byte but unreserved ones as %XX: the console's router decodes the segment.
std::string EncodeSegment(const std::string& s) {
  // The dot is escaped too, although it is unreserved, so ".." travels as %2E%2E and can't be
  // folded away as a parent directory on the way. A literal "%2F" becomes %252F and decodes back
  // to the same three characters.
  std::string out;
  // The unsigned type matters for bytes above 0x7F: isalnum requires a non-negative value, and
  // %02X must print two digits, as in C3 A9 for é.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Undoes one level of escaping only: %252F gives %2F, not a slash. A percent sign without two
// characters after it is copied as it is.
std::string Decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

struct Seen {
  std::string method, path;  // path decoded, query dropped
};

// Shares one kubesim and one server across the suite, while the client and log position are new
// for each test.
class RequestPathTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The two faults give fixed 200 answers for two ConfigMap names, one with no body and one with
    // HTML. The extra fixtures are for the definition whose accepted plural differs from its spec.
    kubesim_ = new KubesimProcess(KubesimOptions{
        .args = {"--verbose", "--fixtures",
                 std::string(BINNACLE_SOURCE_ROOT) + "/tools/kubesim/fixtures/renamed-crd",
                 "--fault", "GET /api/v1/namespaces/demo/configmaps/empty-answer raw=200",
                 "--fault",
                 "GET /api/v1/namespaces/demo/configmaps/html-answer raw=200 <html>oops</html>"}});
    server_ =
        new ServerProcess(ServerOptions{.conf = {{"kubeconfig_file", kubesim_->kubeconfig()}}});
  }
  static void TearDownTestSuite() {
    delete server_;
    delete kubesim_;
  }
  void SetUp() override { client_ = std::make_unique<HttpClient>(server_->AdminClient()); }

  // The requests kubesim has logged since the last call.
  std::vector<Seen> NewRequests() {
    std::string log = kubesim_->ReadLog();
    std::vector<Seen> out;
    // The log is read whole each time and the part already seen is skipped. The clamp keeps substr
    // from throwing if the log is ever shorter than the remembered position.
    std::istringstream lines(log.substr(std::min(log_seen_, log.size())));
    log_seen_ = log.size();
    for (std::string line; std::getline(lines, line);) {
      // Other log output is skipped; the prefix is nine characters long, hence the substr(9)
      // below.
      if (line.rfind("kubesim: ", 0) != 0) continue;
      std::istringstream words(line.substr(9));
      std::string method, target;
      words >> method >> target;
      // The query is cut before decoding. The other way round, a name sent as a%3Fb would turn
      // into a?b and lose everything after its question mark.
      out.push_back({method, Decode(target.substr(0, target.find('?')))});
    }
    return out;
  }

  json::Value Deploy(const std::string& ns, const std::string& content) {
    return client_
        ->Post("/v1/deploybyyaml",
               R"({"name":"t","namespace":)" + Quote(ns) + R"(,"content":)" + Quote(content) + "}")
        .Json();
  }

  static std::string ConfigMap(const std::string& api_version, const std::string& kind,
                               const std::string& name, const std::string& ns = "") {
    // The metadata object is left open here; the last "}}" closes it together with the document.
    // An empty namespace leaves the field out instead of writing an empty one.
    std::string meta = R"({"name":)" + Quote(name);
    if (!ns.empty()) meta += R"(,"namespace":)" + Quote(ns);
    return R"({"apiVersion":)" + Quote(api_version) + R"(,"kind":)" + Quote(kind) +
           R"(,"metadata":)" + meta + "}}";
  }

  static KubesimProcess* kubesim_;
  static ServerProcess* server_;
  std::unique_ptr<HttpClient> client_;
  size_t log_seen_ = 0;
};
KubesimProcess* RequestPathTest::kubesim_ = nullptr;
ServerProcess* RequestPathTest::server_ = nullptr;

// Accepts only reads that list API groups, versions or resources. Three slashes match a path like
// /apis/apps/v1; anything deeper, such as a read of one definition, has more and doesn't count as
// discovery.
bool IsDiscovery(const Seen& s) {
  if (s.method != "GET") return false;
  if (s.path == "/api" || s.path == "/apis" || s.path == "/api/v1" || s.path == "/version") {
    return true;
  }
  return s.path.rfind("/apis/", 0) == 0 && std::count(s.path.begin(), s.path.end(), '/') == 3;
}

TEST_F(RequestPathTest, SmuggledRequestInAnApiVersionIsRefusedAndNothingIsDeleted) {
  const std::string smuggled =
      "v1 HTTP/1.1\r\nHost: x\r\n\r\nDELETE /api/v1/namespaces/demo HTTP/1.1\r\nX: y";
  NewRequests();
  // The same text is sent in both syntaxes. The doubled backslashes reach the YAML reader as \r
  // and \n escapes, which become real line breaks inside the quoted value, so both forms must end
  // in the same message.
  const std::string as_yaml =
      "apiVersion: \"v1 HTTP/1.1\\r\\nHost: x\\r\\n\\r\\nDELETE /api/v1/namespaces/demo "
      "HTTP/1.1\\r\\nX: y\"\nkind: ConfigMap\nmetadata: {name: smuggled}\n";
  for (const std::string& content : {as_yaml, ConfigMap(smuggled, "ConfigMap", "smuggled")}) {
    json::Value r = Deploy("demo", content);
    EXPECT_EQ(
        r.Dump(),
        R"({"code":400,"data":null,"message":"unexpected GroupVersion string: \"v1 )"
        R"(HTTP/1.1\\r\\nHost: x\\r\\n\\r\\nDELETE /api/v1/namespaces/demo HTTP/1.1\\r\\nX: y\""})");
  }
  for (const Seen& s : NewRequests()) {
    EXPECT_NE(s.method, "DELETE") << s.path;
    // Stricter than the check above: a create of the ConfigMap would fail here too.
    EXPECT_TRUE(IsDiscovery(s)) << s.method << " " << s.path;
  }
  int rc = 0;
  // Checks the cluster's state independently of the log: the namespace named in the smuggled text
  // must still be there and active.
  std::string ns = kubesim_->Kubectl("get namespace demo -o jsonpath={.status.phase}", &rc);
  EXPECT_EQ(rc, 0) << ns;
  EXPECT_EQ(ns, "Active");
}

// Each hostile value in each place where outside text can reach a request path: the
// action answers an error, and kubesim sees at most the one request the action makes,
// for exactly the path it means.
TEST_F(RequestPathTest, HostileValuesNeverChangeWhatIsRequested) {
  struct Place {
    std::string label;
    std::function<json::Value(HttpClient&, const std::string&)> act;
    std::string method, path;  // the request that may carry the value ("{v}"); "" = none
  };
  // The returned lambda outlives this call, so it captures the strings by value. PUT gets a valid
  // ConfigMap as its body, so that a refusal comes from the value in the path and not from
  // unreadable content.
  auto route = [](std::string method, std::string before, std::string after) {
    return [=](HttpClient& c, const std::string& v) {
      std::string body = method == "PUT" ? ConfigMap("v1", "ConfigMap", "x") : "";
      return c.Do(method, before + EncodeSegment(v) + after, body).Json();
    };
  };
  auto deploy = [this](std::function<std::pair<std::string, std::string>(const std::string&)> f) {
    return [this, f](HttpClient&, const std::string& v) {
      auto [ns, content] = f(v);
      return Deploy(ns, content);
    };
  };
  const std::vector<Place> places = {
      {"kind (GET)", route("GET", "/v1/", "/namespace/demo/name/x"), "GET",
       "/apis/apiextensions.k8s.io/v1/customresourcedefinitions/{v}"},
      {"namespace (GET)", route("GET", "/v1/configmap/namespace/", "/name/x"), "GET",
       "/api/v1/namespaces/{v}/configmaps/x"},
      {"namespace (PUT)", route("PUT", "/v1/configmap/namespace/", "/name/x"), "PUT",
       "/api/v1/namespaces/{v}/configmaps/x"},
      {"namespace (DELETE)", route("DELETE", "/v1/configmap/namespace/", "/name/x"), "DELETE",
       "/api/v1/namespaces/{v}/configmaps/x"},
      {"name (GET)", route("GET", "/v1/configmap/namespace/demo/name/", ""), "GET",
       "/api/v1/namespaces/demo/configmaps/{v}"},
      {"name (PUT)", route("PUT", "/v1/configmap/namespace/demo/name/", ""), "PUT",
       "/api/v1/namespaces/demo/configmaps/{v}"},
      {"name (DELETE)", route("DELETE", "/v1/configmap/namespace/demo/name/", ""), "DELETE",
       "/api/v1/namespaces/demo/configmaps/{v}"},
      {"name of a namespace (DELETE)", route("DELETE", "/v1/namespace/name/", ""), "DELETE",
       "/api/v1/namespaces/{v}"},
      {"apiVersion (deploybyyaml)", deploy([](const std::string& v) {
         // An unusable apiVersion or kind leaves no resource to address, so these two rows allow
         // discovery requests only.
         return std::make_pair("demo", ConfigMap(v, "ConfigMap", "hostile"));
       }),
       "", ""},
      {"kind (deploybyyaml)", deploy([](const std::string& v) {
         return std::make_pair("demo", ConfigMap("v1", v, "hostile"));
       }),
       "", ""},
      {"namespace of the request (deploybyyaml)", deploy([](const std::string& v) {
         return std::make_pair(v, ConfigMap("v1", "ConfigMap", "hostile"));
       }),
       "POST", "/api/v1/namespaces/{v}/configmaps"},
      {"namespace of the document (deploybyyaml)", deploy([](const std::string& v) {
         return std::make_pair("_all", ConfigMap("v1", "ConfigMap", "hostile", v));
       }),
       "POST", "/api/v1/namespaces/{v}/configmaps"},
      {"name of the document (deploybyyaml)", deploy([](const std::string& v) {
         // A create carries the name in its body, so the expected path has no placeholder and is
         // the same for each value.
         return std::make_pair("demo", ConfigMap("v1", "ConfigMap", v));
       }),
       "POST", "/api/v1/namespaces/demo/configmaps"},
  };
  const std::vector<std::string> values = {"a\rb", "a\nb", "a b", "a?b",
                                           "a#b",  "%2F",  "..",  "caf\xc3\xa9"};
  for (const Place& p : places) {
    for (const std::string& v : values) {
      SCOPED_TRACE(p.label + " " + Quote(v));
      // Drops what earlier iterations logged, so the loop below sees only this action's requests.
      NewRequests();
      json::Value r = p.act(*client_, v);
      EXPECT_EQ(r.Find("code")->as_int(), 400) << r.Dump();
      EXPECT_FALSE(r.GetString("message").empty());
      std::string meant = p.path;
      // The raw value goes in, because logged paths are already decoded. For "a b" the expected
      // path ends in "configmaps/a b"; a slash or question mark that took effect as syntax would
      // give a different path and count as unexpected.
      if (size_t at = meant.find("{v}"); at != std::string::npos) meant.replace(at, 3, v);
      int meant_seen = 0;
      for (const Seen& s : NewRequests()) {
        if (s.method == p.method && s.path == meant) {
          ++meant_seen;
        } else {
          EXPECT_TRUE(IsDiscovery(s)) << "unexpected request: " << s.method << " " << s.path;
        }
      }
      // Zero is fine too, since a value may be refused before any request is made; more than one
      // would mean the action was repeated.
      EXPECT_LE(meant_seen, 1);
    }
  }
  int rc = 0;
  std::string ns = kubesim_->Kubectl("get namespace demo -o jsonpath={.status.phase}", &rc);
  EXPECT_EQ(rc, 0) << ns;
  EXPECT_EQ(ns, "Active");
}

// An empty or non-JSON success answer is not written into ours as it stands.
TEST_F(RequestPathTest, AnAnswerThatIsNoJsonIsAClearError) {
  struct Case {
    std::string name, message;
  } cases[] = {
      {"empty-answer", "the API server's answer is not JSON: unexpected end of JSON input"},
      {"html-answer",
       "the API server's answer is not JSON: invalid character '<' looking for beginning of "
       "value"},
  };
  for (const auto& c : cases) {
    testing_support::HttpResponse r = client_->Get("/v1/configmap/namespace/demo/name/" + c.name);
    json::Value v = r.Json();  // a well-formed envelope
    EXPECT_EQ(v.Find("code")->as_int(), 400) << r.body;
    EXPECT_EQ(v.GetString("message"), c.message);
    // Nothing of the unreadable answer is passed on as data.
    EXPECT_TRUE(v.Find("data")->is_null());
  }
}

// A custom resource is read under the plural its definition accepted, not its spec's.
TEST_F(RequestPathTest, CustomResourceIsReadUnderItsAcceptedPlural) {
  NewRequests();
  json::Value r = client_->Get("/v1/backups.ops.example.com/namespace/demo/name/nightly").Json();
  ASSERT_EQ(r.Find("code")->as_int(), 200) << r.Dump();
  EXPECT_EQ(r.Find("data")->GetString("kind"), "Backup");
  bool read = false;
  for (const Seen& s : NewRequests()) {
    // The caller asks for backups, but the request to the cluster must use dbbackups. The log
    // proves this, as the reply alone doesn't show which path was read.
    read = read || (s.method == "GET" && s.path ==
                                             "/apis/ops.example.com/v1/namespaces/demo/"
                                             "dbbackups/nightly");
  }
  EXPECT_TRUE(read);
}

}  // namespace
