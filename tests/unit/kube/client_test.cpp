/*
 * Drives kube::Client against a local HTTP server that records each request and answers with
 * canned replies. Tests chain the request builder up to Do(), then check either the request target
 * and headers the server saw, or the StatusError the call threw. Several tests also compare the
 * server's request count, which proves that bad input is refused before it reaches the network.
 * The last test sends nothing and only inspects the connection settings that a Config turns into.
 */
#include "kube/client.h"

#include <gtest/gtest.h>

#include <functional>

#include "raw_http_server.h"

namespace kube {
namespace {

using testing::JsonReply;
using testing::RawHttpServer;
using testing::RawReply;
using testing::RawRequest;

// Sets nothing but the host, so the client talks plain http without credentials unless the test
// adds some.
Config HttpConfig(const RawHttpServer& s) {
  Config c;
  c.host = s.url();
  return c;
}

// Runs f and hands back the StatusError it threw, so a test can check code, reason and text. If f
// returns normally, the test is marked failed but goes on with a default StatusError. Exceptions
// of other types pass through to the test framework.
StatusError Fails(const std::function<void()>& f) {
  try {
    f();
  } catch (const StatusError& e) {
    return e;
  }
  ADD_FAILURE() << "no StatusError";
  return StatusError();
}

// Four requests cover the path shapes: a named group lives under /apis/<group>/<version>, the core
// group under /api/<version>, and the namespace part is left out when none is set.
TEST(ClientTest, BuildsPathsQueriesAndHeadersAsTheGoClientDoes) {
  RawHttpServer server([](const RawRequest&) { return JsonReply(200, "{}"); });
  Config cfg = HttpConfig(server);
  cfg.bearer_token = "secret";  // never sent over plain http
  Client client(cfg);
  client.AppsV1()
      .Get()
      .Namespace("ns1")
      .Resource("deployments")
      .Name("web")
      .Param("labelSelector", "app in (a,b)")
      .Param("limit", "5")
      .Do();
  client.CoreV1().Get().Resource("nodes").Do();
  // Suffix takes several segments at once and keeps their slashes, but resolves dot segments:
  // "A,B/../B" shrinks to "B" in the target checked below.
  client.CoreV1()
      .Get()
      .Namespace("kube-system")
      .Resource("services")
      .Name("sidecar")
      .SubResource("proxy")
      .Suffix("/api/v1/x/pod-list/A,B/../B/metrics/cpu/usage_rate")
      .Do();
  client.CoreV1().Delete().Namespace("default").Resource("pods").Name("p").Body("{}").Do();
  auto reqs = server.requests();
  // Stops the test here if a request is lacking, since the checks below index into the list.
  ASSERT_EQ(reqs.size(), 4u);
  // In the query a space becomes + and the brackets and comma are percent-encoded; parameters
  // appear in the order they were added.
  EXPECT_EQ(
      reqs[0].target,
      "/apis/apps/v1/namespaces/ns1/deployments/web?labelSelector=app+in+%28a%2Cb%29&limit=5");
  EXPECT_EQ(reqs[0].Header("User-Agent"), DefaultUserAgent());
  EXPECT_EQ(reqs[0].Header("Accept"), "application/json, */*");
  // An absent header reads as an empty string, so this shows that the configured token was held
  // back.
  EXPECT_EQ(reqs[0].Header("Authorization"), "");
  EXPECT_EQ(reqs[1].target, "/api/v1/nodes");
  EXPECT_EQ(reqs[2].target,
            "/api/v1/namespaces/kube-system/services/sidecar/proxy/api/v1/x/pod-list/B/metrics/cpu/"
            "usage_rate");
  EXPECT_EQ(reqs[3].method, "DELETE");
  EXPECT_EQ(reqs[3].Header("Content-Type"), "application/json");
  // rfind with position 0 can match only at the start, which makes this a prefix check.
  EXPECT_EQ(DefaultUserAgent().rfind("binnacle/", 0), 0u);
}

// When the body is a Status object, its own reason and message are used. Otherwise both are made
// up from the HTTP code, and the message ends with the verb, resource, group and name of the
// request, as in "(get deployments.apps web)". A 500 also quotes the body, here "boom".
TEST(ClientTest, ErrorAnswersBecomeStatusErrors) {
  const std::string not_found =
      R"({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"deployments.apps \"web\" not found","reason":"NotFound","details":{"name":"web","group":"apps","kind":"deployments"},"code":404})";
  struct Case {
    std::string name;
    RawReply reply;
    int code;
    std::string reason, message;
  };
  std::vector<Case> cases = {
      {"status body", JsonReply(404, not_found), 404, "NotFound",
       "deployments.apps \"web\" not found"},
      {"plain 404 page",
       {"HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\n404 page "
        "not found"},
       404,
       "NotFound",
       "the server could not find the requested resource (get deployments.apps web)"},
      {"plain 401",
       {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"},
       401,
       "Unauthorized",
       "the server has asked for the client to provide credentials (get deployments.apps web)"},
      {"plain 500",
       {"HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nboom"},
       500,
       "InternalError",
       "an error on the server (\"boom\") has prevented the request from succeeding (get "
       "deployments.apps web)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case; the handler holds c by reference, which is fine because the
    // server dies at the end of the same iteration.
    RawHttpServer server([&](const RawRequest&) { return c.reply; });
    Client client(HttpConfig(server));
    StatusError e = Fails(
        [&] { client.AppsV1().Get().Namespace("d").Resource("deployments").Name("web").Do(); });
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.reason(), c.reason);
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

// Namespace("") is not the same as leaving Namespace out, which is how cluster-wide requests are
// made. The message depends on the call: a POST speaks of creation, a GET with a name speaks of
// the resource name.
TEST(ClientTest, RefusesExplicitlyEmptyNamespaceBeforeSending) {
  RawHttpServer server([](const RawRequest&) { return JsonReply(200, "{}"); });
  Client client(HttpConfig(server));
  EXPECT_STREQ(
      Fails([&] { client.CoreV1().Post().Namespace("").Resource("pods").Body("{}").Do(); }).what(),
      "an empty namespace may not be set during creation");
  EXPECT_STREQ(
      Fails([&] { client.CoreV1().Get().Namespace("").Resource("pods").Name("a").Do(); }).what(),
      "an empty namespace may not be set when a resource name is provided");
  EXPECT_TRUE(server.requests().empty());
}

TEST(ClientTest, DiscoveryParsesVersionGroupsAndResources) {
  // Answers by exact target, so a discovery call that asked for some other path would get the 404
  // at the end.
  RawHttpServer server([](const RawRequest& r) {
    if (r.target == "/version")
      return JsonReply(
          200, R"({"major":"1","minor":"32+","gitVersion":"v1.32.4-x","platform":"linux/amd64"})");
    if (r.target == "/api") return JsonReply(200, R"({"kind":"APIVersions","versions":["v1"]})");
    if (r.target == "/apis")
      return JsonReply(
          200,
          R"({"kind":"APIGroupList","groups":[{"name":"apiextensions.k8s.io","versions":[{"groupVersion":"apiextensions.k8s.io/v1","version":"v1"}],"preferredVersion":{"groupVersion":"apiextensions.k8s.io/v1","version":"v1"}}]})");
    if (r.target == "/apis/apps/v1")
      return JsonReply(
          200,
          R"({"kind":"APIResourceList","groupVersion":"apps/v1","resources":[{"name":"deployments/scale","namespaced":true,"kind":"Scale","verbs":["get"]},{"name":"deployments","namespaced":true,"kind":"Deployment","verbs":["get","list"],"shortNames":["deploy"]}]})");
    return JsonReply(404, "{}");
  });
  Client client(HttpConfig(server));
  VersionInfo v = client.ServerVersion();
  EXPECT_EQ(v.git_version, "v1.32.4-x");
  EXPECT_EQ(v.minor, "32+");
  auto groups = client.ServerGroups();
  // One group comes from /api and one from /apis. The core group is put first and has an empty
  // name.
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].name, "");
  EXPECT_EQ(groups[0].preferred_version.version, "v1");
  EXPECT_EQ(groups[1].preferred_version.group_version, "apiextensions.k8s.io/v1");
  // The list keeps the server's order and its subresources, so deployments/scale is entry 0 and
  // deployments entry 1.
  auto res = client.ServerResourcesForGroupVersion("apps/v1");
  ASSERT_EQ(res.resources.size(), 2u);
  EXPECT_EQ(res.resources[1].short_names, std::vector<std::string>{"deploy"});
  // The result is the plural resource name and whether it is namespaced. The deployments/scale
  // entry has the kind Scale and so does not match Deployment.
  EXPECT_EQ(client.ResolveKind("apps/v1", "Deployment"),
            std::make_pair(std::string("deployments"), true));
  EXPECT_STREQ(Fails([&] { client.ResolveKind("apps/v1", "Nope"); }).what(),
               "no matches for kind \"Nope\" in version \"apps/v1\"");
}

// The body breaks off inside a key although the status is 200. The JSON parser's error must
// surface as a StatusError; the text is searched, not compared whole, as only that part matters
// here.
TEST(ClientTest, TruncatedJsonIsAParseErrorNotACrash) {
  RawHttpServer server([](const RawRequest&) { return JsonReply(200, R"({"major":"1","mi)"); });
  Client client(HttpConfig(server));
  StatusError e = Fails([&] { client.ServerVersion(); });
  EXPECT_NE(std::string(e.what()).find("unexpected end of JSON input"), std::string::npos)
      << e.what();
}

// The inner block starts a server just to learn a free port, then destroys it, so that connecting
// to that port is refused.
TEST(ClientTest, TransportFailuresNameTheRequest) {
  int port;
  {
    RawHttpServer server([](const RawRequest&) { return RawReply{}; });
    port = server.port();
  }
  Config cfg;
  cfg.host = "http://127.0.0.1:" + std::to_string(port);
  Client client(cfg);
  StatusError e = Fails([&] { client.CoreV1().Get().Resource("pods").Do(); });
  // Code 0 means that no HTTP answer was received; the message then follows Go's wording, with the
  // method, the quoted URL and the dial error.
  EXPECT_EQ(e.code(), 0);
  EXPECT_EQ(std::string(e.what()), "Get \"" + cfg.host + "/api/v1/pods\": dial tcp 127.0.0.1:" +
                                       std::to_string(port) + ": connect: connection refused");
}

// Outside text never changes the request path: each segment is escaped on its
// own, and a value that could never name an object is refused before anything is sent.
TEST(ClientTest, PathSegmentsAreEscapedOrRefusedBeforeAnythingIsSent) {
  RawHttpServer server([](const RawRequest&) { return JsonReply(200, "{}"); });
  Client client(HttpConfig(server));
  // These names are unusual but allowed. Characters that would end the path, such as ? and #, are
  // percent-encoded, and é becomes its two UTF-8 bytes, %C3%A9. The characters : and + are legal
  // in a path segment and stay as they are.
  struct Sent {
    std::string name, target;
  } sent[] = {
      {"a b", "/api/v1/namespaces/demo/configmaps/a%20b"},
      {"a?b#c", "/api/v1/namespaces/demo/configmaps/a%3Fb%23c"},
      {"caf\xc3\xa9", "/api/v1/namespaces/demo/configmaps/caf%C3%A9"},
      {"system:node:x+y", "/api/v1/namespaces/demo/configmaps/system:node:x+y"},
  };
  for (const auto& c : sent) {
    client.CoreV1().Get().Namespace("demo").Resource("configmaps").Name(c.name).Do();
    EXPECT_EQ(server.requests().back().target, c.target);
  }

  // Written out as it stands, this value would end the request line and start a second request, so
  // it has to be refused as a group version.
  const std::string smuggled =
      "v1 HTTP/1.1\r\nHost: x\r\n\r\nDELETE /api/v1/namespaces/demo HTTP/1.1\r\nX: y";
  // Returns the call instead of making it, since the table below is run later. The strings are
  // captured by value because the parameters are gone by then; the client outlives the table.
  auto get = [&](std::string ns, std::string name) {
    return [&client, ns, name] {
      client.CoreV1().Get().Namespace(ns).Resource("configmaps").Name(name).Do();
    };
  };
  // A name or namespace may not be . or .. nor contain a slash, a percent sign or control
  // characters. "../../api" is reported for its slash, as the dot rule concerns a whole segment
  // only. Messages show line breaks as \r\n, so they stay on one line. A group version with more
  // than one slash fails on its shape; "Apps/v1" has the right shape and fails on the rule for
  // group names.
  struct Refused {
    std::function<void()> call;
    std::string message;
  } refused[] = {
      {get("demo", "a/b"), R"(invalid resource name "a/b": [may not contain '/'])"},
      {get("demo", ".."), R"(invalid resource name "..": [may not be '..'])"},
      {get("demo", "%2F"), R"(invalid resource name "%2F": [may not contain '%'])"},
      {get("demo", "x\r\nHost: y"),
       R"(invalid resource name "x\r\nHost: y": [may not contain control characters])"},
      {get(".", "x"), R"(invalid namespace ".": [may not be '.'])"},
      {get("../../api", "x"), R"(invalid namespace "../../api": [may not contain '/'])"},
      {[&] { client.CoreV1().Get().Resource("pods/x").Do(); },
       R"(invalid resource "pods/x": [may not contain '/'])"},
      {[&] { client.CoreV1().Get().Resource("services").Name("s").Suffix("a\nb").Do(); },
       R"(invalid path segment "a\nb": [may not contain control characters])"},
      {[&] { client.ServerResourcesForGroupVersion(smuggled); },
       R"(unexpected GroupVersion string: "v1 HTTP/1.1\r\nHost: x\r\n\r\nDELETE )"
       R"(/api/v1/namespaces/demo HTTP/1.1\r\nX: y")"},
      {[&] { client.ServerResourcesForGroupVersion("Apps/v1"); },
       R"(invalid group version "Apps/v1": group: a lowercase RFC 1123 subdomain must consist )"
       R"(of lower case alphanumeric characters, '-' or '.', and must start and end with an )"
       R"(alphanumeric character)"},
      {[&] { client.ForGroupVersion("apps", "v1 x").Get().Resource("deployments").Do(); },
       R"(invalid group version "apps/v1 x": version: a DNS-1035 label must consist of lower )"
       R"(case alphanumeric characters or '-', start with an alphabetic character, and end )"
       R"(with an alphanumeric character)"},
  };
  // The requests of the first table are already recorded, so the check is that the count stays the
  // same, not that it is zero.
  size_t before = server.requests().size();
  for (const auto& c : refused) {
    StatusError e = Fails(c.call);
    EXPECT_EQ(e.code(), 0) << c.message;  // never sent
    EXPECT_EQ(std::string(e.what()), c.message);
  }
  EXPECT_EQ(server.requests().size(), before);
}

// Without a slash the text is all version and the group is empty, which means the core group. Both
// "" and "/" give an empty pair and no error.
TEST(ClientTest, GroupVersionsParseAsClientGoParsesThem) {
  struct Case {
    std::string text, group, version;
  } cases[] = {
      {"v1", "", "v1"},
      {"apps/v1", "apps", "v1"},
      {"", "", ""},
      {"/", "", ""},
      {"stable.example.com/v1beta1", "stable.example.com", "v1beta1"},
  };
  for (const auto& c : cases) {
    GroupVersion gv = ParseGroupVersion(c.text);
    EXPECT_EQ(gv.group, c.group) << c.text;
    EXPECT_EQ(gv.version, c.version) << c.text;
  }
  // Refused in turn for: two slashes, a trailing space, a group without a version, an upper-case
  // letter, a leading digit, and an underscore in the group.
  for (const char* bad : {"a/b/c", "v1 ", "apps/", "apps/V1", "1v", "ex_ample/v1"}) {
    EXPECT_FALSE(Fails([&] { ParseGroupVersion(bad); }).message().empty()) << bad;
  }
}

// The server echoes the request body, so the returned text shows both that the body was sent and
// that Create hands back the answer. With the namespaced flag false, the namespace argument is
// left out of the path.
TEST(ClientTest, CreatePostsToTheCollection) {
  RawHttpServer server([](const RawRequest& r) { return JsonReply(201, r.body); });
  Client client(HttpConfig(server));
  EXPECT_EQ(client.Create("", "v1", "configmaps", true, "team", R"({"a":1})"), R"({"a":1})");
  client.Create("rbac.authorization.k8s.io", "v1", "clusterroles", false, "ignored", "{}");
  auto reqs = server.requests();
  EXPECT_EQ(reqs[0].target, "/api/v1/namespaces/team/configmaps");
  EXPECT_EQ(reqs[1].target, "/apis/rbac.authorization.k8s.io/v1/clusterroles");
}

}  // namespace
}  // namespace kube

