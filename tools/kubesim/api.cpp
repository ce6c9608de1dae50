/*
 * Answers Kubernetes-style API requests from a Store. Handle tries the router's routes first, then
 * the fixed paths, and sends /api and /apis paths either to Discovery, when they stop at a group
 * or version, or to Resource, which works out namespace, type, name and subresource and calls the
 * store. Request bodies pass through ParseBody, and those that create or replace a whole object
 * through CheckBodyType as well. Errors are thrown from any depth and become responses in Handle.
 * Watches have their own entry, StartWatch, which resolves the path itself and fills a cursor.
 */
#include "api.h"

#include <algorithm>

#include "fixtures.h"

namespace ksim {

namespace {

// Already JSON text: ResourceList splices it in unquoted, so it must stay a valid array.
const char* kVerbs =
    "[\"create\",\"delete\",\"deletecollection\",\"get\",\"list\",\"patch\",\"update\",\"watch\"]";

// The body must already be serialized JSON. The content type stays at the Response default, which
// the plain-text answers override.
Response Json200(std::string body, int status = 200) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

// Content types are matched by substring, so parameters such as a charset do no harm. Whatever
// names neither protobuf, cbor nor yaml is parsed as JSON, which also covers the merge-patch
// types.
Json ParseBody(const Request& req) {
  if (req.body.empty()) throw BadRequest("the body of the request was empty");
  if (req.content_type.find("protobuf") != std::string::npos ||
      req.content_type.find("cbor") != std::string::npos) {
    // Typed clients of kubectl's imperative commands send protobuf; kubesim keeps to JSON.
    throw UnsupportedMediaType("application/json, application/yaml");
  }
  try {
    if (req.content_type.find("yaml") != std::string::npos) {
      auto docs = ParseManifests(req.body);
      if (docs.size() != 1) throw BadRequest("the body of the request must hold one object");
      return std::move(docs[0]);
    }
    return ParseJson(req.body);
  } catch (const std::runtime_error& e) {
    // The type of the exception picks the wording, not the content type: a JsonError is reported
    // as a json parse error, another runtime_error as a yaml one.
    if (dynamic_cast<const JsonError*>(&e) == nullptr) {
      throw BadRequest(std::string("couldn't get version/kind; yaml parse error: ") + e.what());
    }
    throw BadRequest(std::string("couldn't get version/kind; json parse error: ") + e.what());
  }
}

// The package of a built-in group's internal types, as conversion errors name it.
std::string InternalPackage(const std::string& group) {
  if (group.empty()) return "core";
  // A group without a dot is returned whole, because find gives npos and substr then takes
  // everything: apps stays apps.
  return group.substr(0, group.find('.'));  // networking.k8s.io -> networking, ...
}

// The server decodes a body into the type of the endpoint. Missing apiVersion/kind take
// the endpoint's; anything else is refused as the real server refuses it: for built-in
// kinds a 400 from decoding (a kind the scheme does not know at that version, a kind that
// does not convert, or another version of the right kind); for custom resources a 400 for
// another group/version and a 422 for another kind.
void CheckBodyType(const Store& store, const ResourceType& t, const std::string& version,
                   const Json& body) {
  if (!body.IsObject()) return;
  const std::string want_gv = t.GroupVersion(version);
  std::string gv = body.GetString("apiVersion");
  std::string kind = body.GetString("kind");
  // The defaults go into local copies; the body itself is not changed, so the store still receives
  // it without the missing fields.
  if (gv.empty()) gv = want_gv;
  if (kind.empty()) kind = t.kind;
  if (gv == want_gv && kind == t.kind) return;
  const std::string mismatch = "the API version in the data (" + gv +
                               ") does not match the expected API version (" + want_gv + ")";
  if (t.custom) {
    if (gv != want_gv) throw BadRequest(mismatch);
    throw Invalid(
        t.Kind(), body.GetString("metadata.name"),
        {{"kind", "FieldValueInvalid", "Invalid value: " + GoQuote(kind) + ": must be " + t.kind}});
  }
  // Keeps what follows the slash: apps/v1 gives v1. The core group's plain v1 has no slash and is
  // taken from position 0.
  std::string data_version = gv.substr(gv.find('/') == std::string::npos ? 0 : gv.find('/') + 1);
  std::string prefix =
      kind + " in version " + GoQuote(data_version) + " cannot be handled as a " + t.kind + ": ";
  // The order of the checks from here on decides the message: unknown kind first, then a known but
  // different kind, then the right kind at another version. A custom type counts as unknown, since
  // a built-in endpoint's scheme does not hold it.
  auto known = store.FindByKind(gv, kind);
  if (!known || known->custom) {
    throw BadRequest(prefix + "no kind " + GoQuote(kind) + " is registered for version " +
                     GoQuote(gv) +
                     " in scheme \"k8s.io/kubernetes/pkg/api/legacyscheme/scheme.go:30\"");
  }
  // A v1 ConfigMap sent to the apps Deployment endpoint ends in "converting (v1.ConfigMap) to
  // (apps.Deployment): unknown conversion".
  if (kind != t.kind) {
    throw BadRequest(prefix + "converting (" + data_version + "." + kind + ") to (" +
                     InternalPackage(t.group) + "." + t.kind + "): unknown conversion");
  }
  // The kind is right here, so the group/version must differ; a match of both returned early.
  throw BadRequest(mismatch);
}

void AppendArray(std::string& out, const std::vector<std::string>& v) {
  out.push_back('[');
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(',');
    AppendQuoted(out, v[i]);
  }
  out.push_back(']');
}

}  // namespace

