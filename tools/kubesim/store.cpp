/*
 * Holds each object as JSON text next to an index of the metadata that lookups need, and serves
 * reads, writes and watches from it. mu_ guards everything: reads share it, writes own it, and
 * methods ending in Locked rely on the caller to hold it. A write takes a new version, normalizes
 * and indexes the object, then stores it with PutLocked and logs it with Record under one lock, so
 * lists and watches see whole changes. A stored object is replaced, not edited, which lets the map
 * and the watch log share it. Reads add kind and apiVersion to the text as they go out.
 */
#include "store.h"

#include <algorithm>
#include <mutex>

#include "crd.h"
#include "metadata.h"

namespace ksim {

namespace {

// Two lower-case digits per byte, so "ab" becomes "6162". List uses it to make a key with any
// bytes fit for a continue token.
std::string HexEncode(const std::string& s) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(d[c >> 4]);
    out.push_back(d[c & 15]);
  }
  return out;
}
// The inverse of HexEncode. std::stoi throws when a pair doesn't start with a number, and List
// turns that into a 400.
std::string HexDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Applies a JSON merge patch: objects merge key by key, null removes a key, and anything else,
// arrays included, replaces the old value whole. {"a":1,"b":{"c":2}} patched with
// {"a":null,"b":{"d":3}} becomes {"b":{"c":2,"d":3}}.
void MergePatch(Json& target, const Json& patch) {
  if (!patch.IsObject()) {
    target = patch;
    return;
  }
  // Starting from an empty object, not from the patch itself, keeps nulls nested in the patch from
  // being stored as values.
  if (!target.IsObject()) target = Json::Object();
  for (const auto& [k, v] : patch.members()) {
    if (v.IsNull()) {
      target.Erase(k);
    } else {
      MergePatch(target[k], v);
    }
  }
}

// The type of `kind` at `api_version` ("v1", "apps/v1"); nullptr when not served there.
const ResourceType* TypeOfKind(const TypeRegistry& registry, const std::string& api_version,
                               const std::string& kind) {
  // "apps/v1" splits into group "apps" and version "v1"; "v1" has no slash, so the group stays
  // empty, which is the core group.
  std::string group, version = api_version;
  if (size_t s = api_version.find('/'); s != std::string::npos) {
    group = api_version.substr(0, s);
    version = api_version.substr(s + 1);
  }
  const ResourceType* t = registry.FindByKind(group, kind);
  if (!t || std::find(t->versions.begin(), t->versions.end(), version) == t->versions.end()) {
    return nullptr;
  }
  return t;
}