namespace kube {
namespace {

// The path in the host is split off into path_prefix, and over http the token produces no header:
// User-Agent is the only one.
TEST(ClientConnectionTest, CredentialsGoOnlyOverTls) {
  Config cfg;
  cfg.host = "http://127.0.0.1:1/prefix";
  cfg.bearer_token = "secret";
  ConnectionInfo plain = Client(cfg).Connection();
  EXPECT_EQ(plain.server, "http://127.0.0.1:1");
  EXPECT_EQ(plain.path_prefix, "/prefix");
  ASSERT_EQ(plain.headers.size(), 1u);
  EXPECT_EQ(plain.headers[0].first, "User-Agent");

  // The same Config is reused, so the token is cleared to leave basic auth as the only method.
  // Skipping certificate checks still counts as TLS, so the credentials are included.
  cfg.host = "https://127.0.0.1:1";
  cfg.insecure = true;
  cfg.bearer_token.clear();
  cfg.username = "bob";
  cfg.password = "pw";
  ConnectionInfo tls = Client(cfg).Connection();
  // Ym9iOnB3 is base64 for "bob:pw".
  EXPECT_EQ(tls.headers[0],
            (std::pair<std::string, std::string>("Authorization", "Basic Ym9iOnB3")));
  EXPECT_TRUE(tls.tls.insecure);
}

}  // namespace
}  // namespace kube