// Empty segments are dropped, so /api//v1/ gives api and v1, and / gives an empty list. Callers
// must check for that before reading the first element. Percent escapes are left as they are.
std::vector<std::string> SplitPath(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

void Router::Add(std::string method, std::string pattern, Handler handler) {
  routes_.push_back({std::move(method), SplitPath(pattern), std::move(handler)});
}

const Handler* Router::Match(const std::string& method, const std::string& path) const {
  std::vector<std::string> seg = SplitPath(path);
  for (const auto& r : routes_) {
    if (r.method != "*" && r.method != method) continue;
    size_t i = 0;
    bool ok = true;
    for (; i < r.segments.size(); ++i) {
      if (r.segments[i] == "**") break;
      if (i >= seg.size() || (r.segments[i] != "*" && r.segments[i] != seg[i])) {
        ok = false;
        break;
      }
    }
    // After a full pass i equals the pattern length, and the path must be just as long. A smaller
    // i means the loop stopped at **, where leftover path segments are fine.
    if (ok && (i < r.segments.size() || i == seg.size())) return &r.handler;
  }
  return nullptr;
}

Api::Api(Store& store, ApiOptions opts) : store_(store), opts_(std::move(opts)) {}

Response Api::Handle(const Request& req) const {
  try {
    // Registered routes come first and can therefore take over a built-in path. The handler runs
    // inside the try, so what it throws is turned into a Status answer too.
    if (const Handler* h = router_.Match(req.method, req.path)) return (*h)(req);
    std::vector<std::string> seg = SplitPath(req.path);
    if (seg.empty()) {
      Response r = Json200(
          "{\"paths\":[\"/api\",\"/api/v1\",\"/apis\",\"/healthz\",\"/livez\",\"/readyz\",\"/"
          "version\"]}");
      return r;
    }
    if (seg.size() == 1 && seg[0] == "version") return Version();
    // Just the first segment is compared, so a deeper path such as /readyz/ping is answered ok as
    // well.
    if (seg[0] == "healthz" || seg[0] == "livez" || seg[0] == "readyz") {
      Response r;
      r.content_type = "text/plain; charset=utf-8";
      r.body = "ok";
      return r;
    }
    if (seg[0] == "api") {
      if (seg.size() <= 2) return Discovery(req, seg);
      if (seg[1] != "v1") return PlainNotFound();
      // At least three segments are present here, so the remainder passed on is not empty;
      // Resource reads its first element without checking.
      return Resource(req, "", "v1", std::vector<std::string>(seg.begin() + 2, seg.end()));
    }
    if (seg[0] == "apis") {
      if (seg.size() <= 3) return Discovery(req, seg);
      // An unserved group or version gets the plain 404, whereas an unknown resource inside a
      // served one gets a Status object from Resource.
      if (!store_.ServesGroupVersion(seg[1], seg[2])) return PlainNotFound();
      return Resource(req, seg[1], seg[2], std::vector<std::string>(seg.begin() + 3, seg.end()));
    }
    return PlainNotFound();
  } catch (const ApiError& e) {
    // The first matching handler wins, so the general std::exception has to stay last; before the
    // others it would turn client errors into internal ones.
    return StatusResponse(e);
  } catch (const JsonError& e) {
    return StatusResponse(BadRequest(e.what()));
  } catch (const std::exception& e) {
    return StatusResponse(InternalError(e.what()));
  }
}

bool Api::IsWatch(const Request& req) {
  std::string w = req.Query("watch");
  return req.method == "GET" && (w == "true" || w == "1");
}

// On success this returns a default Response, with the watch position in cur and the store's
// opening text in first. On an error the returned response is the answer to send. cur is not
// touched until the path and type have been accepted.
Response Api::StartWatch(const Request& req, WatchCursor& cur, std::string& first) const {
  try {
    std::vector<std::string> seg = SplitPath(req.path);
    std::string group, version;
    std::vector<std::string> rest;
    if (seg.size() >= 3 && seg[0] == "api" && seg[1] == "v1") {
      version = "v1";
      rest.assign(seg.begin() + 2, seg.end());
    } else if (seg.size() >= 4 && seg[0] == "apis" && store_.ServesGroupVersion(seg[1], seg[2])) {
      group = seg[1];
      version = seg[2];
      rest.assign(seg.begin() + 3, seg.end());
    } else {
      return PlainNotFound();
    }
    std::string ns;
    // namespaces/dev/pods becomes namespace dev with pods left over. With fewer segments
    // namespaces is itself the resource.
    if (rest.size() == 3 && rest[0] == "namespaces") {
      ns = rest[1];
      rest.erase(rest.begin(), rest.begin() + 2);
    }
    // One segment, the resource type, must remain. A path that goes on to an object, such as
    // pods/web, is refused.
    if (rest.size() != 1) throw MethodNotAllowed("watch", rest.empty() ? "" : rest[0]);
    auto t = store_.Find(group, version, rest[0]);
    // A cluster-scoped type asked for under a namespace counts as not found, while a namespaced
    // type without a namespace is accepted and leaves cur.ns empty.
    if (!t || (!t->namespaced && !ns.empty())) throw GenericNotFound();
    cur.type = *t;
    cur.version = version;
    cur.ns = ns;
    cur.label_selector = req.Query("labelSelector");
    cur.field_selector = req.Query("fieldSelector");
    first = store_.StartWatch(cur, req.Query("resourceVersion"));
    return Response{};
  } catch (const ApiError& e) {
    return StatusResponse(e);
  }
}

Response Api::Version() const {
  std::string v = opts_.server_version;
  std::string major = "1", minor = "0";
  if (v.size() > 1 && v[0] == 'v') {
    // For v7.42.1 the dots are at 2 and 5, so major is one character from position 1, "7", and
    // minor two characters from position 3, "42". A version that does not start with v keeps the
    // defaults 1 and 0.
    size_t d1 = v.find('.');
    size_t d2 = v.find('.', d1 + 1);
    major = v.substr(1, d1 - 1);
    minor = v.substr(d1 + 1, d2 == std::string::npos ? std::string::npos : d2 - d1 - 1);
  }
  std::string out =
      "{\"major\":" + Quoted(major) + ",\"minor\":" + Quoted(minor) +
      ",\"gitVersion\":" + Quoted(v) +
      ",\"gitCommit\":\"59526cd4867447956156ae3a602fcbac10a2c335\",\"gitTreeState\":\"clean\","
      "\"buildDate\":\"2025-04-22T16:02:27Z\",\"goVersion\":\"go1.23.6\",\"compiler\":\"gc\","
      "\"platform\":\"linux/amd64\"}";
  return Json200(out);
}

std::string Api::ResourceList(const std::string& group, const std::string& version) const {
  // The core group has no name, so its groupVersion is the bare version, without a slash.
  std::string gv = group.empty() ? version : group + "/" + version;
  std::string out = "{\"kind\":\"APIResourceList\",";
  if (!group.empty()) out += "\"apiVersion\":\"v1\",";
  out += "\"groupVersion\":" + Quoted(gv) + ",\"resources\":[";
  bool first = true;
  // Appends one resource to out and places the commas through first. The group and version are
  // written when the kind belongs elsewhere, as Scale does in autoscaling/v1. top is null for
  // subresources, which keeps short names and categories on the main entry.
  auto entry = [&](const std::string& name, const std::string& singular, bool namespaced,
                   const std::string& sub_group, const std::string& sub_version,
                   const std::string& kind, const std::string& verbs, const ResourceType* top) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"name\":" + Quoted(name) + ",\"singularName\":" + Quoted(singular) +
           ",\"namespaced\":" + (namespaced ? "true" : "false");
    if (!sub_group.empty() || !sub_version.empty()) {
      out += ",\"group\":" + Quoted(sub_group) + ",\"version\":" + Quoted(sub_version);
    }
    out += ",\"kind\":" + Quoted(kind) + ",\"verbs\":" + verbs;
    if (top && !top->short_names.empty()) {
      out += ",\"shortNames\":";
      AppendArray(out, top->short_names);
    }
    if (top && !top->categories.empty()) {
      out += ",\"categories\":";
      AppendArray(out, top->categories);
    }
    out += "}";
  };
  for (const auto& t : store_.TypesOf(group, version)) {
    entry(t.plural, t.singular, t.namespaced, "", "", t.kind, kVerbs, &t);
    for (const auto& s : t.subresources) {
      std::string name = t.plural + "/" + s;
      if (s == "status") {
        entry(name, "", t.namespaced, "", "", t.kind, "[\"get\",\"patch\",\"update\"]", nullptr);
      } else if (s == "scale") {
        entry(name, "", t.namespaced, "autoscaling", "v1", "Scale",
              "[\"get\",\"patch\",\"update\"]", nullptr);
      } else if (s == "log") {
        entry(name, "", t.namespaced, "", "", t.kind, "[\"get\"]", nullptr);
      } else if (s == "exec") {
        entry(name, "", t.namespaced, "", "", "PodExecOptions", "[\"create\",\"get\"]", nullptr);
      } else if (s == "proxy") {
        std::string kind = t.kind + "ProxyOptions";
        entry(name, "", t.namespaced, "", "", kind,
              "[\"create\",\"delete\",\"get\",\"patch\",\"update\"]", nullptr);
      }
    }
  }
  out += "]}";
  return out;
}

