#include "store.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

#include "base64.h"

namespace ksim {

namespace {

const std::vector<std::string> kAllVerbs = {"create", "delete", "deletecollection", "get",
                                            "list",   "patch",  "update",           "watch"};

std::vector<std::string> DefaultFields() { return {"metadata.name", "metadata.namespace"}; }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

std::string ObjKey(const std::string& ns, const std::string& name) { return ns + "/" + name; }

std::string HexEncode(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}
std::string HexDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ScalarText(const Json* j) {
  if (!j) return "";
  if (j->IsString() || j->IsNumber()) return j->str();
  if (j->IsBool()) return j->boolean() ? "true" : "false";
  return "";
}

uint64_t Fnv(const std::string& s, uint64_t seed) {
  uint64_t h = 1469598103934665603ULL ^ seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

std::string UidFromBits(uint64_t a, uint64_t b) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
}

// Fixture objects may omit uids; a uid derived from kind/namespace/name lets
// ownerReferences written by name find their owner regardless of load order.
std::string StableUid(const std::string& kind, const std::string& ns, const std::string& name) {
  std::string k = kind + "/" + ns + "/" + name;
  return UidFromBits(Fnv(k, 1), Fnv(k, 2));
}

ApiError Invalid(const ResourceType& t, const std::string& name, const std::string& field,
                 const std::string& cause_reason, const std::string& detail) {
  ApiError e;
  e.code = 422;
  e.reason = "Invalid";
  std::string kind = t.group.empty() ? t.kind : t.kind + "." + t.group;
  e.message = kind + " \"" + name + "\" is invalid: " + field + ": " + detail;
  e.name = name;
  e.group = t.group;
  e.kind = t.kind;
  e.causes.push_back({cause_reason, detail});
  e.cause_fields.push_back(field);
  return e;
}

ApiError Conflict(const ResourceType& t, const std::string& name, const std::string& why) {
  ApiError e;
  e.code = 409;
  e.reason = "Conflict";
  e.message = "Operation cannot be fulfilled on " + t.Qualified() + " \"" + name + "\": " + why;
  e.name = name;
  e.group = t.group;
  e.kind = t.plural;
  return e;
}

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool IsLabel(const std::string& s, bool letter_first) {
  if (s.empty() || !IsLowerAlnum(s.front()) || !IsLowerAlnum(s.back())) return false;
  if (letter_first && !(s.front() >= 'a' && s.front() <= 'z')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsLowerAlnum(c) || c == '-'; });
}

bool IsSubdomain(const std::string& s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    if (!IsLabel(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start),
                 false)) {
      return false;
    }
    if (dot == std::string::npos) return true;
    start = dot + 1;
  }
}

// The API server's name validation messages (apimachinery's wording).
std::vector<std::string> NameErrors(NameRule rule, const std::string& name) {
  std::vector<std::string> out;
  switch (rule) {
    case NameRule::kSubdomain:
      if (name.size() > 253) out.push_back("must be no more than 253 characters");
      if (!IsSubdomain(name)) {
        out.push_back(
            "a lowercase RFC 1123 subdomain must consist of lower case alphanumeric characters, "
            "'-' or '.', and must start and end with an alphanumeric character (e.g. "
            "'example.com', regex used for validation is "
            "'[a-z0-9]([-a-z0-9]*[a-z0-9])?(\\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*')");
      }
      break;
    case NameRule::kLabel:
      if (name.size() > 63) out.push_back("must be no more than 63 characters");
      if (!IsLabel(name, false)) {
        out.push_back(
            "a lowercase RFC 1123 label must consist of lower case alphanumeric characters or "
            "'-', and must start and end with an alphanumeric character (e.g. 'my-name',  or "
            "'123-abc', regex used for validation is '[a-z0-9]([-a-z0-9]*[a-z0-9])?')");
      }
      break;
    case NameRule::kDns1035Label:
      if (name.size() > 63) out.push_back("must be no more than 63 characters");
      if (!IsLabel(name, true)) {
        out.push_back(
            "a DNS-1035 label must consist of lower case alphanumeric characters or '-', start "
            "with an alphabetic character, and end with an alphanumeric character (e.g. "
            "'my-name',  or 'abc-123', regex used for validation is "
            "'[a-z]([-a-z0-9]*[a-z0-9])?')");
      }
      break;
    case NameRule::kPathSegment:
      if (name == "." || name == "..") {
        out.push_back("may not be '" + name + "'");
        break;
      }
      if (name.find('/') != std::string::npos) out.push_back("may not contain '/'");
      if (name.find('%') != std::string::npos) out.push_back("may not contain '%'");
      break;
  }
  return out;
}

// 422 for an invalid metadata.name, one cause per message, worded as the server words it.
ApiError InvalidName(const ResourceType& t, const std::string& name,
                     const std::vector<std::string>& msgs) {
  ApiError e;
  e.code = 422;
  e.reason = "Invalid";
  std::string kind = t.group.empty() ? t.kind : t.kind + "." + t.group;
  std::vector<std::string> full;
  for (const auto& m : msgs) {
    std::string detail = "Invalid value: " + GoQuote(name) + ": " + m;
    full.push_back("metadata.name: " + detail);
    e.causes.push_back({"FieldValueInvalid", detail});
    e.cause_fields.push_back("metadata.name");
  }
  std::string joined;
  for (size_t i = 0; i < full.size(); ++i) joined += (i ? ", " : "") + full[i];
  e.message = kind + " " + GoQuote(name) +
              " is invalid: " + (full.size() == 1 ? joined : "[" + joined + "]");
  e.name = name;
  e.group = t.group;
  e.kind = t.kind;
  return e;
}

bool HasFinalizer(const Json& meta, const std::string& f) {
  const Json* fs = meta.Find("finalizers");
  if (!fs || !fs->IsArray()) return false;
  return std::any_of(fs->items().begin(), fs->items().end(),
                     [&](const Json& v) { return v.IsString() && v.str() == f; });
}

// Rebuilds an object with metadata first and its keys in the server's order.
Json Normalize(const Json& in) {
  static const char* kMetaOrder[] = {"name",
                                     "generateName",
                                     "namespace",
                                     "uid",
                                     "resourceVersion",
                                     "generation",
                                     "creationTimestamp",
                                     "deletionTimestamp",
                                     "deletionGracePeriodSeconds",
                                     "labels",
                                     "annotations",
                                     "ownerReferences",
                                     "finalizers"};
  Json out = Json::Object();
  Json meta = Json::Object();
  if (const Json* m = in.Find("metadata"); m && m->IsObject()) {
    for (const char* k : kMetaOrder) {
      if (const Json* v = m->Find(k); v && !v->IsNull()) meta[k] = *v;
    }
    for (const auto& [k, v] : m->members()) {
      if (!meta.Find(k) && !v.IsNull()) meta[k] = v;
    }
  }
  out["metadata"] = std::move(meta);
  for (const auto& [k, v] : in.members()) {
    if (k == "kind" || k == "apiVersion" || k == "metadata") continue;
    out[k] = v;
  }
  return out;
}

