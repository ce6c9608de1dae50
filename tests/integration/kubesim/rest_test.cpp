// The REST answers themselves, byte for byte where the bytes are what clients parse:
// Status errors, list shapes, paging, discovery, faults and basic auth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json/value.h"
#include "support/kubesim_process.h"

namespace kubesim_test {

using testing_support::CommandResult;
using testing_support::RunCommand;
using Kubesim = testing_support::KubesimProcess;
namespace {

// A code of 0 means no HTTP status was obtained; it equals no code that the tests expect.
struct Answer {
  int code = 0;
  std::string body;
};

// Sends each request through a new curl process and splits its output into status and body. It
// holds a reference to the simulator, so the simulator must be declared first and outlive it.
class Rest {
 public:
  explicit Rest(Kubesim& sim) : sim_(sim) {
    std::ifstream f(sim.dir() + "/token");
    // getline drops the line end, which would otherwise land inside the Authorization header. The
    // token is read once, so it must be on disk before this object is built.
    std::getline(f, token_);
  }
  // The path goes into the URL as given, so callers escape it themselves, as with %3D for '=' in a
  // field selector. A non-empty `extra` replaces the bearer token rather than adding to it.
  Answer Do(const std::string& method, const std::string& path, const std::string& body = "",
            std::vector<std::string> extra = {}) {
    // The -w format makes curl print a newline and the status after the body, so both arrive in
    // one output. -X is needed because --data-binary alone would turn the request into a POST, and
    // --cacert makes curl check the server against the simulator's own CA.
    std::vector<std::string> argv = {
        "/usr/bin/curl",        "-s", "--max-time", "30", "--cacert",
        sim_.dir() + "/ca.crt", "-X", method,       "-w", "\n%{http_code}"};
    // Passing any extra argument is therefore also the way to send a request without the token.
    if (extra.empty()) extra = {"-H", "Authorization: Bearer " + token_};
    argv.insert(argv.end(), extra.begin(), extra.end());
    // An empty body sends neither data nor a content type. --data-binary keeps the bytes as they
    // are, but a body starting with '@' would be taken as a file name; the JSON here starts with
    // '{'.
    if (!body.empty())
      argv.insert(argv.end(), {"-H", "Content-Type: application/json", "--data-binary", body});
    argv.push_back("https://127.0.0.1:" + std::to_string(sim_.port()) + path);
    CommandResult r = RunCommand(argv);
    Answer a;
    // The last newline is the one added by -w, so newlines within the body survive. For "404 page
    // not found\n" the output is "404 page not found\n\n404": the split falls at index 19, giving
    // code 404 and a body that still ends in its own newline.
    size_t nl = r.out.rfind('\n');
    if (nl == std::string::npos) return a;
    a.code = std::stoi(r.out.substr(nl + 1));
    a.body = r.out.substr(0, nl);
    return a;
  }

