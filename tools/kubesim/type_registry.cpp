/*
 * Builds the table of resource types, answers lookups in it, and extracts from an object the
 * values its field selectors compare against. The constructor fills groups_, then types_, then
 * adjusts individual entries by key. Registering or unregistering a custom type updates both
 * containers, because group/version checks read groups_ while type lookups read types_.
 * FieldValues stands outside the class, but its branches use the same "group/plural" keys and must
 * stay in step with the field lists the constructor sets.
 */
#include "type_registry.h"

#include <algorithm>

namespace ksim {

namespace {

std::vector<std::string> DefaultFields() { return {"metadata.name", "metadata.namespace"}; }

std::string Lower(std::string s) {
  // The unsigned char parameter matters: std::tolower has undefined behaviour for negative values,
  // which a plain char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

bool Serves(const ResourceType& t, const std::string& version) {
  return std::find(t.versions.begin(), t.versions.end(), version) != t.versions.end();
}

}  // namespace

TypeRegistry::TypeRegistry(const RegistryOptions& opts) {
  // Version order carries meaning here: the first one is preferred, so autoscaling prefers v2 over
  // v1. For apiextensions the option changes only the order, and any value other than "v1beta1"
  // puts v1 first. The batch option instead decides whether v1beta1 is present at all.
  groups_ = {{"", {"v1"}},
             {"apps", {"v1"}},
             {"batch", opts.batch_v1beta1 ? std::vector<std::string>{"v1", "v1beta1"}
                                          : std::vector<std::string>{"v1"}},
             {"autoscaling", {"v2", "v1"}},
             {"networking.k8s.io", {"v1"}},
             {"rbac.authorization.k8s.io", {"v1"}},
             {"storage.k8s.io", {"v1"}},
             {"apiextensions.k8s.io", opts.apiextensions_preferred == "v1beta1"
                                          ? std::vector<std::string>{"v1beta1", "v1"}
                                          : std::vector<std::string>{"v1", "v1beta1"}}};
  // Adds one built-in type with the default field selectors. The plural is passed in because it
  // can't be formed by a simple suffix (NetworkPolicy gives "networkpolicies"), while the singular
  // and list kind are derived: "networkpolicy" and "NetworkPolicyList".
  auto add = [&](std::string group, std::vector<std::string> versions, std::string plural,
                 std::string kind, bool namespaced, std::vector<std::string> shorts,
                 std::vector<std::string> cats = {}, std::vector<std::string> subs = {}) {
    ResourceType t;
    t.group = std::move(group);
    t.versions = std::move(versions);
    t.plural = std::move(plural);
    t.kind = std::move(kind);
    // Reads t.kind, not the parameter, which has been moved from by now.
    t.singular = Lower(t.kind);
    t.list_kind = t.kind + "List";
    t.namespaced = namespaced;
    t.short_names = std::move(shorts);
    t.categories = std::move(cats);
    t.subresources = std::move(subs);
    t.fields = DefaultFields();
    // Key() still sees the full group and plural, since std::move is only a cast and the fields
    // leave `t` when the assignment itself runs. A core type has an empty group, so pods get the
    // key "/pods"; deployments get "apps/deployments".
    types_[t.Key()] = std::move(t);
  };
  const std::vector<std::string> all = {"all"};
  add("", {"v1"}, "pods", "Pod", true, {"po"}, all, {"status", "log", "exec", "proxy"});
  add("", {"v1"}, "services", "Service", true, {"svc"}, all, {"status", "proxy"});
  add("", {"v1"}, "endpoints", "Endpoints", true, {"ep"});
  add("", {"v1"}, "configmaps", "ConfigMap", true, {"cm"});
  add("", {"v1"}, "secrets", "Secret", true, {});
  // The empty braces before {"status"} fill the categories parameter. Without them "status" would
  // become a category and the type would have no subresource.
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
  // Uses the same option as the batch entry in groups_, so the two agree on v1beta1. Jobs stay at
  // v1, which leaves cronjobs as the only built-in type at batch/v1beta1.
  add("batch",
      opts.batch_v1beta1 ? std::vector<std::string>{"v1", "v1beta1"}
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

  // Replaces a type's field list, so `extra` comes on top of the defaults and not of an earlier
  // call. Passing false for with_ns drops metadata.namespace, as done for nodes and namespaces,
  // which are cluster-scoped. The type must have been added already: at() throws std::out_of_range
  // for an unknown key, which would make construction fail.
  auto set_fields = [&](const std::string& key, std::vector<std::string> extra,
                        FieldErrorStyle style, bool with_ns = true) {
    ResourceType& t = types_.at(key);
    t.fields = with_ns ? DefaultFields() : std::vector<std::string>{"metadata.name"};
    t.fields.insert(t.fields.end(), extra.begin(), extra.end());
    t.field_style = style;
  };
  using S = FieldErrorStyle;
  // Each path listed here needs a matching assignment in the "/pods" branch of FieldValues; the
  // same pairing holds for the other types below.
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
  // Same selector as replication controllers, but with its own error style, so the two can't share
  // one call.
  set_fields("apps/replicasets", {"status.replicas"}, S::kReplicaSet);
  set_fields("batch/jobs", {"status.successful"}, S::kJob);
  for (const char* k :
       {"/pods", "/persistentvolumeclaims", "/serviceaccounts", "/resourcequotas"}) {
    types_.at(k).delete_returns_object = true;
  }
  // Name rules differ from the kSubdomain default where a dot must not appear: a namespace name is
  // a single DNS label, and a DNS-1035 label must in addition start with a letter.
  types_.at("/namespaces").name_rule = NameRule::kLabel;
  types_.at("/services").name_rule = NameRule::kDns1035Label;
  // RBAC names may hold characters that DNS names forbid, such as the colons in "system:node", so
  // they are checked only as path segments.
  for (const char* k : {"rbac.authorization.k8s.io/roles", "rbac.authorization.k8s.io/rolebindings",
                        "rbac.authorization.k8s.io/clusterroles",
                        "rbac.authorization.k8s.io/clusterrolebindings"}) {
    types_.at(k).name_rule = NameRule::kPathSegment;
  }
}

bool TypeRegistry::ServesGroupVersion(const std::string& group, const std::string& version) const {
  for (const auto& g : groups_) {
    if (g.name == group) {
      // The first match settles the answer, as a group name occurs once: RegisterCustom adds an
      // entry only when none has that name.
      return std::find(g.versions.begin(), g.versions.end(), version) != g.versions.end();
    }
  }
  return false;
}

// Returns copies, so the result stays usable after types are registered or removed. They come in
// key order, because types_ is a sorted map.
std::vector<ResourceType> TypeRegistry::TypesOf(const std::string& group,
                                                const std::string& version) const {
  std::vector<ResourceType> out;
  for (const auto& [k, t] : types_) {
    if (t.group == group && Serves(t, version)) out.push_back(t);
  }
  return out;
}

const ResourceType* TypeRegistry::Find(const std::string& group, const std::string& version,
                                       const std::string& plural) const {
  // Must build the key just as ResourceType::Key() does. A known type still gives nullptr at a
  // version it lacks: jobs in batch are found at v1 but not at v1beta1.
  const ResourceType* t = ByKey(group + "/" + plural);
  return t && Serves(*t, version) ? t : nullptr;
}

const ResourceType* TypeRegistry::FindByKind(const std::string& group,
                                             const std::string& kind) const {
  // Needs a scan because the map is keyed by plural, not by kind. If two types in a group shared a
  // kind, the one with the smaller key would win.
  for (const auto& [k, t] : types_) {
    if (t.group == group && t.kind == kind) return &t;
  }
  return nullptr;
}

// The pointer refers to the map's own element. It survives inserts and the removal of other types,
// but dangles once this type is erased, and registering the same key again overwrites what it
// points to.
const ResourceType* TypeRegistry::ByKey(const std::string& key) const {
  auto it = types_.find(key);
  return it == types_.end() ? nullptr : &it->second;
}

void TypeRegistry::RegisterCustom(ResourceType t) {
  // A served version is the group's version list too; the first one is preferred.
  auto git = std::find_if(groups_.begin(), groups_.end(),
                          [&](const ApiGroup& g) { return g.name == t.group; });
  if (git == groups_.end()) {
    // Copies the versions, since `t` is still needed whole for the map below.
    groups_.push_back({t.group, t.versions});
  } else {
    // Appends only versions the group lacks, so its existing order and preferred version stay put.
    // A group at {"v1"} that gains a type at {"v1beta1", "v1"} becomes {"v1", "v1beta1"}.
    for (const auto& v : t.versions) {
      if (std::find(git->versions.begin(), git->versions.end(), v) == git->versions.end()) {
        git->versions.push_back(v);
      }
    }
  }
  types_[t.Key()] = std::move(t);
}

std::optional<std::string> TypeRegistry::UnregisterCustom(const std::string& crd_name) {
  // The `custom` test keeps built-in types from being removed, whatever name is passed.
  auto tit = std::find_if(types_.begin(), types_.end(), [&](const auto& kv) {
    return kv.second.custom && kv.second.crd_name == crd_name;
  });
  if (tit == types_.end()) return std::nullopt;
  // Copied before the erase, which invalidates the iterator; both are needed afterwards.
  std::string key = tit->first;
  std::string group = tit->second.group;
  types_.erase(tit);
  // Runs after the erase, or the removed type would count as a user of its own group. Built-in
  // types count too, so a custom type leaving "apps" doesn't take that group with it.
  bool group_used = std::any_of(types_.begin(), types_.end(),
                                [&](const auto& kv) { return kv.second.group == group; });
  if (!group_used) {
    groups_.erase(std::remove_if(groups_.begin(), groups_.end(),
                                 [&](const ApiGroup& g) { return g.name == group; }),
                  groups_.end());
  }
  return key;
}

StringMap FieldValues(const ResourceType& t, const Json& obj, const std::string& ns,
                      const std::string& name) {
  StringMap f;
  f["metadata.name"] = name;
  f["metadata.namespace"] = ns;
  const std::string key = t.Key();
  if (key == "/pods") {
    // Both paths select on the same value; spec.host is read from spec.nodeName, not from a field
    // of its own.
    f["spec.nodeName"] = f["spec.host"] = obj.GetString("spec.nodeName");
    f["spec.restartPolicy"] = obj.GetString("spec.restartPolicy");
    f["spec.schedulerName"] = obj.GetString("spec.schedulerName");
    f["spec.serviceAccountName"] = obj.GetString("spec.serviceAccountName");
    const Json* hn = obj.At("spec.hostNetwork");
    // A missing or non-boolean value reads as "false", so a pod that omits the field still has a
    // definite value to compare.
    f["spec.hostNetwork"] = hn && hn->IsBool() && hn->boolean() ? "true" : "false";
    f["status.phase"] = obj.GetString("status.phase");
    f["status.podIP"] = obj.GetString("status.podIP");
    f["status.nominatedNodeName"] = obj.GetString("status.nominatedNodeName");
    // Only the first listed IP becomes selectable. With no list or an empty one the key is left
    // out of the map.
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
    // Falls back to reportingComponent when the event names no source component.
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
    // An object without status yet counts as having "0" replicas, not an empty value.
    f["status.replicas"] = r ? ScalarText(r) : "0";
  } else if (key == "batch/jobs") {
    // The selector is called status.successful, but the object stores the count as
    // status.succeeded.
    const Json* s = obj.At("status.succeeded");
    f["status.successful"] = s ? ScalarText(s) : "0";
  }
  // Runs for every type, though the constructor leaves this list empty for built-in ones. It comes
  // last, so a declared path overrides a value set above under the same name.
  for (const auto& p : t.selectable_paths) f[p] = ScalarText(obj.At(p));
  return f;
}

}  // namespace ksim