void MergePatch(Json& target, const Json& patch) {
  if (!patch.IsObject()) {
    target = patch;
    return;
  }
  if (!target.IsObject()) target = Json::Object();
  for (const auto& [k, v] : patch.members()) {
    if (v.IsNull()) {
      target.Erase(k);
    } else {
      MergePatch(target[k], v);
    }
  }
}

}  // namespace

std::string NowRfc3339() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string NewUid() {
  static std::mutex mu;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  return UidFromBits(rng(), rng());
}

Store::Store(StoreOptions opts) : opts_(std::move(opts)) {
  groups_ = {{"", {"v1"}},
             {"apps", {"v1"}},
             {"batch", opts_.batch_v1beta1 ? std::vector<std::string>{"v1", "v1beta1"}
                                           : std::vector<std::string>{"v1"}},
             {"autoscaling", {"v2", "v1"}},
             {"networking.k8s.io", {"v1"}},
             {"rbac.authorization.k8s.io", {"v1"}},
             {"storage.k8s.io", {"v1"}},
             {"apiextensions.k8s.io", opts_.apiextensions_preferred == "v1beta1"
                                          ? std::vector<std::string>{"v1beta1", "v1"}
                                          : std::vector<std::string>{"v1", "v1beta1"}}};
  auto add = [&](std::string group, std::vector<std::string> versions, std::string plural,
                 std::string kind, bool namespaced, std::vector<std::string> shorts,
                 std::vector<std::string> cats = {}, std::vector<std::string> subs = {}) {
    ResourceType t;
    t.group = std::move(group);
    t.versions = std::move(versions);
    t.plural = std::move(plural);
    t.kind = std::move(kind);
    t.singular = Lower(t.kind);
    t.list_kind = t.kind + "List";
    t.namespaced = namespaced;
    t.short_names = std::move(shorts);
    t.categories = std::move(cats);
    t.subresources = std::move(subs);
    t.fields = DefaultFields();
    AddType(std::move(t));
  };
  const std::vector<std::string> all = {"all"};
  add("", {"v1"}, "pods", "Pod", true, {"po"}, all, {"status", "log", "exec", "proxy"});
  add("", {"v1"}, "services", "Service", true, {"svc"}, all, {"status", "proxy"});
  add("", {"v1"}, "endpoints", "Endpoints", true, {"ep"});
  add("", {"v1"}, "configmaps", "ConfigMap", true, {"cm"});
  add("", {"v1"}, "secrets", "Secret", true, {});
  add("", {"v1"}, "namespaces", "Namespace", false, {"ns"}, {}, {"status"});
  add("", {"v1"}, "nodes", "Node", false, {"no"}, {}, {"status", "proxy"});
  add("", {"v1"}, "persistentvolumes", "PersistentVolume", false, {"pv"}, {}, {"status"});
  add("", {"v1"}, "persistentvolumeclaims", "PersistentVolumeClaim", true, {"pvc"}, {}, {"status"});
  add("", {"v1"}, "events", "Event", true, {"ev"});
  add("", {"v1"}, "resourcequotas", "ResourceQuota", true, {"quota"}, {}, {"status"});
  add("", {"v1"}, "limitranges", "LimitRange", true, {"limits"});
  add("", {"v1"}, "serviceaccounts", "ServiceAccount", true, {"sa"});
  add("", {"v1"}, "replicationcontrollers", "ReplicationController", true, {"rc"}, all,
      {"status", "scale"});
  add("apps", {"v1"}, "deployments", "Deployment", true, {"deploy"}, all, {"status", "scale"});
  add("apps", {"v1"}, "replicasets", "ReplicaSet", true, {"rs"}, all, {"status", "scale"});
  add("apps", {"v1"}, "daemonsets", "DaemonSet", true, {"ds"}, all, {"status"});
  add("apps", {"v1"}, "statefulsets", "StatefulSet", true, {"sts"}, all, {"status", "scale"});
  add("apps", {"v1"}, "controllerrevisions", "ControllerRevision", true, {});
  add("batch", {"v1"}, "jobs", "Job", true, {}, all, {"status"});
  add("batch",
      opts_.batch_v1beta1 ? std::vector<std::string>{"v1", "v1beta1"}
                          : std::vector<std::string>{"v1"},
      "cronjobs", "CronJob", true, {"cj"}, all, {"status"});
  add("autoscaling", {"v2", "v1"}, "horizontalpodautoscalers", "HorizontalPodAutoscaler", true,
      {"hpa"}, all, {"status"});
  add("networking.k8s.io", {"v1"}, "ingresses", "Ingress", true, {"ing"}, {}, {"status"});
  add("networking.k8s.io", {"v1"}, "ingressclasses", "IngressClass", false, {});
  add("networking.k8s.io", {"v1"}, "networkpolicies", "NetworkPolicy", true, {"netpol"});
  add("rbac.authorization.k8s.io", {"v1"}, "roles", "Role", true, {});
  add("rbac.authorization.k8s.io", {"v1"}, "rolebindings", "RoleBinding", true, {});
  add("rbac.authorization.k8s.io", {"v1"}, "clusterroles", "ClusterRole", false, {});
  add("rbac.authorization.k8s.io", {"v1"}, "clusterrolebindings", "ClusterRoleBinding", false, {});
  add("storage.k8s.io", {"v1"}, "storageclasses", "StorageClass", false, {"sc"});
  add("apiextensions.k8s.io", {"v1", "v1beta1"}, "customresourcedefinitions",
      "CustomResourceDefinition", false, {"crd", "crds"}, {}, {"status"});

  auto set_fields = [&](const std::string& key, std::vector<std::string> extra,
                        FieldErrorStyle style, bool with_ns = true) {
    ResourceType& t = types_.at(key);
    t.fields = with_ns ? DefaultFields() : std::vector<std::string>{"metadata.name"};
    t.fields.insert(t.fields.end(), extra.begin(), extra.end());
    t.field_style = style;
  };
  using S = FieldErrorStyle;
  set_fields("/pods",
             {"spec.nodeName", "spec.host", "spec.restartPolicy", "spec.schedulerName",
              "spec.serviceAccountName", "spec.hostNetwork", "status.phase", "status.podIP",
              "status.podIPs", "status.nominatedNodeName"},
             S::kCore);
  set_fields("/events",
             {"involvedObject.kind", "involvedObject.namespace", "involvedObject.name",
              "involvedObject.uid", "involvedObject.apiVersion", "involvedObject.resourceVersion",
              "involvedObject.fieldPath", "reason", "reportingComponent", "source", "type"},
             S::kCore);
  set_fields("/secrets", {"type"}, S::kCore);
  set_fields("/nodes", {"spec.unschedulable"}, S::kCore, false);
  set_fields("/namespaces", {"status.phase"}, S::kCore, false);
  set_fields("/services", {"spec.clusterIP", "spec.type"}, S::kCore);
  set_fields("/replicationcontrollers", {"status.replicas"}, S::kCore);
  set_fields("apps/replicasets", {"status.replicas"}, S::kReplicaSet);
  set_fields("batch/jobs", {"status.successful"}, S::kJob);
  for (const char* k :
       {"/pods", "/persistentvolumeclaims", "/serviceaccounts", "/resourcequotas"}) {
    types_.at(k).delete_returns_object = true;
  }
  types_.at("/namespaces").name_rule = NameRule::kLabel;
  types_.at("/services").name_rule = NameRule::kDns1035Label;
  for (const char* k : {"rbac.authorization.k8s.io/roles", "rbac.authorization.k8s.io/rolebindings",
                        "rbac.authorization.k8s.io/clusterroles",
                        "rbac.authorization.k8s.io/clusterrolebindings"}) {
    types_.at(k).name_rule = NameRule::kPathSegment;
  }
}