 private:
  Kubesim& sim_;
  std::string token_;
};

// One simulator serves the whole table. Every case is a refusal and must leave the objects
// unchanged, because later cases rely on web-config still existing and on "absent" still being
// absent.
TEST(RestTest, ErrorsAreWordedAsTheApiServerWordsThem) {
  Kubesim sim;
  Rest rest(sim);
  struct Case {
    std::string method, path, body;
    int code;
    std::string answer;  // exact body
  };
  // Carries no resourceVersion, which is what its 422 is about: a custom resource update must
  // state one. The stale "1" sent for web-config is a different failure and gives a 409.
  const std::string cr_put =
      R"j({"apiVersion":"stable.example.com/v1","kind":"CronTab","metadata":{"name":"cache-warmer","namespace":"demo"},"spec":{}})j";
  // The answers differ in ways clients notice. An unknown API group gets plain text, while an
  // unknown resource in a known group gets a Status with empty details. Where details name
  // something, the 404 and 409 answers use the plural resource and the 422 answers the kind; the
  // group appears only outside the core group. The two selector cases differ too: one parses but
  // uses a label that nodes do not support, the other has no operator and cannot be parsed.
  const std::
      vector<Case>
          cases =
              {
                  {"GET", "/api/v1/namespaces/demo/pods/nope", "", 404,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"pods \"nope\" not found","reason":"NotFound","details":{"name":"nope","kind":"pods"},"code":404})j"},
                  {"GET", "/apis/apps/v1/namespaces/demo/deployments/nope", "", 404,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"deployments.apps \"nope\" not found","reason":"NotFound","details":{"name":"nope","group":"apps","kind":"deployments"},"code":404})j"},
                  {"GET", "/apis/foo.example/v1/things", "", 404, "404 page not found\n"},
                  {"GET", "/api/v1/foos", "", 404,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the server could not find the requested resource","reason":"NotFound","details":{},"code":404})j"},
                  {"POST", "/api/v1/namespaces/demo/configmaps",
                   R"j({"metadata":{"name":"x","namespace":"other"}})j", 400,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the namespace of the provided object does not match the namespace sent on the request","reason":"BadRequest","code":400})j"},
                  {"POST", "/api/v1/namespaces/demo/configmaps", R"j({"metadata":{}})j", 422,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"ConfigMap \"\" is invalid: metadata.name: Required value: name or generateName is required","reason":"Invalid","details":{"kind":"ConfigMap","causes":[{"reason":"FieldValueRequired","message":"Required value: name or generateName is required","field":"metadata.name"}]},"code":422})j"},
                  {"POST", "/api/v1/namespaces/nope/configmaps", R"j({"metadata":{"name":"x"}})j",
                   404,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"namespaces \"nope\" not found","reason":"NotFound","details":{"name":"nope","kind":"namespaces"},"code":404})j"},
                  {"POST", "/api/v1/namespaces/demo/configmaps",
                   R"j({"metadata":{"name":"web-config"}})j", 409,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"configmaps \"web-config\" already exists","reason":"AlreadyExists","details":{"name":"web-config","kind":"configmaps"},"code":409})j"},
                  {"PUT", "/api/v1/namespaces/demo/configmaps/web-config",
                   R"j({"metadata":{"name":"other"}})j", 400,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the name of the object (other) does not match the name on the URL (web-config)","reason":"BadRequest","code":400})j"},
                  {"PUT", "/api/v1/namespaces/demo/configmaps/web-config",
                   R"j({"metadata":{"name":"web-config","resourceVersion":"1"}})j", 409, R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Operation cannot be fulfilled on configmaps \"web-config\": the object has been modified; please apply your changes to the latest version and try again","reason":"Conflict","details":{"name":"web-config","kind":"configmaps"},"code":409})j"},
                  {"PUT", "/api/v1/namespaces/demo/configmaps/absent",
                   R"j({"metadata":{"name":"absent"}})j", 404,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"configmaps \"absent\" not found","reason":"NotFound","details":{"name":"absent","kind":"configmaps"},"code":404})j"},
                  {"PUT", "/apis/stable.example.com/v1/namespaces/demo/crontabs/cache-warmer",
                   cr_put, 422,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"CronTab.stable.example.com \"cache-warmer\" is invalid: metadata.resourceVersion: Invalid value: 0x0: must be specified for an update","reason":"Invalid","details":{"name":"cache-warmer","group":"stable.example.com","kind":"CronTab","causes":[{"reason":"FieldValueInvalid","message":"Invalid value: 0x0: must be specified for an update","field":"metadata.resourceVersion"}]},"code":422})j"},
                  {"GET", "/api/v1/nodes?fieldSelector=metadata.namespace%3Dx", "", 400,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"field label not supported: metadata.namespace","reason":"BadRequest","code":400})j"},
                  {"GET", "/api/v1/pods?fieldSelector=status.phase", "", 400,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"invalid selector: 'status.phase'; can't understand 'status.phase'","reason":"BadRequest","code":400})j"},
              };
  for (const auto& c : cases) {
    Answer a = rest.Do(c.method, c.path, c.body);
    // The body is printed with a wrong code because the Status message usually tells which check
    // answered instead.
    EXPECT_EQ(a.code, c.code) << c.method << " " << c.path << "\n" << a.body;
    // This compares text, not parsed JSON, so key order and escaping count as well.
    EXPECT_EQ(a.body, c.answer) << c.method << " " << c.path;
  }
}