// The stored form of a normalized object: its text is the caller's to set.
std::shared_ptr<StoredObject> Index(const ResourceType& t, const Json& obj) {
  // Expects "metadata" to be there, as the pointer is used unchecked. The index is built anew from
  // the object on each write, so it can't drift from the text stored with it.
  auto o = std::make_shared<StoredObject>();
  const Json& meta = *obj.Find("metadata");
  o->name = meta.GetString("name");
  o->ns = t.namespaced ? meta.GetString("namespace") : "";
  o->uid = meta.GetString("uid");
  // A missing version counts as 0, because std::stoull throws on an empty string.
  o->resource_version = std::stoull(
      meta.GetString("resourceVersion").empty() ? "0" : meta.GetString("resourceVersion"));
  if (const Json* l = meta.Find("labels"); l && l->IsObject()) {
    for (const auto& [k, v] : l->members()) o->labels[k] = ScalarText(&v);
  }
  if (const Json* refs = meta.Find("ownerReferences"); refs && refs->IsArray()) {
    for (const auto& r : refs->items()) {
      // owner_uids and owner_blocks are parallel: entry i of both describes the same reference.
      // Each reference must push to both, so an absent or non-boolean blockOwnerDeletion is stored
      // as false.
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
  // Any non-empty timestamp marks the object as being deleted; CreateLocked reads this flag to
  // refuse new content in a namespace.
  o->deleting = !meta.GetString("deletionTimestamp").empty();
  o->fields = FieldValues(t, obj, o->ns, o->name);
  return o;
}

}  // namespace

Store::Store(StoreOptions opts) : registry_(opts) {}

std::vector<ApiGroup> Store::Groups() const {
  std::shared_lock lock(mu_);
  return registry_.Groups();
}

bool Store::ServesGroupVersion(const std::string& group, const std::string& version) const {
  std::shared_lock lock(mu_);
  return registry_.ServesGroupVersion(group, version);
}

// Returns copies, as Find and FindByKind do, because a pointer into the registry is only good
// while the lock is held and a definition may change the registry afterwards.
std::vector<ResourceType> Store::TypesOf(const std::string& group,
                                         const std::string& version) const {
  std::shared_lock lock(mu_);
  return registry_.TypesOf(group, version);
}

std::optional<ResourceType> Store::Find(const std::string& group, const std::string& version,
                                        const std::string& plural) const {
  std::shared_lock lock(mu_);
  const ResourceType* t = registry_.Find(group, version, plural);
  if (!t) return std::nullopt;
  return *t;
}

std::optional<ResourceType> Store::FindByKind(const std::string& api_version,
                                              const std::string& kind) const {
  std::shared_lock lock(mu_);
  const ResourceType* t = TypeOfKind(registry_, api_version, kind);
  if (!t) return std::nullopt;
  return *t;
}

// Splices kind and apiVersion in front of the stored text without parsing it. One stored body can
// thus be answered at whichever version was asked for.
std::string Store::Render(const ResourceType& t, const std::string& version,
                          const StoredObject& o) const {
  std::string out;
  out.reserve(o.body.size() + 64);
  out += "{\"kind\":";
  AppendQuoted(out, t.kind);
  out += ",\"apiVersion\":";
  AppendQuoted(out, t.GroupVersion(version));
  // A body longer than "{}" has members: a comma goes in and the copy starts at index 1, past its
  // opening brace. {"metadata":{}} becomes {"kind":"Pod","apiVersion":"v1","metadata":{}}. For
  // "{}" only the closing brace is needed.
  if (o.body.size() > 2) {
    out.push_back(',');
    out.append(o.body, 1, std::string::npos);
  } else {
    out.push_back('}');
  }
  return out;
}

std::string Store::List(const ResourceType& t, const std::string& version, const std::string& ns,
                        const ListOptions& opts) const {
  // Selectors and token are handled before the lock is taken, so a request refused here holds up
  // no writer.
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
    // The slash ends the namespace, so listing "dev" doesn't take in "dev2". An empty prefix lists
    // all namespaces.
    std::string prefix = t.namespaced && !ns.empty() ? ns + "/" : "";
    if (!start_after.empty()) {
      // The token holds the last key already returned. upper_bound resumes after it whether or not
      // that object still exists.
      it = m.upper_bound(start_after);
    } else if (!prefix.empty()) {
      it = m.lower_bound(prefix);
    }
    picked.reserve(m.size());
    for (; it != m.end(); ++it) {
      // The map is ordered, so the keys of one namespace lie together and the first one without
      // the prefix ends the scan.
      if (!prefix.empty() && it->first.compare(0, prefix.size(), prefix) != 0) break;
      const StoredObject& o = *it->second;
      if (!ls.Empty() && !ls.Matches(o.labels)) continue;
      if (!fs.Empty() && !fs.Matches(o.fields)) continue;
      // Once the page is full the loop goes on, only to count further matches. With limit 2 and
      // five matches, two are picked, remaining ends at 3 and last_key stays at the second. A
      // limit of 0 means no limit.
      if (opts.limit > 0 && picked.size() == static_cast<size_t>(opts.limit)) {
        ++remaining;
        continue;
      }
      picked.push_back(&o);
      // An estimate for reserve: the text, a comma, and for custom types room for the kind and
      // apiVersion that Render adds. If it falls short the string just grows.
      bytes += o.body.size() + 1 + (t.custom ? 96 : 0);
      last_key = it->first;
    }
  }
  out.reserve(out.size() + bytes + 256);
  // Read under the same lock as the items, so a watch started from this version continues where
  // the list ends.
  out += ",\"metadata\":{\"resourceVersion\":\"" + std::to_string(rv_) + "\"";
  if (remaining > 0) {
    out += ",\"continue\":\"" + HexEncode(last_key) +
           "\",\"remainingItemCount\":" + std::to_string(remaining);
  }
  out += "},\"items\":[";
  for (size_t i = 0; i < picked.size(); ++i) {
    if (i) out.push_back(',');
    // Items of custom types carry their own kind and apiVersion; for the others the stored text
    // goes out as it is, with the type named by the list alone.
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
    // The namespace is dropped for cluster-scoped types, whose keys are built with an empty one.
    auto it = mit->second.find(ObjKey(t.namespaced ? ns : "", name));
    if (it != mit->second.end()) return Render(t, version, *it->second);
  }
  throw NotFoundError(t.Resource(), name);
}