void Store::AddType(ResourceType t) { types_[t.Key()] = std::move(t); }

std::vector<ApiGroup> Store::Groups() const {
  std::shared_lock lock(mu_);
  return groups_;
}

bool Store::ServesGroupVersion(const std::string& group, const std::string& version) const {
  std::shared_lock lock(mu_);
  for (const auto& g : groups_) {
    if (g.name == group) {
      return std::find(g.versions.begin(), g.versions.end(), version) != g.versions.end();
    }
  }
  return false;
}

std::vector<ResourceType> Store::TypesOf(const std::string& group,
                                         const std::string& version) const {
  std::shared_lock lock(mu_);
  std::vector<ResourceType> out;
  for (const auto& [k, t] : types_) {
    if (t.group == group &&
        std::find(t.versions.begin(), t.versions.end(), version) != t.versions.end()) {
      out.push_back(t);
    }
  }
  return out;
}

const ResourceType* Store::FindTypeLocked(const std::string& group, const std::string& version,
                                          const std::string& plural) const {
  auto it = types_.find(group + "/" + plural);
  if (it == types_.end()) return nullptr;
  const auto& v = it->second.versions;
  if (std::find(v.begin(), v.end(), version) == v.end()) return nullptr;
  return &it->second;
}

std::optional<ResourceType> Store::Find(const std::string& group, const std::string& version,
                                        const std::string& plural) const {
  std::shared_lock lock(mu_);
  const ResourceType* t = FindTypeLocked(group, version, plural);
  if (!t) return std::nullopt;
  return *t;
}

const ResourceType* Store::FindTypeByKindLocked(const std::string& group,
                                                const std::string& kind) const {
  for (const auto& [k, t] : types_) {
    if (t.group == group && t.kind == kind) return &t;
  }
  return nullptr;
}

std::optional<ResourceType> Store::FindByKind(const std::string& api_version,
                                              const std::string& kind) const {
  std::string group, version = api_version;
  if (size_t s = api_version.find('/'); s != std::string::npos) {
    group = api_version.substr(0, s);
    version = api_version.substr(s + 1);
  }
  std::shared_lock lock(mu_);
  const ResourceType* t = FindTypeByKindLocked(group, kind);
  if (!t || std::find(t->versions.begin(), t->versions.end(), version) == t->versions.end()) {
    return std::nullopt;
  }
  return *t;
}

std::string Store::Render(const ResourceType& t, const std::string& version,
                          const StoredObject& o) const {
  std::string out;
  out.reserve(o.body.size() + 64);
  out += "{\"kind\":";
  AppendQuoted(out, t.kind);
  out += ",\"apiVersion\":";
  AppendQuoted(out, t.GroupVersion(version));
  if (o.body.size() > 2) {
    out.push_back(',');
    out.append(o.body, 1, std::string::npos);
  } else {
    out.push_back('}');
  }
  return out;
}

std::shared_ptr<StoredObject> Store::Index(const ResourceType& t, Json& obj) {
  auto o = std::make_shared<StoredObject>();
  const Json& meta = obj["metadata"];
  o->name = meta.GetString("name");
  o->ns = t.namespaced ? meta.GetString("namespace") : "";
  o->uid = meta.GetString("uid");
  o->resource_version = std::stoull(
      meta.GetString("resourceVersion").empty() ? "0" : meta.GetString("resourceVersion"));
  if (const Json* l = meta.Find("labels"); l && l->IsObject()) {
    for (const auto& [k, v] : l->members()) o->labels[k] = ScalarText(&v);
  }
  if (const Json* refs = meta.Find("ownerReferences"); refs && refs->IsArray()) {
    for (const auto& r : refs->items()) {
      o->owner_uids.push_back(r.GetString("uid"));
      const Json* b = r.Find("blockOwnerDeletion");
      o->owner_blocks.push_back(b && b->IsBool() && b->boolean());
    }
  }
  if (const Json* fs = meta.Find("finalizers"); fs && fs->IsArray()) {
    for (const auto& f : fs->items()) {
      if (f.IsString()) o->finalizers.push_back(f.str());
    }
  }
  o->deleting = !meta.GetString("deletionTimestamp").empty();
  auto& f = o->fields;
  f["metadata.name"] = o->name;
  f["metadata.namespace"] = o->ns;
  const std::string key = t.Key();
  if (key == "/pods") {
    f["spec.nodeName"] = f["spec.host"] = obj.GetString("spec.nodeName");
    f["spec.restartPolicy"] = obj.GetString("spec.restartPolicy");
    f["spec.schedulerName"] = obj.GetString("spec.schedulerName");
    f["spec.serviceAccountName"] = obj.GetString("spec.serviceAccountName");
    const Json* hn = obj.At("spec.hostNetwork");
    f["spec.hostNetwork"] = hn && hn->IsBool() && hn->boolean() ? "true" : "false";
    f["status.phase"] = obj.GetString("status.phase");
    f["status.podIP"] = obj.GetString("status.podIP");
    f["status.nominatedNodeName"] = obj.GetString("status.nominatedNodeName");
    if (const Json* ips = obj.At("status.podIPs"); ips && ips->IsArray() && !ips->items().empty()) {
      f["status.podIPs"] = ips->items()[0].GetString("ip");
    }
  } else if (key == "/events") {
    for (const char* k :
         {"kind", "namespace", "name", "uid", "apiVersion", "resourceVersion", "fieldPath"}) {
      f[std::string("involvedObject.") + k] = obj.GetString(std::string("involvedObject.") + k);
    }
    f["reason"] = obj.GetString("reason");
    f["type"] = obj.GetString("type");
    f["reportingComponent"] = obj.GetString("reportingComponent");
    std::string src = obj.GetString("source.component");
    f["source"] = src.empty() ? obj.GetString("reportingComponent") : src;
  } else if (key == "/secrets") {
    f["type"] = obj.GetString("type");
  } else if (key == "/nodes") {
    const Json* u = obj.At("spec.unschedulable");
    f["spec.unschedulable"] = u && u->IsBool() && u->boolean() ? "true" : "false";
  } else if (key == "/namespaces") {
    f["status.phase"] = obj.GetString("status.phase");
  } else if (key == "/services") {
    f["spec.clusterIP"] = obj.GetString("spec.clusterIP");
    f["spec.type"] = obj.GetString("spec.type");
  } else if (key == "/replicationcontrollers" || key == "apps/replicasets") {
    const Json* r = obj.At("status.replicas");
    f["status.replicas"] = r ? ScalarText(r) : "0";
  } else if (key == "batch/jobs") {
    const Json* s = obj.At("status.succeeded");
    f["status.successful"] = s ? ScalarText(s) : "0";
  }
  for (const auto& p : t.selectable_paths) f[p] = ScalarText(obj.At(p));
  return o;
}

