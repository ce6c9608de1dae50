// The in-memory cluster: resource types (built-in and from CRDs) and their objects.
// Objects are kept as JSON text (without kind/apiVersion) plus the index fields that
// selectors need, so lists are concatenations of stored texts. All methods are
// thread-safe (one shared_mutex); failures are thrown as ApiError.
//
// The parts: the kinds in type_registry.h, what a create does per kind in create_rules.h,
// custom resource definitions in crd.h, the watch log in watch_log.h; deletion and the
// garbage collector (deletion.cpp) follow the API server and its controllers, run at once
// under the lock: an object with finalizers stays with a deletionTimestamp until they are
// removed; Foreground keeps the owner (finalizer "foregroundDeletion") until its blocking
// dependents are gone, Background removes the owner first and then its dependents, Orphan
// clears the dependents' owner references; a namespace stays Terminating until the
// objects in it are gone, and refuses new ones meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "create_rules.h"
#include "json.h"
#include "status.h"
#include "stored_object.h"
#include "type_registry.h"
#include "watch_log.h"

namespace ksim {

struct DeleteOptions {
  std::string propagation;  // Foreground | Background | Orphan ("" = Background)
  std::string precondition_uid, precondition_rv;
};

struct ListOptions {
  std::string label_selector, field_selector;
  int64_t limit = 0;
  std::string continue_token;
};

// What the store serves is what its registry holds.
using StoreOptions = RegistryOptions;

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
  // Where an object is kept: its type's Key() and "ns/name".
  struct Loc {
    std::string type_key, obj_key;
    auto operator<=>(const Loc&) const = default;
  };
  static std::string ObjKey(const std::string& ns, const std::string& name) {
    return ns + "/" + name;
  }
  struct DeleteResult {
    std::shared_ptr<const StoredObject> last;  // as it stood once its deletion began
    bool gone = false;
  };

  void RegisterCrdLocked(const Json& crd);
  void UnregisterCrdLocked(const std::string& name);
  std::string CreateLocked(const ResourceType& t, const std::string& ns, Json obj, Origin origin);
  std::string Render(const ResourceType& t, const std::string& version,
                     const StoredObject& o) const;

  // Object storage with the uid and owner indexes kept in step.
  std::shared_ptr<const StoredObject> AtLocked(const Loc& at) const;
  void PutLocked(Loc at, std::shared_ptr<const StoredObject> o);
  std::shared_ptr<const StoredObject> EraseLocked(Loc at);
  std::vector<Loc> DependentsLocked(const std::string& owner_uid) const;
  // Rewrites a stored object (new resourceVersion, MODIFIED event).
  void ModifyLocked(Loc at, const std::function<void(Json&)>& change);
  std::string NextRv() { return std::to_string(++rv_); }
  void Record(const char* type, const std::string& type_key, std::shared_ptr<const StoredObject> o);

  // Deletion and the garbage collector (deletion.cpp), as described at the top.
  DeleteResult DeleteObjectLocked(Loc at, const std::string& propagation, int depth);
  void RemoveLocked(Loc at, int depth);
  // Drops the finalizers the cluster's own controllers would drop now (foregroundDeletion
  // without blocking dependents, volume protections of unused volumes) and removes the
  // object when none is left.
  void SettleLocked(Loc at, int depth);
  bool InUseLocked(const std::string& finalizer, const StoredObject& o) const;
  void FinishNamespaceLocked(const std::string& ns, int depth);
  // After an update: a deleted object whose last finalizer went is removed.
  void AfterUpdateLocked(Loc at, const std::vector<std::string>& old_owners);

  mutable std::shared_mutex mu_;
  TypeRegistry registry_;
  std::map<std::string, ObjectMap> objects_;  // by type Key(), then "ns/name"
  std::map<std::string, Loc> by_uid_;
  std::map<std::string, std::set<Loc>> dependents_;  // by owner uid
  WatchLog log_;
  uint64_t rv_ = 1000;
};

}  // namespace ksim
