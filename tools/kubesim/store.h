// The in-memory cluster: resource types (built-in and from CRDs) and their objects.
// Objects are kept as JSON text (without kind/apiVersion) plus the index fields that
// selectors need, so lists are concatenations of stored texts. All methods are
// thread-safe (one shared_mutex); failures are thrown as ApiError.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "http_types.h"
#include "json.h"
#include "selectors.h"

namespace ksim {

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

  std::string Key() const { return group + "/" + plural; }
  // "pods" or "deployments.apps": how messages name the resource.
  std::string Qualified() const { return group.empty() ? plural : plural + "." + group; }
  std::string GroupVersion(const std::string& v) const {
    return group.empty() ? v : group + "/" + v;
  }
};

struct ApiGroup {
  std::string name;                   // "" = core
  std::vector<std::string> versions;  // preferred first
};

struct StoredObject {
  std::string ns, name, uid;
  uint64_t resource_version = 0;
  StringMap labels;
  StringMap fields;
  std::vector<std::string> owner_uids;
  std::string body;  // JSON object text without kind/apiVersion
};

struct DeleteOptions {
  std::string propagation;  // Foreground | Background | Orphan ("" = Background)
  std::string precondition_uid, precondition_rv;
};

struct ListOptions {
  std::string label_selector, field_selector;
  int64_t limit = 0;
  std::string continue_token;
};

// Position of one watch: what it looks at and the last resourceVersion it has seen.
struct WatchCursor {
  ResourceType type;
  std::string version, ns, label_selector, field_selector;
  uint64_t since = 0;
  bool done = false;  // an ERROR event was sent; the stream ends
};

struct StoreOptions {
  bool batch_v1beta1 = true;
  std::string apiextensions_preferred = "v1";
};

class Store {
 public:
  explicit Store(StoreOptions opts);

  std::vector<ApiGroup> Groups() const;
  // Types served at group/version (empty when the group/version is unknown).
  std::vector<ResourceType> TypesOf(const std::string& group, const std::string& version) const;
  bool ServesGroupVersion(const std::string& group, const std::string& version) const;
  std::optional<ResourceType> Find(const std::string& group, const std::string& version,
                                   const std::string& plural) const;
  std::optional<ResourceType> FindByKind(const std::string& api_version,
                                         const std::string& kind) const;

  std::string List(const ResourceType& t, const std::string& version, const std::string& ns,
                   const ListOptions& opts) const;
  std::string Get(const ResourceType& t, const std::string& version, const std::string& ns,
                  const std::string& name) const;
  std::string Create(const ResourceType& t, const std::string& version, const std::string& ns,
                     Json obj);
  std::string Replace(const ResourceType& t, const std::string& version, const std::string& ns,
                      const std::string& name, Json obj);
  std::string Patch(const ResourceType& t, const std::string& version, const std::string& ns,
                    const std::string& name, const Json& patch);
  std::string Delete(const ResourceType& t, const std::string& version, const std::string& ns,
                     const std::string& name, const DeleteOptions& opts);

  // Watch: StartWatch answers the initial events (ADDED for the current state when
  // resource_version is "" or "0", an ERROR 410 when it is older than the change log);
  // PollWatch answers the changes since the last call. Both return newline-separated
  // watch events (possibly none).
  std::string StartWatch(WatchCursor& cur, const std::string& resource_version) const;
  std::string PollWatch(WatchCursor& cur) const;

  // Loads a manifest as is (fixtures, synthetic objects): no namespace existence check.
  // Throws ApiError on unknown kinds or duplicates.
  void Load(Json obj);
  size_t Count(const std::string& group, const std::string& plural) const;
  // Full JSON text (with kind/apiVersion) of an object, for in-process handlers.
  std::optional<std::string> Fetch(const std::string& group, const std::string& plural,
                                   const std::string& ns, const std::string& name) const;

 private:
  using ObjectMap = std::map<std::string, std::shared_ptr<const StoredObject>>;
  void AddType(ResourceType t);
  void RegisterCrdLocked(const Json& crd);
  void UnregisterCrdLocked(const std::string& name);
  std::string CreateLocked(const ResourceType& t, const std::string& ns, Json obj, bool check_ns);
  std::shared_ptr<StoredObject> Index(const ResourceType& t, Json& obj);
  void DeleteLocked(const ResourceType& t, const std::string& key, const std::string& propagation,
                    int depth);
  std::string Render(const ResourceType& t, const std::string& version,
                     const StoredObject& o) const;
  const ResourceType* FindTypeLocked(const std::string& group, const std::string& version,
                                     const std::string& plural) const;
  const ResourceType* FindTypeByKindLocked(const std::string& group, const std::string& kind) const;
  std::string NextRv() { return std::to_string(++rv_); }
  void Record(const char* type, const std::string& type_key, std::shared_ptr<const StoredObject> o);

  struct WatchEntry {
    uint64_t rv;
    const char* type;
    std::string type_key;
    std::shared_ptr<const StoredObject> obj;
  };
  static constexpr size_t kWatchLogSize = 20000;
  std::deque<WatchEntry> log_;

  StoreOptions opts_;
  mutable std::shared_mutex mu_;
  std::vector<ApiGroup> groups_;
  std::map<std::string, ResourceType> types_;  // by Key()
  std::map<std::string, ObjectMap> objects_;   // by type Key(), then "ns/name"
  uint64_t rv_ = 1000;
};

std::string NowRfc3339();
std::string NewUid();

}  // namespace ksim