std::string Store::List(const ResourceType& t, const std::string& version, const std::string& ns,
                        const ListOptions& opts) const {
  LabelSelector ls = LabelSelector::Parse(opts.label_selector);
  FieldSelector fs = FieldSelector::Parse(opts.field_selector);
  fs.Check(t.fields, t.field_style);
  std::string start_after;
  if (!opts.continue_token.empty()) {
    try {
      start_after = HexDecode(opts.continue_token);
    } catch (...) {
      throw BadRequest("continue key is not valid: illegal base64 data at input byte 0");
    }
  }
  std::shared_lock lock(mu_);
  std::string out = "{\"kind\":";
  AppendQuoted(out, t.list_kind);
  out += ",\"apiVersion\":";
  AppendQuoted(out, t.GroupVersion(version));
  // Two passes: pick the items, then copy their texts once into a buffer of the right size.
  std::vector<const StoredObject*> picked;
  auto mit = objects_.find(t.Key());
  std::string last_key;
  size_t remaining = 0;
  size_t bytes = 0;
  if (mit != objects_.end()) {
    const ObjectMap& m = mit->second;
    auto it = m.begin();
    std::string prefix = t.namespaced && !ns.empty() ? ns + "/" : "";
    if (!start_after.empty()) {
      it = m.upper_bound(start_after);
    } else if (!prefix.empty()) {
      it = m.lower_bound(prefix);
    }
    picked.reserve(m.size());
    for (; it != m.end(); ++it) {
      if (!prefix.empty() && it->first.compare(0, prefix.size(), prefix) != 0) break;
      const StoredObject& o = *it->second;
      if (!ls.Empty() && !ls.Matches(o.labels)) continue;
      if (!fs.Empty() && !fs.Matches(o.fields)) continue;
      if (opts.limit > 0 && picked.size() == static_cast<size_t>(opts.limit)) {
        ++remaining;
        continue;
      }
      picked.push_back(&o);
      bytes += o.body.size() + 1 + (t.custom ? 96 : 0);
      last_key = it->first;
    }
  }
  out.reserve(out.size() + bytes + 256);
  out += ",\"metadata\":{\"resourceVersion\":\"" + std::to_string(rv_) + "\"";
  if (remaining > 0) {
    out += ",\"continue\":\"" + HexEncode(last_key) +
           "\",\"remainingItemCount\":" + std::to_string(remaining);
  }
  out += "},\"items\":[";
  for (size_t i = 0; i < picked.size(); ++i) {
    if (i) out.push_back(',');
    if (t.custom) {
      out += Render(t, version, *picked[i]);
    } else {
      out += picked[i]->body;
    }
  }
  out += "]}";
  return out;
}

std::string Store::Get(const ResourceType& t, const std::string& version, const std::string& ns,
                       const std::string& name) const {
  std::shared_lock lock(mu_);
  auto mit = objects_.find(t.Key());
  if (mit != objects_.end()) {
    auto it = mit->second.find(ObjKey(t.namespaced ? ns : "", name));
    if (it != mit->second.end()) return Render(t, version, *it->second);
  }
  throw NotFoundError(t.plural, t.group, name);
}

std::optional<std::string> Store::Fetch(const std::string& group, const std::string& plural,
                                        const std::string& ns, const std::string& name) const {
  std::shared_lock lock(mu_);
  auto tit = types_.find(group + "/" + plural);
  auto mit = objects_.find(group + "/" + plural);
  if (tit == types_.end() || mit == objects_.end()) return std::nullopt;
  auto it = mit->second.find(ObjKey(ns, name));
  if (it == mit->second.end()) return std::nullopt;
  return Render(tit->second, tit->second.versions.front(), *it->second);
}

size_t Store::Count(const std::string& group, const std::string& plural) const {
  std::shared_lock lock(mu_);
  auto mit = objects_.find(group + "/" + plural);
  return mit == objects_.end() ? 0 : mit->second.size();
}

std::string Store::Create(const ResourceType& t, const std::string& version, const std::string& ns,
                          Json obj) {
  std::unique_lock lock(mu_);
  std::string key = CreateLocked(t, ns, std::move(obj), true);
  const ResourceType& live = types_.at(t.Key());
  return Render(live, version, *objects_[t.Key()].at(key));
}