// A body of another kind or version, or an object name the kind does not allow, is
// refused with the real server's Status, so a client that sends either cannot pass
//.
TEST(RestTest, WrongBodiesAndInvalidNamesAreRefusedAsTheServerRefusesThem) {
  // As in the table above, all cases share one simulator and each must be refused without storing
  // anything.
  Kubesim sim;
  Rest rest(sim);
  // One character over the limit of 253 that the expected message states.
  const std::string long_name(254, 'a');
  struct Case {
    std::string method, path, body;
    int code;
    std::string answer;  // exact body
  };
  // The first four cases send a kind or version that does not fit the URL: the built-in resources
  // answer 400, the custom resource a 422 with a cause on the field "kind". The others leave out
  // kind and apiVersion, which is allowed, and so reach the name check. Its rule depends on the
  // kind: "1web" fails for a Service because the first character must be a letter, and "a.b" fails
  // for a Namespace because a label has no dots. "a/b%c" breaks two rules at once, so its message
  // is a bracketed list with two causes.
  const std::
      vector<Case>
          cases =
              {
                  {"POST", "/api/v1/namespaces/demo/configmaps",
                   R"j({"apiVersion":"v1","kind":"Secret","metadata":{"name":"x"}})j", 400,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Secret in version \"v1\" cannot be handled as a ConfigMap: converting (v1.Secret) to (core.ConfigMap): unknown conversion","reason":"BadRequest","code":400})j"},
                  {"PUT", "/api/v1/namespaces/demo/configmaps/web-config",
                   R"j({"apiVersion":"apps/v1","kind":"ConfigMap","metadata":{"name":"web-config"}})j",
                   400,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"ConfigMap in version \"v1\" cannot be handled as a ConfigMap: no kind \"ConfigMap\" is registered for version \"apps/v1\" in scheme \"k8s.io/kubernetes/pkg/api/legacyscheme/scheme.go:30\"","reason":"BadRequest","code":400})j"},
                  {"POST", "/apis/batch/v1/namespaces/demo/cronjobs",
                   R"j({"apiVersion":"batch/v1beta1","kind":"CronJob","metadata":{"name":"x"}})j",
                   400,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the API version in the data (batch/v1beta1) does not match the expected API version (batch/v1)","reason":"BadRequest","code":400})j"},
                  {"POST", "/apis/stable.example.com/v1/namespaces/demo/crontabs",
                   R"j({"apiVersion":"stable.example.com/v1","kind":"Widget","metadata":{"name":"x"}})j",
                   422,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"CronTab.stable.example.com \"x\" is invalid: kind: Invalid value: \"Widget\": must be CronTab","reason":"Invalid","details":{"name":"x","group":"stable.example.com","kind":"CronTab","causes":[{"reason":"FieldValueInvalid","message":"Invalid value: \"Widget\": must be CronTab","field":"kind"}]},"code":422})j"},
                  {"POST",
                   "/api/v1/namespaces/demo/configmaps", R"j({"metadata":{"name":"Bad_Name"}})j", 422, R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"ConfigMap \"Bad_Name\" is invalid: metadata.name: Invalid value: \"Bad_Name\": a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must start and end with an alphanumeric character (e.g. 'example.com', regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')","reason":"Invalid","details":{"name":"Bad_Name","kind":"ConfigMap","causes":[{"reason":"FieldValueInvalid","message":"Invalid value: \"Bad_Name\": a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, '-' or '.', and must start and end with an alphanumeric character (e.g. 'example.com', regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')","field":"metadata.name"}]},"code":422})j"},
                  {"POST", "/api/v1/namespaces/demo/configmaps",
                   R"j({"metadata":{"name":")j" + long_name + R"j("}})j", 422,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"ConfigMap \")j" +
                       long_name + R"j(\" is invalid: metadata.name: Invalid value: \")j" +
                       long_name +
                       R"j(\": must be no more than 253 characters","reason":"Invalid","details":{"name":")j" +
                       long_name +
                       R"j(","kind":"ConfigMap","causes":[{"reason":"FieldValueInvalid","message":"Invalid value: \")j" +
                       long_name +
                       R"j(\": must be no more than 253 characters","field":"metadata.name"}]},"code":422})j"},
                  {"POST", "/api/v1/namespaces/demo/services",
                   R"j({"metadata":{"name":"1web"},"spec":{"ports":[{"port":80}]}})j", 422,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Service \"1web\" is invalid: metadata.name: Invalid value: \"1web\": a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an alphabetic character, and end with an alphanumeric character (e.g. 'my-name',  or 'abc-123', regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')","reason":"Invalid","details":{"name":"1web","kind":"Service","causes":[{"reason":"FieldValueInvalid","message":"Invalid value: \"1web\": a DNS-1035 label must consist of lower case alphanumeric characters or '-', start with an alphabetic character, and end with an alphanumeric character (e.g. 'my-name',  or 'abc-123', regex used for validation is '[a-z]([-a-z0-9]*[a-z0-9])?')","field":"metadata.name"}]},"code":422})j"},
                  {"POST", "/api/v1/namespaces", R"j({"metadata":{"name":"a.b"}})j", 422,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"Namespace \"a.b\" is invalid: metadata.name: Invalid value: \"a.b\": a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and must start and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')","reason":"Invalid","details":{"name":"a.b","kind":"Namespace","causes":[{"reason":"FieldValueInvalid","message":"Invalid value: \"a.b\": a lowercase RFC 1123 label must consist of lower case alphanumeric characters or '-', and must start and end with an alphanumeric character (e.g. 'my-name',  or '123-abc', regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')","field":"metadata.name"}]},"code":422})j"},
                  {"POST", "/apis/rbac.authorization.k8s.io/v1/clusterroles",
                   R"j({"metadata":{"name":"a/b%c"}})j", 422,
                   R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"ClusterRole.rbac.authorization.k8s.io \"a/b%c\" is invalid: [metadata.name: Invalid value: \"a/b%c\": may not contain '/', metadata.name: Invalid value: \"a/b%c\": may not contain '%']","reason":"Invalid","details":{"name":"a/b%c","group":"rbac.authorization.k8s.io","kind":"ClusterRole","causes":[{"reason":"FieldValueInvalid","message":"Invalid value: \"a/b%c\": may not contain '/'","field":"metadata.name"},{"reason":"FieldValueInvalid","message":"Invalid value: \"a/b%c\": may not contain '%'","field":"metadata.name"}]},"code":422})j"},
              };
  for (const auto& c : cases) {
    Answer a = rest.Do(c.method, c.path, c.body);
    // The long-name case is the one to watch when editing: its name occurs four times in the
    // expected body, in the message, the details and the cause.
    EXPECT_EQ(a.code, c.code) << c.method << " " << c.path << "\n" << a.body;
    EXPECT_EQ(a.body, c.answer) << c.method << " " << c.path;
  }
  // A name some kinds allow passes for those: "system:x y" is a valid cluster role name.
  EXPECT_EQ(rest.Do("POST", "/apis/rbac.authorization.k8s.io/v1/clusterroles",
                    R"j({"metadata":{"name":"system:x y"}})j")
                .code,
            201);
}