// A lookup by names that reports an unknown type or object as nullopt where Get throws. It renders
// at the first version the type lists, and unlike Get it uses `ns` as given, so pass "" for
// cluster-scoped types.
std::optional<std::string> Store::Fetch(const std::string& group, const std::string& plural,
                                        const std::string& ns, const std::string& name) const {
  std::shared_lock lock(mu_);
  const ResourceType* type = registry_.ByKey(group + "/" + plural);
  auto mit = objects_.find(group + "/" + plural);
  if (!type || mit == objects_.end()) return std::nullopt;
  auto it = mit->second.find(ObjKey(ns, name));
  if (it == mit->second.end()) return std::nullopt;
  return Render(*type, type->versions.front(), *it->second);
}

// Counts across all namespaces; a type with no objects, or an unknown one, gives 0.
size_t Store::Count(const std::string& group, const std::string& plural) const {
  std::shared_lock lock(mu_);
  auto mit = objects_.find(group + "/" + plural);
  return mit == objects_.end() ? 0 : mit->second.size();
}

std::string Store::Create(const ResourceType& t, const std::string& version, const std::string& ns,
                          Json obj) {
  std::unique_lock lock(mu_);
  std::string key = CreateLocked(t, ns, std::move(obj), Origin::kApi);
  // `t` may be a copy made under an earlier lock, so the answer uses the registry's present entry.
  const ResourceType& live = registry_.At(t.Key());
  return Render(live, version, *objects_[t.Key()].at(key));
}

// Does the work for both Create and Load and returns the object's key. Origin::kApi adds the
// checks a request must pass; a manifest skips them, so it can place objects in a namespace that
// hasn't been loaded yet. Every refusal before NextRv leaves the version untouched.
std::string Store::CreateLocked(const ResourceType& t, const std::string& url_ns, Json obj,
                                Origin origin) {
  const bool from_api = origin == Origin::kApi;
  if (!obj.IsObject()) throw BadRequest("the body of the request was in an unknown format");
  Json& meta = obj["metadata"];
  if (!meta.IsObject()) meta = Json::Object();
  std::string ns;
  if (t.namespaced) {
    std::string body_ns = meta.GetString("namespace");
    if (from_api && !body_ns.empty() && !url_ns.empty() && body_ns != url_ns) {
      throw BadRequest(
          "the namespace of the provided object does not match the namespace sent on the request");
    }
    // The URL's namespace comes first, then the body's, then "default". The result is written back
    // so the stored text agrees with the key.
    ns = url_ns.empty() ? body_ns : url_ns;
    if (ns.empty()) ns = "default";
    meta["namespace"] = Json::Str(ns);
    if (from_api) {
      // Admission: the namespace must exist and must not be on its way out.
      auto nit = objects_.find("/namespaces");
      auto it =
          nit == objects_.end() ? ObjectMap::const_iterator() : nit->second.find(ObjKey("", ns));
      if (nit == objects_.end() || it == nit->second.end()) {
        throw NotFoundError({"", "namespaces"}, ns);
      }
      if (it->second->deleting) {
        throw Forbidden(
            t.Resource(), meta.GetString("name"),
            "unable to create new content in namespace " + ns + " because it is being terminated");
      }
    }
  } else {
    // A namespace sent for a cluster-scoped object is dropped, not refused.
    meta.Erase("namespace");
  }
  std::string name = NameOnCreate(t, meta, origin);
  ObjectMap& m = objects_[t.Key()];
  std::string key = ObjKey(ns, name);
  if (m.count(key) > 0) throw AlreadyExists(t.Resource(), name);
  // Taken after the duplicate check, so a refused name uses up no version. It is also the last use
  // of `meta`, which points into `obj` and may move once defaults add keys.
  meta["resourceVersion"] = Json::Str(NextRv());
  ApplyCreateDefaults(t, obj, ns, name, origin);
  if (t.Key() == "apiextensions.k8s.io/customresourcedefinitions") {
    // The server accepts the spec's names at once; a fixture may say otherwise.
    if (from_api) obj.Erase("status");
    // Registration comes before storing, so if it throws the definition isn't stored.
    RegisterCrdLocked(obj);
    SetAcceptedStatus(obj);
  }
  Json norm = Normalize(obj);
  // For a custom type the registry's entry decides which fields are indexed, since the caller's
  // copy may predate a change to the definition.
  auto o = Index(t.custom ? registry_.At(t.Key()) : t, norm);
  o->body = norm.Dump();
  // The log gets its own shared pointer to the object before the map takes over the last one.
  Record("ADDED", t.Key(), o);
  PutLocked({t.Key(), key}, std::move(o));
  return key;
}