std::string Store::CreateLocked(const ResourceType& t, const std::string& url_ns, Json obj,
                                bool check_ns) {
  if (!obj.IsObject()) throw BadRequest("the body of the request was in an unknown format");
  Json& meta = obj["metadata"];
  if (!meta.IsObject()) meta = Json::Object();
  std::string name = meta.GetString("name");
  std::string ns;
  if (t.namespaced) {
    std::string body_ns = meta.GetString("namespace");
    if (check_ns && !body_ns.empty() && !url_ns.empty() && body_ns != url_ns) {
      throw BadRequest(
          "the namespace of the provided object does not match the namespace sent on the request");
    }
    ns = url_ns.empty() ? body_ns : url_ns;
    if (ns.empty()) ns = "default";
    meta["namespace"] = Json::Str(ns);
    if (check_ns) {
      // Admission: the namespace must exist and must not be on its way out.
      auto nit = objects_.find("/namespaces");
      auto it =
          nit == objects_.end() ? ObjectMap::const_iterator() : nit->second.find(ObjKey("", ns));
      if (nit == objects_.end() || it == nit->second.end()) {
        throw NotFoundError("namespaces", "", ns);
      }
      if (it->second->deleting) {
        ApiError e;
        e.code = 403;
        e.reason = "Forbidden";
        e.message = t.Qualified() + (name.empty() ? "" : " " + GoQuote(name)) +
                    " is forbidden: unable to create new content in namespace " + ns +
                    " because it is being terminated";
        e.name = name;
        e.group = t.group;
        e.kind = t.plural;
        throw e;
      }
    }
  } else {
    meta.Erase("namespace");
  }
  if (name.empty()) {
    std::string gen = meta.GetString("generateName");
    if (gen.empty()) {
      throw Invalid(t, "", "metadata.name", "FieldValueRequired",
                    "Required value: name or generateName is required");
    }
    static const char* kAlnum = "bcdfghjklmnpqrstvwxz2456789";
    std::string uid = NewUid();
    name = gen;
    for (int i = 0; i < 5; ++i) name.push_back(kAlnum[static_cast<unsigned char>(uid[i * 3]) % 27]);
    meta["name"] = Json::Str(name);
  }
  if (check_ns) {
    if (auto msgs = NameErrors(t.name_rule, name); !msgs.empty()) throw InvalidName(t, name, msgs);
  }
  ObjectMap& m = objects_[t.Key()];
  std::string key = ObjKey(ns, name);
  if (m.count(key) > 0) {
    ApiError e;
    e.code = 409;
    e.reason = "AlreadyExists";
    e.message = t.Qualified() + " \"" + name + "\" already exists";
    e.name = name;
    e.group = t.group;
    e.kind = t.plural;
    throw e;
  }
  if (meta.GetString("uid").empty()) {
    meta["uid"] = Json::Str(check_ns ? NewUid() : StableUid(t.kind, ns, name));
  }
  meta["resourceVersion"] = Json::Str(NextRv());
  if (meta.GetString("creationTimestamp").empty())
    meta["creationTimestamp"] = Json::Str(NowRfc3339());
  if (obj.Find("spec") && t.plural != "pods" && !meta.Find("generation"))
    meta["generation"] = Json::Int(1);
  if (const Json* refs = meta.Find("ownerReferences"); refs && refs->IsArray()) {
    Json& r = meta["ownerReferences"];
    for (auto& ref : r.items()) {
      if (ref.GetString("uid").empty()) {
        ref["uid"] = Json::Str(StableUid(ref.GetString("kind"), ns, ref.GetString("name")));
      }
    }
  }
  if (t.Key() == "/events" && !check_ns) {
    // Fixture events name their object; give them its derived uid so that describe finds them.
    Json& io = obj["involvedObject"];
    if (io.IsObject() && io.GetString("uid").empty()) {
      io["uid"] = Json::Str(
          StableUid(io.GetString("kind"), io.GetString("namespace"), io.GetString("name")));
    }
  }
  if (t.Key() == "/namespaces") {
    if (!obj.Find("spec")) obj["spec"]["finalizers"].Push(Json::Str("kubernetes"));
    if (obj.GetString("status.phase").empty()) obj["status"]["phase"] = Json::Str("Active");
  }
  if (t.Key() == "/secrets") {
    if (Json* sd = obj.Find("stringData"); sd && sd->IsObject()) {
      Json& data = obj["data"];
      for (const auto& [k, v] : sd->members()) data[k] = Json::Str(Base64Encode(v.str()));
      obj.Erase("stringData");
    }
  }
  if (t.Key() == "apiextensions.k8s.io/customresourcedefinitions") {
    // The server accepts the spec's names at once; a fixture may say otherwise (names
    // accepted before a rename), and its accepted names are the ones served.
    if (check_ns) obj.Erase("status");
    const Json* accepted = obj.At("status.acceptedNames");
    bool keep_accepted = accepted && accepted->IsObject() && !accepted->GetString("plural").empty();
    RegisterCrdLocked(obj);
    Json& st = obj["status"];
    const Json* names = obj.At("spec.names");
    if (!keep_accepted) st["acceptedNames"] = names ? *names : Json::Object();
    Json conds = Json::Array();
    for (const char* type : {"NamesAccepted", "Established"}) {
      Json c = Json::Object();
      c["type"] = Json::Str(type);
      c["status"] = Json::Str("True");
      c["lastTransitionTime"] = Json::Str(NowRfc3339());
      c["reason"] =
          Json::Str(std::string(type) == "Established" ? "InitialNamesAccepted" : "NoConflicts");
      c["message"] =
          Json::Str(std::string(type) == "Established" ? "the initial names have been accepted"
                                                       : "no conflicts found");
      conds.Push(std::move(c));
    }
    st["conditions"] = std::move(conds);
    Json stored = Json::Array();
    if (const Json* vs = obj.At("spec.versions"); vs && vs->IsArray()) {
      for (const auto& v : vs->items()) {
        const Json* s = v.Find("storage");
        if (s && s->IsBool() && s->boolean()) stored.Push(Json::Str(v.GetString("name")));
      }
    }
    st["storedVersions"] = std::move(stored);
  }
  Json norm = Normalize(obj);
  auto o = Index(t.custom ? types_.at(t.Key()) : t, norm);
  o->body = norm.Dump();
  Record("ADDED", t.Key(), o);
  PutLocked({t.Key(), key}, std::move(o));
  return key;
}

void Store::RegisterCrdLocked(const Json& crd) {
  ResourceType t;
  t.crd_name = crd.GetString("metadata.name");
  t.group = crd.GetString("spec.group");
  // Served under the names the server accepted (status), which lag the spec's.
  const Json* accepted = crd.At("status.acceptedNames");
  std::string names = accepted && accepted->IsObject() && !accepted->GetString("plural").empty()
                          ? "status.acceptedNames"
                          : "spec.names";
  t.plural = crd.GetString(names + ".plural");
  t.kind = crd.GetString(names + ".kind");
  if (t.group.empty() || t.plural.empty() || t.kind.empty()) {
    ApiError e = Invalid(types_.at("apiextensions.k8s.io/customresourcedefinitions"),
                         crd.GetString("metadata.name"), "spec.names.plural", "FieldValueRequired",
                         "Required value");
    throw e;
  }
  t.singular = crd.GetString(names + ".singular");
  if (t.singular.empty()) t.singular = Lower(t.kind);
  t.list_kind = crd.GetString(names + ".listKind");
  if (t.list_kind.empty()) t.list_kind = t.kind + "List";
  t.namespaced = crd.GetString("spec.scope") != "Cluster";
  if (const Json* s = crd.At(names + ".shortNames"); s && s->IsArray()) {
    for (const auto& v : s->items()) t.short_names.push_back(v.str());
  }
  if (const Json* c = crd.At(names + ".categories"); c && c->IsArray()) {
    for (const auto& v : c->items()) t.categories.push_back(v.str());
  }
  t.custom = true;
  t.delete_returns_object = true;
  t.fields = DefaultFields();
  t.field_style = FieldErrorStyle::kDefault;
  if (const Json* vs = crd.At("spec.versions"); vs && vs->IsArray()) {
    for (const auto& v : vs->items()) {
      const Json* served = v.Find("served");
      if (served && served->IsBool() && !served->boolean()) continue;
      t.versions.push_back(v.GetString("name"));
      if (const Json* sf = v.Find("selectableFields"); sf && sf->IsArray()) {
        for (const auto& f : sf->items()) {
          std::string p = f.GetString("jsonPath");
          if (!p.empty() && p[0] == '.') p.erase(0, 1);
          if (std::find(t.fields.begin(), t.fields.end(), p) == t.fields.end()) {
            t.fields.push_back(p);
            t.selectable_paths.push_back(p);
            t.field_style = FieldErrorStyle::kCustom;
          }
        }
      }
      if (const Json* sub = v.Find("subresources"); sub && sub->IsObject()) {
        for (const auto& [k, x] : sub->members()) t.subresources.push_back(k);
      }
    }
  } else if (std::string v = crd.GetString("spec.version"); !v.empty()) {
    t.versions.push_back(v);  // v1beta1 CRDs
  }
  // A served version is the group's version list too; the first one is preferred.
  auto git = std::find_if(groups_.begin(), groups_.end(),
                          [&](const ApiGroup& g) { return g.name == t.group; });
  if (git == groups_.end()) {
    groups_.push_back({t.group, t.versions});
  } else {
    for (const auto& v : t.versions) {
      if (std::find(git->versions.begin(), git->versions.end(), v) == git->versions.end()) {
        git->versions.push_back(v);
      }
    }
  }
  types_[t.Key()] = std::move(t);
}

void Store::UnregisterCrdLocked(const std::string& name) {
  auto tit = std::find_if(types_.begin(), types_.end(), [&](const auto& kv) {
    return kv.second.custom && kv.second.crd_name == name;
  });
  if (tit == types_.end()) return;
  std::string key = tit->first;
  std::string group = tit->second.group;
  types_.erase(tit);
  if (auto oit = objects_.find(key); oit != objects_.end()) {
    std::vector<std::string> keys;
    for (const auto& [k, o] : oit->second) keys.push_back(k);
    for (const auto& k : keys) EraseLocked({key, k});
    objects_.erase(key);
  }
  bool group_used = std::any_of(types_.begin(), types_.end(),
                                [&](const auto& kv) { return kv.second.group == group; });
  if (!group_used) {
    groups_.erase(std::remove_if(groups_.begin(), groups_.end(),
                                 [&](const ApiGroup& g) { return g.name == group; }),
                  groups_.end());
  }
}