// seg must hold at least one segment: Handle passes one or two for /api and one to three for
// /apis. Each further segment narrows the answer, from the groups to one group to the resources of
// one version.
Response Api::Discovery(const Request&, const std::vector<std::string>& seg) const {
  auto groups = store_.Groups();
  if (seg[0] == "api") {
    if (seg.size() == 1) {
      return Json200(
          "{\"kind\":\"APIVersions\",\"versions\":[\"v1\"],\"serverAddressByClientCIDRs\":[{"
          "\"clientCIDR\":"
          "\"0.0.0.0/0\",\"serverAddress\":" +
          Quoted(opts_.server_address) + "}]}");
    }
    if (seg[1] != "v1") return PlainNotFound();
    return Json200(ResourceList("", "v1"));
  }
  // Needs a group with at least one version, because the first in the list is given as the
  // preferred one. Kind and apiVersion are written when the group is the whole answer and left out
  // inside the group list.
  auto group_json = [](const ApiGroup& g, bool with_kind) {
    std::string out = "{";
    if (with_kind) out += "\"kind\":\"APIGroup\",\"apiVersion\":\"v1\",";
    out += "\"name\":" + Quoted(g.name) + ",\"versions\":[";
    for (size_t i = 0; i < g.versions.size(); ++i) {
      if (i) out.push_back(',');
      out += "{\"groupVersion\":" + Quoted(g.name + "/" + g.versions[i]) +
             ",\"version\":" + Quoted(g.versions[i]) + "}";
    }
    out += "],\"preferredVersion\":{\"groupVersion\":" + Quoted(g.name + "/" + g.versions.front()) +
           ",\"version\":" + Quoted(g.versions.front()) + "}}";
    return out;
  };
  if (seg.size() == 1) {
    std::string out = "{\"kind\":\"APIGroupList\",\"apiVersion\":\"v1\",\"groups\":[";
    bool first = true;
    for (const auto& g : groups) {
      // The nameless core group is announced under /api instead, and a group without versions has
      // no preferred version to show.
      if (g.name.empty() || g.versions.empty()) continue;
      if (!first) out.push_back(',');
      first = false;
      out += group_json(g, false);
    }
    out += "]}";
    return Json200(out);
  }
  auto it = std::find_if(groups.begin(), groups.end(),
                         [&](const ApiGroup& g) { return g.name == seg[1] && !g.name.empty(); });
  if (it == groups.end()) return PlainNotFound();
  if (seg.size() == 2) return Json200(group_json(*it, true));
  if (std::find(it->versions.begin(), it->versions.end(), seg[2]) == it->versions.end())
    return PlainNotFound();
  return Json200(ResourceList(seg[1], seg[2]));
}

