// Deletion as the API server and its controllers do it (see store.h): the DELETE verb with
// its preconditions and propagation, finalizers and the controllers that drop them, the
// garbage collector and the namespace controller. All of it runs under the store's lock.
#include <algorithm>
#include <mutex>

#include "metadata.h"
#include "store.h"

namespace ksim {

// Both preconditions are checked before anything changes, so a refused request leaves the store as
// it was. `victim` is the object before deletion; holding the pointer keeps it readable for the
// answer after it has left the store.
std::string Store::Delete(const ResourceType& t, const std::string& version, const std::string& ns,
                          const std::string& name, const DeleteOptions& opts) {
  std::unique_lock lock(mu_);
  const ResourceType* live = registry_.Find(t.group, version, t.plural);
  if (!live) throw NotFoundError(t.Resource(), name);
  // A copy, because removing a definition below changes the registry (UnregisterCrdLocked) while
  // the type is still needed to render the answer.
  ResourceType type = *live;
  Loc at{t.Key(), ObjKey(t.namespaced ? ns : "", name)};
  std::shared_ptr<const StoredObject> victim = AtLocked(at);
  if (!victim) throw NotFoundError(t.Resource(), name);
  if (!opts.precondition_uid.empty() && opts.precondition_uid != victim->uid) {
    throw Conflict(type.Resource(), name,
                   "Precondition failed: UID in precondition: " + opts.precondition_uid +
                       ", UID in object meta: " + victim->uid);
  }
  if (!opts.precondition_rv.empty() &&
      opts.precondition_rv != std::to_string(victim->resource_version)) {
    throw Conflict(
        type.Resource(), name,
        "Precondition failed: ResourceVersion in precondition: " + opts.precondition_rv +
            ", ResourceVersion in object meta: " + std::to_string(victim->resource_version));
  }
  DeleteResult r = DeleteObjectLocked(at, opts.propagation, 0);
  // A deletion that had to wait (finalizers, dependents, a namespace's content) answers
  // the object as it was marked, even when the wait ended within this call.
  if (r.last && r.last->deleting) return Render(type, version, *r.last);
  if (type.delete_returns_object) return Render(type, version, *victim);
  return DeletedStatusJson(type.Resource(), name, victim->uid);
}

// Returns the last state of the object and whether it is gone. The object is marked before its
// dependents are visited, so an owner cycle in a foreground deletion meets a `deleting` object and
// stops. `at` is a copy and stays good while the maps change.
Store::DeleteResult Store::DeleteObjectLocked(Loc at, const std::string& propagation, int depth) {
  std::shared_ptr<const StoredObject> cur = AtLocked(at);
  if (!cur) return {nullptr, true};
  if (cur->deleting) return {cur, false};  // already on its way out
  const std::string now = NowRfc3339();
  // Returns the state after the change; `cur` keeps the one before it.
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
    // Keys are sorted and read "namespace/name": "dev/" finds "dev/web" but not "dev2/web".
    std::string prefix = cur->name + "/";
    // Collected first, since deleting inside the loop would change the maps being walked.
    std::vector<Loc> inside;
    for (const auto& [tk, om] : objects_) {
      const ResourceType* type = registry_.ByKey(tk);
      if (!type || !type->namespaced) continue;
      for (auto it = om.lower_bound(prefix);
           it != om.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        inside.push_back({tk, it->first});
      }
    }
    // An entry may have gone already as a dependent of an earlier one; the call then returns at
    // once.
    for (const Loc& l : inside) DeleteObjectLocked(l, "Background", depth + 1);
    // Needed for a namespace that was empty from the start, as no removal inside it would trigger
    // this.
    FinishNamespaceLocked(cur->name, depth + 1);
    return {last, AtLocked(at) == nullptr};
  }
  if (propagation == "Foreground") {
    std::shared_ptr<const StoredObject> last = mark(true);
    for (const Loc& d : DependentsLocked(cur->uid)) DeleteObjectLocked(d, "Foreground", depth + 1);
    // With no blocking dependents left the object goes now; otherwise the removal of a dependent
    // settles it later through RemoveLocked.
    SettleLocked(at, depth + 1);
    return {last, AtLocked(at) == nullptr};
  }
  if (propagation == "Orphan") {
    // With the references gone, the collector in RemoveLocked no longer finds these objects and
    // they survive.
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
  // Settling drops the finalizers whose reason has ended, so a claim that no pod uses is marked
  // and removed within one call.
  if (!cur->finalizers.empty()) {
    std::shared_ptr<const StoredObject> last = mark(false);
    SettleLocked(at, depth + 1);
    return {last, AtLocked(at) == nullptr};
  }
  // Nothing to wait for: the object goes unmarked, which is how Delete tells this case from the
  // others.
  RemoveLocked(at, depth);
  return {cur, true};
}

// Erases first and then works through the consequences, so the lookups below no longer find the
// victim. The order is dependents, waiting owners, protected storage, and last the namespace,
// which can finish only when the rest has gone.
void Store::RemoveLocked(Loc at, int depth) {
  std::shared_ptr<const StoredObject> victim = EraseLocked(at);
  if (!victim) return;
  // The deletion takes a revision of its own before the event is recorded.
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
    // An owner counts only while its uid is in by_uid_. If A goes from owners A and B, the
    // dependent stays when B exists and is deleted when B has gone too.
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
    // Collected first, as settling may erase from the map. An empty `ns` means all namespaces.
    std::vector<Loc> waiting;
    for (const auto& [k, o] : mit->second) {
      if (o->deleting && (ns.empty() || o->ns == ns)) waiting.push_back({type_key, k});
    }
    for (const Loc& w : waiting) SettleLocked(w, depth + 1);
  };
  // These chain: the last pod using a claim releases the claim, whose own removal brings this code
  // round again for the volume.
  if (at.type_key == "/pods") settle_all("/persistentvolumeclaims", victim->ns);
  if (at.type_key == "/persistentvolumeclaims") settle_all("/persistentvolumes", "");
  if (!victim->ns.empty()) FinishNamespaceLocked(victim->ns, depth + 1);
}

// True keeps the finalizer. A pod counts while it is stored, even one being deleted.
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

// Does nothing unless the object is being deleted, so callers need not check. When each finalizer
// can go, or there are none (0 == 0), the object is removed at once; otherwise the list is
// shortened and the rest keep it.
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
        // owner_blocks runs parallel to owner_uids, hence the shared index.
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
    // Keys are sorted, so one lookup per type shows whether anything is left.
    auto it = om.lower_bound(prefix);
    if (it != om.end() && it->first.compare(0, prefix.size(), prefix) == 0) return;
  }
  RemoveLocked(at, depth);
}

// To be called once an update is stored. `old_owners` holds the owner uids from before it, because
// the new object may no longer name an owner that is waiting for it.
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

}  // namespace ksim