std::string Store::Replace(const ResourceType& t, const std::string& version, const std::string& ns,
                           const std::string& name, Json obj) {
  if (!obj.IsObject()) throw BadRequest("the body of the request was in an unknown format");
  Json& meta = obj["metadata"];
  std::string body_name = meta.GetString("name");
  if (body_name != name) {
    throw BadRequest("the name of the object (" + body_name +
                     ") does not match the name on the URL (" + name + ")");
  }
  if (t.namespaced) {
    std::string body_ns = meta.GetString("namespace");
    if (!body_ns.empty() && body_ns != ns) {
      throw BadRequest(
          "the namespace of the provided object does not match the namespace sent on the request");
    }
    meta["namespace"] = Json::Str(ns);
  } else {
    meta.Erase("namespace");
  }
  std::unique_lock lock(mu_);
  const ResourceType* live = FindTypeLocked(t.group, version, t.plural);
  if (!live) throw NotFoundError(t.plural, t.group, name);
  ObjectMap& m = objects_[t.Key()];
  std::string key = ObjKey(t.namespaced ? ns : "", name);
  auto it = m.find(key);
  if (it == m.end()) throw NotFoundError(t.plural, t.group, name);
  const StoredObject& old = *it->second;
  std::string rv = meta.GetString("resourceVersion");
  if (rv.empty() && live->custom) {
    ApiError e = Invalid(*live, name, "metadata.resourceVersion", "FieldValueInvalid",
                         "Invalid value: 0x0: must be specified for an update");
    throw e;
  }
  if (!rv.empty() && rv != std::to_string(old.resource_version)) {
    throw Conflict(*live, name,
                   "the object has been modified; please apply your changes to the latest version "
                   "and try again");
  }
  Json prev = ParseJson(old.body);
  if (live->Key() == "/secrets") {
    if (Json* sd = obj.Find("stringData"); sd && sd->IsObject()) {
      Json& data = obj["data"];
      for (const auto& [k, v] : sd->members()) data[k] = Json::Str(Base64Encode(v.str()));
      obj.Erase("stringData");
    }
  }
  meta["uid"] = Json::Str(old.uid);
  meta["creationTimestamp"] = prev["metadata"]["creationTimestamp"];
  // Once set, a deletion stays: an update can only remove finalizers.
  if (const Json* dt = prev.At("metadata.deletionTimestamp")) meta["deletionTimestamp"] = *dt;
  meta["resourceVersion"] = Json::Str(NextRv());
  if (const Json* g = prev.At("metadata.generation")) {
    int64_t gen = g->AsInt(1);
    const Json* ps = prev.Find("spec");
    const Json* ns_spec = obj.Find("spec");
    if ((ps ? ps->Dump() : "") != (ns_spec ? ns_spec->Dump() : "")) ++gen;
    meta["generation"] = Json::Int(gen);
  }
  if (live->Key() == "apiextensions.k8s.io/customresourcedefinitions") {
    if (!obj.Find("status")) {
      if (const Json* st = prev.Find("status")) obj["status"] = *st;
    }
    RegisterCrdLocked(obj);
    live = &types_.at(t.Key());
  }
  Json norm = Normalize(obj);
  auto o = Index(*live, norm);
  o->body = norm.Dump();
  std::vector<std::string> old_owners = old.owner_uids;
  PutLocked({t.Key(), key}, o);
  Record("MODIFIED", t.Key(), o);
  std::string out = Render(*live, version, *o);
  AfterUpdateLocked({t.Key(), key}, old_owners);
  return out;
}

std::string Store::Patch(const ResourceType& t, const std::string& version, const std::string& ns,
                         const std::string& name, const Json& patch) {
  Json cur;
  {
    std::shared_lock lock(mu_);
    auto mit = objects_.find(t.Key());
    auto it = mit == objects_.end() ? ObjectMap::const_iterator()
                                    : mit->second.find(ObjKey(t.namespaced ? ns : "", name));
    if (mit == objects_.end() || it == mit->second.end())
      throw NotFoundError(t.plural, t.group, name);
    cur = ParseJson(it->second->body);
  }
  MergePatch(cur, patch);
  cur["metadata"]["name"] = Json::Str(name);
  cur["metadata"].Erase("resourceVersion");
  if (t.custom) {
    // Custom resources demand a version on replace; a patch is unconditional.
    std::shared_lock lock(mu_);
    auto& m = objects_.at(t.Key());
    cur["metadata"]["resourceVersion"] =
        Json::Str(std::to_string(m.at(ObjKey(t.namespaced ? ns : "", name))->resource_version));
  }
  return Replace(t, version, ns, name, std::move(cur));
}

std::shared_ptr<const StoredObject> Store::AtLocked(const Loc& at) const {
  auto mit = objects_.find(at.type_key);
  if (mit == objects_.end()) return nullptr;
  auto it = mit->second.find(at.obj_key);
  return it == mit->second.end() ? nullptr : it->second;
}

void Store::PutLocked(Loc at, std::shared_ptr<const StoredObject> o) {
  EraseLocked(at);
  by_uid_[o->uid] = at;
  for (const auto& owner : o->owner_uids) dependents_[owner].insert(at);
  objects_[at.type_key][at.obj_key] = std::move(o);
}

std::shared_ptr<const StoredObject> Store::EraseLocked(Loc at) {
  auto mit = objects_.find(at.type_key);
  if (mit == objects_.end()) return nullptr;
  auto it = mit->second.find(at.obj_key);
  if (it == mit->second.end()) return nullptr;
  std::shared_ptr<const StoredObject> o = it->second;
  mit->second.erase(it);
  if (auto u = by_uid_.find(o->uid); u != by_uid_.end() && u->second == at) by_uid_.erase(u);
  for (const auto& owner : o->owner_uids) {
    auto d = dependents_.find(owner);
    if (d == dependents_.end()) continue;
    d->second.erase(at);
    if (d->second.empty()) dependents_.erase(d);
  }
  return o;
}

std::vector<Store::Loc> Store::DependentsLocked(const std::string& owner_uid) const {
  auto d = dependents_.find(owner_uid);
  if (d == dependents_.end()) return {};
  return {d->second.begin(), d->second.end()};
}

void Store::ModifyLocked(Loc at, const std::function<void(Json&)>& change) {
  std::shared_ptr<const StoredObject> cur = AtLocked(at);
  if (!cur) return;
  Json obj = ParseJson(cur->body);
  change(obj);
  obj["metadata"]["resourceVersion"] = Json::Str(NextRv());
  Json norm = Normalize(obj);
  auto o = Index(types_.at(at.type_key), norm);
  o->body = norm.Dump();
  PutLocked(at, o);
  Record("MODIFIED", at.type_key, std::move(o));
}