// The read-only checks come first because the deletes at the end remove fixture objects from the
// same simulator.
TEST(RestTest, ListsAndDeletesHaveTheServerShapes) {
  Kubesim sim;
  Rest rest(sim);
  // Built-in items carry no kind/apiVersion; custom resource items do.
  json::Value cms = json::Parse(rest.Do("GET", "/api/v1/namespaces/demo/configmaps").body);
  EXPECT_EQ(cms.GetString("kind"), "ConfigMapList");
  EXPECT_EQ(cms.GetString("apiVersion"), "v1");
  // ASSERT rather than EXPECT, since indexing element 0 of an empty array below would be
  // undefined.
  ASSERT_FALSE(cms.Find("items")->as_array().empty());
  EXPECT_EQ(cms.Find("items")->as_array()[0].Find("kind"), nullptr);
  // Listed without a namespace in the path, so this also covers the list across namespaces.
  json::Value cts = json::Parse(rest.Do("GET", "/apis/stable.example.com/v1/crontabs").body);
  EXPECT_EQ(cts.GetString("kind"), "CronTabList");
  EXPECT_EQ(cts.Find("items")->as_array().at(0).GetString("kind"), "CronTab");

  // Paging with limit/continue visits every pod of the unpaged list once.
  std::set<std::string> all;
  // Kept in a named variable because the loop below walks a reference into it; a temporary inside
  // the range expression could be destroyed before the first pass.
  const json::Value unpaged = json::Parse(rest.Do("GET", "/api/v1/pods").body);
  // Only names are collected, not namespaces, so the size comparison below needs pod names that
  // are unique over the whole fixture set.
  for (const auto& item : unpaged.Find("items")->as_array())
    all.insert(item.Find("metadata")->GetString("name"));
  std::vector<std::string> seen;
  std::string cont;
  // The bound only stops a server that keeps handing out continue tokens; a normal run leaves
  // through the break.
  for (int page = 0; page < 1000; ++page) {
    // The first request has no token; each later one passes on the token from the page before it,
    // unescaped, so the token must be usable in a URL as it stands.
    std::string path = "/api/v1/pods?limit=5" + (cont.empty() ? "" : "&continue=" + cont);
    json::Value v = json::Parse(rest.Do("GET", path).body);
    for (const auto& item : v.Find("items")->as_array())
      seen.push_back(item.Find("metadata")->GetString("name"));
    cont = v.Find("metadata")->GetString("continue");
    // An empty token marks the last page, so the check below runs only on pages that have a
    // successor. With 12 pods the pages hold 5, 5 and 2 items, and the count would be 7, then 2,
    // then not looked at.
    if (cont.empty()) break;
    EXPECT_GT(v.Find("metadata")->Find("remainingItemCount")->as_int(), 0);
  }
  // With five pods or fewer a single page would hold everything and the loop would prove nothing
  // about paging.
  EXPECT_GT(all.size(), 5u);
  // Both comparisons are needed: the size shows a pod returned twice, which the set would hide,
  // and the set shows a pod missing or replaced by another.
  EXPECT_EQ(seen.size(), all.size());
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all);

  // A config map's delete answers a success Status; a pod's answers the pod.
  Answer cm = rest.Do("DELETE", "/api/v1/namespaces/demo/configmaps/web-config");
  // Stops here on failure, so that an error body is not parsed and searched for fields it may
  // lack.
  ASSERT_EQ(cm.code, 200) << cm.body;
  json::Value status = json::Parse(cm.body);
  EXPECT_EQ(status.GetString("status"), "Success");
  EXPECT_EQ(status.Find("details")->GetString("name"), "web-config");
  EXPECT_EQ(status.Find("details")->GetString("kind"), "configmaps");
  // The delete options travel in the request body here; the job below passes the same policy in
  // the query.
  Answer pod = rest.Do("DELETE", "/api/v1/namespaces/demo/pods/db-0",
                       R"j({"propagationPolicy":"Background"})j");
  ASSERT_EQ(pod.code, 200) << pod.body;
  EXPECT_EQ(json::Parse(pod.body).GetString("kind"), "Pod");
  // There is no retry, so the pod must be gone by the time the delete has been answered.
  EXPECT_EQ(rest.Do("GET", "/api/v1/namespaces/demo/pods/db-0").code, 404);

  // Background propagation through the query: the job's pod goes with it.
  Answer job = rest.Do(
      "DELETE", "/apis/batch/v1/namespaces/demo/jobs/db-migrate?propagationPolicy=Background");
  ASSERT_EQ(job.code, 200) << job.body;
  // The pod is never deleted by name; it must disappear through the job that owns it, and before
  // this next request arrives.
  EXPECT_EQ(rest.Do("GET", "/api/v1/namespaces/demo/pods/db-migrate-9kq2x").code, 404);
}