Response Api::Resource(const Request& req, const std::string& group, const std::string& version,
                       const std::vector<std::string>& rest) const {
  std::string ns, plural, name;
  std::vector<std::string> sub;
  size_t i = 0;
  // The third segment decides how the path is read. In namespaces/dev/pods/web, pods is a
  // namespaced type, so ns is dev, i is 2 and the name is web. In namespaces/dev/status it is not,
  // so the resource is namespaces, the name dev and the subresource status.
  if (rest.size() >= 3 && rest[0] == "namespaces") {
    auto t = store_.Find(group, version, rest[2]);
    if (t && t->namespaced) {
      ns = rest[1];
      i = 2;
    }
  }
  plural = rest[i];
  if (i + 1 < rest.size()) name = rest[i + 1];
  if (i + 2 < rest.size()) sub.assign(rest.begin() + static_cast<long>(i) + 2, rest.end());
  auto type = store_.Find(group, version, plural);
  if (!type) throw GenericNotFound();
  const ResourceType& t = *type;
  if (!t.namespaced && !ns.empty()) throw GenericNotFound();

  // Without a name the request is about the collection. GET lists it, and an empty ns on a
  // namespaced type is passed to the store as it is.
  if (name.empty()) {
    if (req.method == "GET") {
      ListOptions lo;
      lo.label_selector = req.Query("labelSelector");
      lo.field_selector = req.Query("fieldSelector");
      if (std::string l = req.Query("limit"); !l.empty()) lo.limit = std::atoll(l.c_str());
      lo.continue_token = req.Query("continue");
      return Json200(store_.List(t, version, ns, lo));
    }
    if (req.method == "POST") {
      // Unlike a list, a create needs one namespace for the new object to go to.
      if (t.namespaced && ns.empty()) throw MethodNotAllowed("create", t.plural);
      Json body = ParseBody(req);
      // The type check has to run before the body is moved into the store call.
      CheckBodyType(store_, t, version, body);
      return Json200(store_.Create(t, version, ns, std::move(body)), 201);
    }
    // A DELETE of a collection is refused under its Kubernetes verb; other methods are reported by
    // their HTTP name.
    throw MethodNotAllowed(req.method == "DELETE" ? "deletecollection" : req.method, t.plural);
  }
  if (t.namespaced && ns.empty()) throw GenericNotFound();

  if (!sub.empty()) {
    const std::string& s = sub[0];
    // The type must declare the subresource, so the branches below apply just to types that list
    // it.
    if (std::find(t.subresources.begin(), t.subresources.end(), s) == t.subresources.end())
      throw GenericNotFound();
    if (s == "status") {
      if (req.method == "GET") return Json200(store_.Get(t, version, ns, name));
      if (req.method == "PUT") {
        Json body = ParseBody(req);
        Json cur = ParseJson(store_.Get(t, version, ns, name));
        // The status alone is taken from the body; the rest comes from the stored object, so edits
        // to spec sent here are dropped. A body without a status writes the stored object back as
        // it was read.
        if (const Json* st = body.Find("status")) cur["status"] = *st;
        return Json200(store_.Replace(t, version, ns, name, std::move(cur)));
      }
      throw MethodNotAllowed(req.method, t.plural + "/status");
    }
    // The Scale object is not stored but put together from the parent. Metadata fields the parent
    // lacks are skipped; missing replicas read as 1 in spec and 0 in status.
    if (s == "scale" && req.method == "GET") {
      Json obj = ParseJson(store_.Get(t, version, ns, name));
      Json scale = Json::Object();
      scale["kind"] = Json::Str("Scale");
      scale["apiVersion"] = Json::Str("autoscaling/v1");
      Json& m = scale["metadata"];
      for (const char* k : {"name", "namespace", "uid", "resourceVersion", "creationTimestamp"}) {
        if (const Json* v = obj["metadata"].Find(k)) m[k] = *v;
      }
      const Json* r = obj.At("spec.replicas");
      scale["spec"]["replicas"] = r ? *r : Json::Int(1);
      const Json* sr = obj.At("status.replicas");
      scale["status"]["replicas"] = sr ? *sr : Json::Int(0);
      return Json200(scale.Dump());
    }
    if (s == "exec" || s == "attach" || s == "portforward") {
      store_.Get(t, version, ns, name);  // 404 first, as the server checks the pod
      throw BadRequest("Upgrade request required");
    }
    if (s == "log" && req.method == "GET") {
      // Fetched so that a missing pod fails in the store before the fixed text is sent; its
      // contents are not used.
      Json pod = ParseJson(store_.Get(t, version, ns, name));
      Response r;
      r.content_type = "text/plain";
      r.body = "kubesim: no log is recorded for pod " + name + "\n";
      (void)pod;
      return r;
    }
    // A declared subresource with no branch for it or for this method ends here, as not found and
    // not as a refused method.
    throw GenericNotFound();
  }

  if (req.method == "GET") return Json200(store_.Get(t, version, ns, name));
  if (req.method == "PUT") {
    Json body = ParseBody(req);
    CheckBodyType(store_, t, version, body);
    return Json200(store_.Replace(t, version, ns, name, std::move(body)));
  }
  if (req.method == "PATCH") {
    // Refused before the body is parsed. The other patch types share one store call, which is not
    // told which of them was sent. The type check is left out because a patch may hold just a few
    // fields.
    if (req.content_type.find("json-patch") != std::string::npos) {
      throw UnsupportedMediaType(
          "application/merge-patch+json, application/strategic-merge-patch+json");
    }
    return Json200(store_.Patch(t, version, ns, name, ParseBody(req)));
  }
  if (req.method == "DELETE") {
    // The query sets the propagation first and a policy in the body overrides it. orphanDependents
    // counts when neither gave one: true becomes Orphan, false Background. With Orphan in the
    // query and Background in the body, the result is Background.
    DeleteOptions opts;
    opts.propagation = req.Query("propagationPolicy");
    if (!req.body.empty()) {
      Json body = ParseBody(req);
      if (std::string p = body.GetString("propagationPolicy"); !p.empty()) opts.propagation = p;
      if (const Json* o = body.Find("orphanDependents");
          o && o->IsBool() && opts.propagation.empty()) {
        opts.propagation = o->boolean() ? "Orphan" : "Background";
      }
      opts.precondition_uid = body.GetString("preconditions.uid");
      opts.precondition_rv = body.GetString("preconditions.resourceVersion");
    }
    // An empty policy passes, leaving the choice to the store; other values must match in exact
    // case, so orphan is refused.
    if (!opts.propagation.empty() && opts.propagation != "Orphan" &&
        opts.propagation != "Background" && opts.propagation != "Foreground") {
      // Answered without details, unlike the other Invalid answers.
      throw Failure(
          422, "Invalid",
          "DeleteOptions.meta.k8s.io \"\" is invalid: propagationPolicy: Unsupported value: \"" +
              opts.propagation +
              "\": supported values: \"Foreground\", \"Background\", \"Orphan\", \"nil\"");
    }
    return Json200(store_.Delete(t, version, ns, name, opts));
  }
  throw MethodNotAllowed(req.method, t.plural);
}

}  // namespace ksim