Store::DeleteResult Store::DeleteObjectLocked(Loc at, const std::string& propagation, int depth) {
  std::shared_ptr<const StoredObject> cur = AtLocked(at);
  if (!cur) return {nullptr, true};
  if (cur->deleting) return {cur, false};  // already on its way out
  const std::string now = NowRfc3339();
  auto mark = [&](bool foreground) {
    ModifyLocked(at, [&](Json& o) {
      Json& meta = o["metadata"];
      meta["deletionTimestamp"] = Json::Str(now);
      if (foreground && !HasFinalizer(meta, "foregroundDeletion")) {
        Json& finalizers = meta["finalizers"];
        if (!finalizers.IsArray()) finalizers = Json::Array();
        finalizers.Push(Json::Str("foregroundDeletion"));
      }
      if (at.type_key == "/namespaces") o["status"]["phase"] = Json::Str("Terminating");
    });
    return AtLocked(at);
  };
  if (at.type_key == "/namespaces") {
    // The namespace controller empties it; it goes once nothing is left inside.
    std::shared_ptr<const StoredObject> last = mark(false);
    std::string prefix = cur->name + "/";
    std::vector<Loc> inside;
    for (const auto& [tk, om] : objects_) {
      auto tit = types_.find(tk);
      if (tit == types_.end() || !tit->second.namespaced) continue;
      for (auto it = om.lower_bound(prefix);
           it != om.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        inside.push_back({tk, it->first});
      }
    }
    for (const Loc& l : inside) DeleteObjectLocked(l, "Background", depth + 1);
    FinishNamespaceLocked(cur->name, depth + 1);
    return {last, AtLocked(at) == nullptr};
  }
  if (propagation == "Foreground") {
    std::shared_ptr<const StoredObject> last = mark(true);
    for (const Loc& d : DependentsLocked(cur->uid)) DeleteObjectLocked(d, "Foreground", depth + 1);
    SettleLocked(at, depth + 1);
    return {last, AtLocked(at) == nullptr};
  }
  if (propagation == "Orphan") {
    for (const Loc& d : DependentsLocked(cur->uid)) {
      ModifyLocked(d, [&](Json& o) {
        Json& refs = o["metadata"]["ownerReferences"];
        auto& items = refs.items();
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [&](const Json& r) { return r.GetString("uid") == cur->uid; }),
                    items.end());
        if (items.empty()) o["metadata"].Erase("ownerReferences");
      });
    }
  }
  if (!cur->finalizers.empty()) {
    std::shared_ptr<const StoredObject> last = mark(false);
    SettleLocked(at, depth + 1);
    return {last, AtLocked(at) == nullptr};
  }
  RemoveLocked(at, depth);
  return {cur, true};
}

void Store::RemoveLocked(Loc at, int depth) {
  std::shared_ptr<const StoredObject> victim = EraseLocked(at);
  if (!victim) return;
  NextRv();
  Record("DELETED", at.type_key, victim);
  if (at.type_key == "apiextensions.k8s.io/customresourcedefinitions") {
    UnregisterCrdLocked(victim->name);
  }
  if (depth > 64) return;  // owner cycles end here
  // The garbage collector: a dependent with no owner left is deleted, one that still has
  // another owner only loses the dangling reference.
  for (const Loc& d : DependentsLocked(victim->uid)) {
    std::shared_ptr<const StoredObject> dep = AtLocked(d);
    if (!dep) continue;
    bool owned = std::any_of(dep->owner_uids.begin(), dep->owner_uids.end(), [&](const auto& u) {
      return u != victim->uid && by_uid_.count(u) > 0;
    });
    if (owned) {
      ModifyLocked(d, [&](Json& o) {
        auto& items = o["metadata"]["ownerReferences"].items();
        items.erase(
            std::remove_if(items.begin(), items.end(),
                           [&](const Json& r) { return r.GetString("uid") == victim->uid; }),
            items.end());
      });
    } else {
      DeleteObjectLocked(d, "Background", depth + 1);
    }
  }
  // Owners in a foreground deletion may have been waiting for this one.
  for (const auto& owner : victim->owner_uids) {
    if (auto it = by_uid_.find(owner); it != by_uid_.end()) SettleLocked(it->second, depth + 1);
  }
  // A claim no longer used by a pod, a volume no longer bound to a claim.
  auto settle_all = [&](const std::string& type_key, const std::string& ns) {
    auto mit = objects_.find(type_key);
    if (mit == objects_.end()) return;
    std::vector<Loc> waiting;
    for (const auto& [k, o] : mit->second) {
      if (o->deleting && (ns.empty() || o->ns == ns)) waiting.push_back({type_key, k});
    }
    for (const Loc& w : waiting) SettleLocked(w, depth + 1);
  };
  if (at.type_key == "/pods") settle_all("/persistentvolumeclaims", victim->ns);
  if (at.type_key == "/persistentvolumeclaims") settle_all("/persistentvolumes", "");
  if (!victim->ns.empty()) FinishNamespaceLocked(victim->ns, depth + 1);
}

bool Store::InUseLocked(const std::string& finalizer, const StoredObject& o) const {
  if (finalizer == "kubernetes.io/pvc-protection") {
    auto pods = objects_.find("/pods");
    if (pods == objects_.end()) return false;
    std::string prefix = o.ns + "/";
    for (auto it = pods->second.lower_bound(prefix);
         it != pods->second.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
      Json pod = ParseJson(it->second->body);
      if (const Json* vols = pod.At("spec.volumes"); vols && vols->IsArray()) {
        for (const auto& v : vols->items()) {
          if (v.GetString("persistentVolumeClaim.claimName") == o.name) return true;
        }
      }
    }
    return false;
  }
  if (finalizer == "kubernetes.io/pv-protection") {
    Json pv = ParseJson(o.body);
    std::string claim = pv.GetString("spec.claimRef.name");
    return !claim.empty() &&
           AtLocked({"/persistentvolumeclaims",
                     ObjKey(pv.GetString("spec.claimRef.namespace"), claim)}) != nullptr;
  }
  return true;  // a finalizer of someone else's: theirs to remove
}

void Store::SettleLocked(Loc at, int depth) {
  std::shared_ptr<const StoredObject> o = AtLocked(at);
  if (!o || !o->deleting) return;
  std::vector<std::string> drop;
  for (const auto& f : o->finalizers) {
    if (f == "foregroundDeletion") {
      // The garbage collector waits for the dependents that block their owner.
      bool blocked = false;
      for (const Loc& d : DependentsLocked(o->uid)) {
        std::shared_ptr<const StoredObject> dep = AtLocked(d);
        for (size_t i = 0; dep && i < dep->owner_uids.size(); ++i) {
          blocked = blocked || (dep->owner_uids[i] == o->uid && dep->owner_blocks[i]);
        }
      }
      if (!blocked) drop.push_back(f);
    } else if (!InUseLocked(f, *o)) {
      drop.push_back(f);
    }
  }
  if (drop.size() == o->finalizers.size()) {
    RemoveLocked(at, depth);
  } else if (!drop.empty()) {
    ModifyLocked(at, [&](Json& obj) {
      auto& items = obj["metadata"]["finalizers"].items();
      items.erase(std::remove_if(items.begin(), items.end(),
                                 [&](const Json& f) {
                                   return std::find(drop.begin(), drop.end(), f.str()) !=
                                          drop.end();
                                 }),
                  items.end());
    });
  }
}