void Store::RegisterCrdLocked(const Json& crd) {
  registry_.RegisterCustom(CustomResourceType(crd));
}

// Drops the type and then its objects. An unknown name ends here, with nothing to clean up.
void Store::UnregisterCrdLocked(const std::string& name) {
  std::optional<std::string> key = registry_.UnregisterCustom(name);
  if (!key) return;
  if (auto oit = objects_.find(*key); oit != objects_.end()) {
    std::vector<std::string> keys;
    // The keys are copied first because EraseLocked removes entries from the very map being
    // walked. Going through it, rather than only dropping the map, also clears by_uid_ and
    // dependents_.
    for (const auto& [k, o] : oit->second) keys.push_back(k);
    for (const auto& k : keys) EraseLocked({*key, k});
    objects_.erase(*key);
  }
}

// Swaps in a whole new object under an existing key. Checks on the body alone run before the lock;
// those against the stored object run under it, so nothing can change between the version check
// and the write.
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
  // Looks the type up again, as it or this version may have stopped being served since the caller
  // obtained `t`.
  const ResourceType* live = registry_.Find(t.group, version, t.plural);
  if (!live) throw NotFoundError(t.Resource(), name);
  ObjectMap& m = objects_[t.Key()];
  std::string key = ObjKey(t.namespaced ? ns : "", name);
  auto it = m.find(key);
  if (it == m.end()) throw NotFoundError(t.Resource(), name);
  const StoredObject& old = *it->second;
  std::string rv = meta.GetString("resourceVersion");
  // Without a version, a built-in type is overwritten unconditionally, while a custom one is
  // refused with 422.
  if (rv.empty() && live->custom) {
    throw Invalid(live->Kind(), name,
                  {{"metadata.resourceVersion", "FieldValueInvalid",
                    "Invalid value: 0x0: must be specified for an update"}},
                  NameQuote::kPlain);
  }
  // The optimistic lock: if the stored version is 41 and the client sends 40, someone else wrote
  // in between and the answer is 409.
  if (!rv.empty() && rv != std::to_string(old.resource_version)) {
    throw Conflict(live->Resource(), name,
                   "the object has been modified; please apply your changes to the latest version "
                   "and try again");
  }
  Json prev = ParseJson(old.body);
  // Identity belongs to the server: uid and creation time come from the stored object, whatever
  // the body says.
  meta["uid"] = Json::Str(old.uid);
  meta["creationTimestamp"] = prev["metadata"]["creationTimestamp"];
  // Once set, a deletion stays: an update can only remove finalizers.
  if (const Json* dt = prev.At("metadata.deletionTimestamp")) meta["deletionTimestamp"] = *dt;
  meta["resourceVersion"] = Json::Str(NextRv());
  if (const Json* g = prev.At("metadata.generation")) {
    int64_t gen = g->AsInt(1);
    // Generation counts changes of the spec, compared as dumped text. From generation 3, a new
    // replica count gives 4, while a label change alone stays at 3. A missing spec compares as
    // empty text.
    const Json* ps = prev.Find("spec");
    const Json* ns_spec = obj.Find("spec");
    if ((ps ? ps->Dump() : "") != (ns_spec ? ns_spec->Dump() : "")) ++gen;
    meta["generation"] = Json::Int(gen);
  }
  // After the last use of `meta`: adding "data" to the object may move it.
  if (live->Key() == "/secrets") MergeStringData(obj);
  if (live->Key() == "apiextensions.k8s.io/customresourcedefinitions") {
    // A body without status keeps the stored one, so updating a definition's spec doesn't lose it.
    if (!obj.Find("status")) {
      if (const Json* st = prev.Find("status")) obj["status"] = *st;
    }
    RegisterCrdLocked(obj);
    // Registering may replace the entry `live` points to, so it is fetched again before Index and
    // Render use it.
    live = &registry_.At(t.Key());
  }
  Json norm = Normalize(obj);
  auto o = Index(*live, norm);
  o->body = norm.Dump();
  // Copied now because `old` refers to the object that PutLocked takes out of the map, after which
  // it may be gone.
  std::vector<std::string> old_owners = old.owner_uids;
  PutLocked({t.Key(), key}, o);
  Record("MODIFIED", t.Key(), o);
  // Rendered before AfterUpdateLocked, so the answer shows the object as this update stored it
  // whatever the follow-up does.
  std::string out = Render(*live, version, *o);
  AfterUpdateLocked({t.Key(), key}, old_owners);
  return out;
}