// Do returns only when curl exits, so each watch needs timeoutSeconds to end its stream. Without
// it the request would run until curl's own 30 second limit.
TEST(RestTest, WatchStreamsTheStateThenTheChanges) {
  Kubesim sim;
  Rest rest(sim);
  // Turns a watch body, one JSON event per line, into (type, name) pairs in the order received.
  // Two lines adding "a" and deleting "b" become {"ADDED","a"}, {"DELETED","b"}.
  auto events = [](const std::string& body) {
    std::vector<std::pair<std::string, std::string>> out;  // (type, name)
    size_t start = 0;
    while (start < body.size()) {
      size_t nl = body.find('\n', start);
      // When no newline is left, nl is npos and the length is huge; substr cuts it to the rest of
      // the body, so an unterminated last line is still parsed.
      json::Value e = json::Parse(body.substr(start, nl - start));
      out.emplace_back(e.GetString("type"), e.Find("object")->Find("metadata")->GetString("name"));
      // Leaving here matters because npos + 1 wraps to 0 and would start the body over again.
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return out;
  };
  using Events = std::vector<std::pair<std::string, std::string>>;
  // Without a resourceVersion the watch opens with an ADDED event for each existing object, here
  // in name order.
  Answer initial = rest.Do("GET", "/api/v1/namespaces/demo/configmaps?watch=true&timeoutSeconds=1");
  ASSERT_EQ(initial.code, 200) << initial.body;
  EXPECT_EQ(
      events(initial.body),
      (Events{{"ADDED", "api-settings"}, {"ADDED", "kube-root-ca.crt"}, {"ADDED", "web-config"}}));

  // This is the version of the list as a whole, taken before any change below. A watch started
  // from it must report what came later and leave out the three objects already there.
  std::string rv = json::Parse(rest.Do("GET", "/api/v1/namespaces/demo/configmaps").body)
                       .Find("metadata")
                       ->GetString("resourceVersion");
  ASSERT_EQ(
      rest.Do("POST", "/api/v1/namespaces/demo/configmaps", R"j({"metadata":{"name":"fresh"}})j")
          .code,
      201);
  // ASSERT on each change, since the expected events make sense only if all of them took effect.
  ASSERT_EQ(rest.Do("DELETE", "/api/v1/namespaces/demo/configmaps/web-config").code, 200);
  // Made in another namespace after `rv`, so it would show up below if the watch did not filter by
  // namespace.
  ASSERT_EQ(rest.Do("POST", "/api/v1/namespaces/default/configmaps",
                    R"j({"metadata":{"name":"elsewhere"}})j")
                .code,
            201);
  // The changes are already over when this watch opens, so they have to come from recorded history
  // rather than live delivery. It also uses watch=1 where the first watch used watch=true.
  Answer changes = rest.Do(
      "GET", "/api/v1/namespaces/demo/configmaps?watch=1&timeoutSeconds=1&resourceVersion=" + rv);
  ASSERT_EQ(changes.code, 200) << changes.body;
  // Events must come in the order of the changes, with no ADDED for the untouched config maps.
  EXPECT_EQ(events(changes.body), (Events{{"ADDED", "fresh"}, {"DELETED", "web-config"}}));
}

// Starts a separate simulator for each mode, since the mode is a command-line argument.
TEST(RestTest, DiscoveryFollowsTheServerMode) {
  struct Case {
    std::vector<std::string> args;
    std::string apiextensions_preferred;
  };
  // Empty arguments stand for the default mode, which must prefer v1.
  for (const auto& c : {Case{{}, "v1"}, Case{{"--apiextensions-version", "v1beta1"}, "v1beta1"}}) {
    Kubesim sim({.demo_fixtures = false, .args = c.args});
    Rest rest(sim);
    json::Value groups = json::Parse(rest.Do("GET", "/apis").body);
    std::map<std::string, std::string> preferred;
    for (const auto& g : groups.Find("groups")->as_array()) {
      // Maps group name to preferred version, so the checks do not depend on the order of the
      // groups.
      preferred[g.GetString("name")] = g.Find("preferredVersion")->GetString("version");
    }
    // A group missing from the answer gives an empty string through operator[], so it fails the
    // comparison instead of throwing.
    EXPECT_EQ(preferred["apiextensions.k8s.io"], c.apiextensions_preferred);
    EXPECT_EQ(preferred["autoscaling"], "v2");
    EXPECT_EQ(preferred["apps"], "v1");
    // Asked in both modes: preferring v1 must not stop v1beta1 from being served.
    EXPECT_EQ(rest.Do("GET", "/apis/apiextensions.k8s.io/v1beta1").code, 200);
  }
}

// Changes the file under a running simulator: no rules, one rule, no rules again. Each request
// follows its write directly, so the new content must take effect on the very next request.
TEST(RestTest, FaultFileIsReadAgainWhenItChanges) {
  char tmpl[] = "/tmp/kubesim-faults-XXXXXX";
  // mkstemp also creates the file, so the simulator starts with one that exists and is empty. Only
  // the name is needed afterwards, hence the close.
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string file = tmpl;
  Kubesim faulty({.args = {"--faults", file}});
  Rest rest(faulty);
  // Baseline showing that an empty fault file injects nothing; without it the 503 below would say
  // less.
  EXPECT_EQ(rest.Do("GET", "/api/v1/nodes").code, 200);
  // The temporary stream is closed at the end of the statement, so the rule is on disk before the
  // request. The '#' line must be skipped, and the rule gives method, path pattern, status code
  // and reason.
  std::ofstream(file) << "# injected\nGET /api/v1/** 503 ServiceUnavailable\n";
  Answer a = rest.Do("GET", "/api/v1/nodes");
  EXPECT_EQ(a.code, 503);
  EXPECT_EQ(
      a.body,
      R"j({"kind":"Status","apiVersion":"v1","metadata":{},"status":"Failure","message":"the server is currently unable to handle the request","reason":"ServiceUnavailable","code":503})j");
  // The path starts with /apis/, not /api/v1/, so the rule must leave it alone.
  EXPECT_EQ(rest.Do("GET", "/apis/apps/v1/deployments").code, 200);
  // Opening for writing truncates the file, which is what withdraws the rule.
  std::ofstream(file) << "";
  EXPECT_EQ(rest.Do("GET", "/api/v1/nodes").code, 200);
  // The file lies outside the simulator's directory, so the test removes it itself.
  std::remove(file.c_str());
}

// Each request passes its own curl arguments, which keeps the bearer token out; otherwise the
// token could let a request through and hide the result of the password check.
TEST(RestTest, BasicAuthUsersFromTheUsersFile) {
  char tmpl[] = "/tmp/kubesim-users-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  close(fd);
  // One user per line as name:password, written before the simulator starts with this file.
  std::ofstream(tmpl) << "alice:wonder-land\n";
  Kubesim sim({.demo_fixtures = false, .args = {"--users", tmpl}});
  Rest rest(sim);
  EXPECT_EQ(rest.Do("GET", "/api/v1/namespaces", "", {"-u", "alice:wonder-land"}).code, 200);
  // A known user with a wrong password must get 401, not be treated as an anonymous caller.
  EXPECT_EQ(rest.Do("GET", "/api/v1/namespaces", "", {"-u", "alice:wrong"}).code, 401);
  // The dummy header only makes `extra` non-empty, so no credentials are sent: /version must
  // answer without them.
  EXPECT_EQ(rest.Do("GET", "/version", "", {"-H", "X-None: 1"}).code, 200);
  std::remove(tmpl);
}

}  // namespace
}  // namespace kubesim_test