void Store::FinishNamespaceLocked(const std::string& ns, int depth) {
  Loc at{"/namespaces", ObjKey("", ns)};
  std::shared_ptr<const StoredObject> o = AtLocked(at);
  if (!o || !o->deleting || !o->finalizers.empty()) return;
  std::string prefix = ns + "/";
  for (const auto& [tk, om] : objects_) {
    auto it = om.lower_bound(prefix);
    if (it != om.end() && it->first.compare(0, prefix.size(), prefix) == 0) return;
  }
  RemoveLocked(at, depth);
}

void Store::AfterUpdateLocked(Loc at, const std::vector<std::string>& old_owners) {
  std::shared_ptr<const StoredObject> o = AtLocked(at);
  if (!o) return;
  if (at.type_key == "/namespaces") {
    FinishNamespaceLocked(o->name, 0);
  } else {
    SettleLocked(at, 0);  // its last finalizer may have gone
  }
  // A dependent that stopped blocking may release an owner.
  for (const auto& owner : old_owners) {
    if (auto it = by_uid_.find(owner); it != by_uid_.end()) SettleLocked(it->second, 0);
  }
}

std::string Store::Delete(const ResourceType& t, const std::string& version, const std::string& ns,
                          const std::string& name, const DeleteOptions& opts) {
  std::unique_lock lock(mu_);
  const ResourceType* live = FindTypeLocked(t.group, version, t.plural);
  if (!live) throw NotFoundError(t.plural, t.group, name);
  ResourceType type = *live;
  Loc at{t.Key(), ObjKey(t.namespaced ? ns : "", name)};
  std::shared_ptr<const StoredObject> victim = AtLocked(at);
  if (!victim) throw NotFoundError(t.plural, t.group, name);
  if (!opts.precondition_uid.empty() && opts.precondition_uid != victim->uid) {
    throw Conflict(type, name,
                   "Precondition failed: UID in precondition: " + opts.precondition_uid +
                       ", UID in object meta: " + victim->uid);
  }
  if (!opts.precondition_rv.empty() &&
      opts.precondition_rv != std::to_string(victim->resource_version)) {
    throw Conflict(
        type, name,
        "Precondition failed: ResourceVersion in precondition: " + opts.precondition_rv +
            ", ResourceVersion in object meta: " + std::to_string(victim->resource_version));
  }
  DeleteResult r = DeleteObjectLocked(at, opts.propagation, 0);
  // A deletion that had to wait (finalizers, dependents, a namespace's content) answers
  // the object as it was marked, even when the wait ended within this call.
  if (r.last && r.last->deleting) return Render(type, version, *r.last);
  if (type.delete_returns_object) return Render(type, version, *victim);
  std::string out =
      "{\"kind\":\"Status\",\"apiVersion\":\"v1\",\"metadata\":{},\"status\":\"Success\","
      "\"details\":{\"name\":";
  AppendQuoted(out, name);
  if (!type.group.empty()) {
    out += ",\"group\":";
    AppendQuoted(out, type.group);
  }
  out += ",\"kind\":";
  AppendQuoted(out, type.plural);
  out += ",\"uid\":";
  AppendQuoted(out, victim->uid);
  out += "}}";
  return out;
}

void Store::Load(Json obj) {
  if (!obj.IsObject()) throw BadRequest("manifest is not an object");
  std::string kind = obj.GetString("kind");
  std::string api_version = obj.GetString("apiVersion");
  if (kind == "List" ||
      (kind.size() > 4 && kind.compare(kind.size() - 4, 4, "List") == 0 && obj.Find("items"))) {
    if (Json* items = obj.Find("items"); items && items->IsArray()) {
      for (auto& it : items->items()) Load(std::move(it));
    }
    return;
  }
  std::string group, version = api_version;
  if (size_t s = api_version.find('/'); s != std::string::npos) {
    group = api_version.substr(0, s);
    version = api_version.substr(s + 1);
  }
  std::unique_lock lock(mu_);
  const ResourceType* t = FindTypeByKindLocked(group, kind);
  if (!t || std::find(t->versions.begin(), t->versions.end(), version) == t->versions.end()) {
    throw BadRequest("no matches for kind \"" + kind + "\" in version \"" + api_version + "\"");
  }
  ResourceType type = *t;
  CreateLocked(type, obj.GetString("metadata.namespace"), std::move(obj), false);
}

}  // namespace ksim

namespace ksim {

void Store::Record(const char* type, const std::string& type_key,
                   std::shared_ptr<const StoredObject> o) {
  log_.push_back({rv_, type, type_key, std::move(o)});
  while (log_.size() > kWatchLogSize) log_.pop_front();
}

std::string Store::StartWatch(WatchCursor& cur, const std::string& resource_version) const {
  LabelSelector ls = LabelSelector::Parse(cur.label_selector);
  FieldSelector fs = FieldSelector::Parse(cur.field_selector);
  fs.Check(cur.type.fields, cur.type.field_style);
  std::shared_lock lock(mu_);
  std::string out;
  if (resource_version.empty() || resource_version == "0") {
    // Like the real server: the current state first, as ADDED events.
    auto mit = objects_.find(cur.type.Key());
    if (mit != objects_.end()) {
      for (const auto& [k, o] : mit->second) {
        if (cur.type.namespaced && !cur.ns.empty() && o->ns != cur.ns) continue;
        if (!ls.Matches(o->labels) || !fs.Matches(o->fields)) continue;
        out += "{\"type\":\"ADDED\",\"object\":" + Render(cur.type, cur.version, *o) + "}\n";
      }
    }
    cur.since = rv_;
    return out;
  }
  uint64_t since = 0;
  try {
    since = std::stoull(resource_version);
  } catch (...) {
    throw BadRequest("invalid resource version: " + resource_version);
  }
  if (!log_.empty() && since + 1 < log_.front().rv) {
    ApiError e;
    e.code = 410;
    e.reason = "Expired";
    e.message = "too old resource version: " + resource_version + " (" +
                std::to_string(log_.front().rv - 1) + ")";
    cur.since = rv_;
    cur.done = true;
    return "{\"type\":\"ERROR\",\"object\":" + StatusJson(e) + "}\n";
  }
  cur.since = since;
  return "";
}

std::string Store::PollWatch(WatchCursor& cur) const {
  LabelSelector ls = LabelSelector::Parse(cur.label_selector);
  FieldSelector fs = FieldSelector::Parse(cur.field_selector);
  std::shared_lock lock(mu_);
  std::string out;
  if (cur.since >= rv_) return out;
  auto it = std::upper_bound(log_.begin(), log_.end(), cur.since,
                             [](uint64_t v, const WatchEntry& e) { return v < e.rv; });
  for (; it != log_.end(); ++it) {
    if (it->type_key != cur.type.Key()) continue;
    const StoredObject& o = *it->obj;
    if (cur.type.namespaced && !cur.ns.empty() && o.ns != cur.ns) continue;
    if (!ls.Matches(o.labels) || !fs.Matches(o.fields)) continue;
    out += std::string("{\"type\":\"") + it->type +
           "\",\"object\":" + Render(cur.type, cur.version, o) + "}\n";
  }
  cur.since = rv_;
  return out;
}

}  // namespace ksim