// Merges the patch into a copy of the stored object and hands the result to Replace, which does
// the checks, the generation and the logging. The read lock must be released first, since Replace
// takes the same mutex exclusively and would wait on it forever.
std::string Store::Patch(const ResourceType& t, const std::string& version, const std::string& ns,
                         const std::string& name, const Json& patch) {
  Json cur;
  {
    std::shared_lock lock(mu_);
    auto mit = objects_.find(t.Key());
    auto it = mit == objects_.end() ? ObjectMap::const_iterator()
                                    : mit->second.find(ObjKey(t.namespaced ? ns : "", name));
    if (mit == objects_.end() || it == mit->second.end()) throw NotFoundError(t.Resource(), name);
    cur = ParseJson(it->second->body);
  }
  MergePatch(cur, patch);
  // A patch can't rename the object: the URL's name is put back. Removing the version turns off
  // the conflict check in Replace for built-in types. A changed namespace isn't undone here, so
  // Replace refuses it.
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

// The shared pointer keeps the object alive for the caller even after a later write replaces it in
// the map.
std::shared_ptr<const StoredObject> Store::AtLocked(const Loc& at) const {
  auto mit = objects_.find(at.type_key);
  if (mit == objects_.end()) return nullptr;
  auto it = mit->second.find(at.obj_key);
  return it == mit->second.end() ? nullptr : it->second;
}

// The way into the map that keeps by_uid_ and dependents_ in step. The old object is erased first,
// as its owners may differ: when the owner changes from A to B, `at` must leave A's set before it
// joins B's.
void Store::PutLocked(Loc at, std::shared_ptr<const StoredObject> o) {
  EraseLocked(at);
  by_uid_[o->uid] = at;
  for (const auto& owner : o->owner_uids) dependents_[owner].insert(at);
  objects_[at.type_key][at.obj_key] = std::move(o);
}

// Takes the object out of the map and both side indexes and returns it, or nullptr if there was
// none. `at` is passed by value so that it outlives an index entry the caller may have taken it
// from. No event is logged here.
std::shared_ptr<const StoredObject> Store::EraseLocked(Loc at) {
  auto mit = objects_.find(at.type_key);
  if (mit == objects_.end()) return nullptr;
  auto it = mit->second.find(at.obj_key);
  if (it == mit->second.end()) return nullptr;
  std::shared_ptr<const StoredObject> o = it->second;
  mit->second.erase(it);
  // The uid entry goes only if it still points to this place; one that now leads to another object
  // is left alone.
  if (auto u = by_uid_.find(o->uid); u != by_uid_.end() && u->second == at) by_uid_.erase(u);
  for (const auto& owner : o->owner_uids) {
    auto d = dependents_.find(owner);
    if (d == dependents_.end()) continue;
    d->second.erase(at);
    // Sets that run empty are removed, so dependents_ doesn't collect owners without dependents.
    if (d->second.empty()) dependents_.erase(d);
  }
  return o;
}

// Returns a copy, so the caller can erase or modify the dependents while looping, which changes
// the set itself.
std::vector<Store::Loc> Store::DependentsLocked(const std::string& owner_uid) const {
  auto d = dependents_.find(owner_uid);
  if (d == dependents_.end()) return {};
  return {d->second.begin(), d->second.end()};
}

// Applies a server-side edit as a new version with a MODIFIED event, without the version check and
// generation count of Replace. If the object is gone, `change` isn't called. The result goes back
// under `at`, so `change` must leave name and namespace alone.
void Store::ModifyLocked(Loc at, const std::function<void(Json&)>& change) {
  std::shared_ptr<const StoredObject> cur = AtLocked(at);
  if (!cur) return;
  Json obj = ParseJson(cur->body);
  change(obj);
  obj["metadata"]["resourceVersion"] = Json::Str(NextRv());
  Json norm = Normalize(obj);
  auto o = Index(registry_.At(at.type_key), norm);
  o->body = norm.Dump();
  PutLocked(at, o);
  Record("MODIFIED", at.type_key, std::move(o));
}

void Store::Load(Json obj) {
  if (!obj.IsObject()) throw BadRequest("manifest is not an object");
  std::string kind = obj.GetString("kind");
  std::string api_version = obj.GetString("apiVersion");
  // Accepts a plain "List" and typed ones such as "PodList". A typed name must also have "items",
  // so that a kind that merely ends in "List" still loads as an object.
  if (kind == "List" ||
      (kind.size() > 4 && kind.compare(kind.size() - 4, 4, "List") == 0 && obj.Find("items"))) {
    if (Json* items = obj.Find("items"); items && items->IsArray()) {
      // Each item takes the lock for itself, which is why this branch comes before the lock below.
      // If one item throws, those before it stay loaded.
      for (auto& it : items->items()) Load(std::move(it));
    }
    return;
  }
  std::unique_lock lock(mu_);
  const ResourceType* t = TypeOfKind(registry_, api_version, kind);
  // Types are looked up at load time, so a definition has to be loaded before the objects that use
  // it.
  if (!t) {
    throw BadRequest("no matches for kind \"" + kind + "\" in version \"" + api_version + "\"");
  }
  // A copy, because creating a definition changes the registry that `t` points into.
  ResourceType type = *t;
  CreateLocked(type, obj.GetString("metadata.namespace"), std::move(obj), Origin::kManifest);
}

// Logs under the current rv_, so it has to be called after NextRv and under the same lock as the
// write it reports.
void Store::Record(const char* type, const std::string& type_key,
                   std::shared_ptr<const StoredObject> o) {
  log_.Record(rv_, type, type_key, std::move(o));
}

// Sets the cursor's starting point and returns the first text to send, one JSON event per line. It
// has to run before PollWatch, which relies on the field selector check made here and on `since`.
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
    // Set under the lock that covered the snapshot, so no change falls between it and the first
    // poll.
    cur.since = rv_;
    return out;
  }
  uint64_t since = 0;
  try {
    since = std::stoull(resource_version);
  } catch (...) {
    throw BadRequest("invalid resource version: " + resource_version);
  }
  // The first event the client still needs is since + 1. If the oldest logged is 50, a watch from
  // 49 can go on, but one from 48 has missed 49 and gets the Expired event, which names 49. With
  // an empty log there is nothing to compare and the version is accepted.
  if (std::optional<uint64_t> oldest = log_.Oldest(); oldest && since + 1 < *oldest) {
    ApiError e = Expired("too old resource version: " + resource_version + " (" +
                         std::to_string(*oldest - 1) + ")");
    cur.since = rv_;
    // The error is an event in the stream, not a thrown one, and `done` marks the watch as
    // finished.
    cur.done = true;
    return "{\"type\":\"ERROR\",\"object\":" + StatusJson(e) + "}\n";
  }
  cur.since = since;
  return "";
}

// Returns the events logged after cur.since that pass the watch's type, namespace and selectors,
// or empty text if there are none. The shared lock keeps rv_ and the log still while it reads.
std::string Store::PollWatch(WatchCursor& cur) const {
  LabelSelector ls = LabelSelector::Parse(cur.label_selector);
  FieldSelector fs = FieldSelector::Parse(cur.field_selector);
  std::shared_lock lock(mu_);
  std::string out;
  if (cur.since >= rv_) return out;
  log_.ForEachAfter(cur.since, [&](const WatchLog::Entry& e) {
    if (e.type_key != cur.type.Key()) return;
    const StoredObject& o = *e.obj;
    if (cur.type.namespaced && !cur.ns.empty() && o.ns != cur.ns) return;
    if (!ls.Matches(o.labels) || !fs.Matches(o.fields)) return;
    out += std::string("{\"type\":\"") + e.type +
           "\",\"object\":" + Render(cur.type, cur.version, o) + "}\n";
  });
  // Moves to rv_ even if nothing matched, so events filtered out now aren't scanned again at the
  // next poll.
  cur.since = rv_;
  return out;
}

}  // namespace ksim
