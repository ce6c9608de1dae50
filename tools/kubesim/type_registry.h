// The resource types kubesim serves: the built-in kinds with what each supports (versions,
// subresources, field selectors, name rule, delete answer), the custom types registered
// from CRDs, and the API groups they make up. Not thread-safe: the Store locks around it.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "selectors.h"
#include "status.h"

namespace ksim {

// How object names of a kind are validated on create.
enum class NameRule { kSubdomain, kLabel, kDns1035Label, kPathSegment };

struct ResourceType {
  std::string group;                  // "" for core
  std::vector<std::string> versions;  // versions serving this resource
  std::string plural, singular, kind, list_kind;
  bool namespaced = true;
  std::vector<std::string> short_names, categories;
  std::vector<std::string> subresources;  // "status", "scale", "log", "exec", "proxy"
  std::vector<std::string> fields;        // supported field selectors
  FieldErrorStyle field_style = FieldErrorStyle::kDefault;
  std::vector<std::string> selectable_paths;  // CRD selectableFields (without leading '.')
  bool custom = false;
  bool delete_returns_object = false;
  NameRule name_rule = NameRule::kSubdomain;
  std::string crd_name;  // the definition serving a custom resource

  std::string Key() const { return group + "/" + plural; }
  // "pods" or "deployments.apps": how messages name the resource.
  std::string Qualified() const { return Resource().Qualified(); }
  GroupResource Resource() const { return {group, plural}; }
  GroupKind Kind() const { return {group, kind}; }
  std::string GroupVersion(const std::string& v) const {
    return group.empty() ? v : group + "/" + v;
  }
};

struct ApiGroup {
  std::string name;                   // "" = core
  std::vector<std::string> versions;  // preferred first
};

struct RegistryOptions {
  bool batch_v1beta1 = true;
  std::string apiextensions_preferred = "v1";
};

class TypeRegistry {
 public:
  // Holds the built-in kinds.
  explicit TypeRegistry(const RegistryOptions& opts);

  const std::vector<ApiGroup>& Groups() const { return groups_; }
  bool ServesGroupVersion(const std::string& group, const std::string& version) const;
  // Types served at group/version (empty when the group/version is unknown).
  std::vector<ResourceType> TypesOf(const std::string& group, const std::string& version) const;
  // nullptr when the type is unknown or not served at `version`.
  const ResourceType* Find(const std::string& group, const std::string& version,
                           const std::string& plural) const;
  // The type of `kind` in `group`, at any version.
  const ResourceType* FindByKind(const std::string& group, const std::string& kind) const;
  // By Key(); nullptr when unknown.
  const ResourceType* ByKey(const std::string& key) const;
  // By Key(); throws std::out_of_range when unknown.
  const ResourceType& At(const std::string& key) const { return types_.at(key); }

  // Serves a custom type (replacing the one of the same key); its versions join its group's.
  void RegisterCustom(ResourceType t);
  // Stops serving the custom type of CRD `crd_name`, and its group when nothing else is in
  // it; returns the type's key, or nullopt when the CRD served none.
  std::optional<std::string> UnregisterCustom(const std::string& crd_name);

 private:
  std::vector<ApiGroup> groups_;
  std::map<std::string, ResourceType> types_;  // by Key()
};

// The values of the field selectors an object's kind supports, keyed by field path.
StringMap FieldValues(const ResourceType& t, const Json& obj, const std::string& ns,
                      const std::string& name);

}  // namespace ksim
