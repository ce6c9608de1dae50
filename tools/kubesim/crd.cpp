/*
 * Reads a definition's JSON into the ResourceType it serves, and writes the status of a definition
 * that has been accepted. Both directions use one test for names already accepted, so a definition
 * that carries them is served under them and keeps them when its status is written. The first
 * function leaves its input as it is; the second edits the JSON in place, replacing the conditions
 * and the stored versions.
 */
#include "crd.h"

#include <algorithm>

#include "metadata.h"

namespace ksim {

namespace {

// A plural is what counts: an acceptedNames object without one is treated as absent, and the
// spec's names are used.
bool HasAcceptedNames(const Json& crd) {
  const Json* accepted = crd.At("status.acceptedNames");
  return accepted && accepted->IsObject() && !accepted->GetString("plural").empty();
}

}  // namespace

ResourceType CustomResourceType(const Json& crd) {
  ResourceType t;
  t.crd_name = crd.GetString("metadata.name");
  t.group = crd.GetString("spec.group");
  std::string names = HasAcceptedNames(crd) ? "status.acceptedNames" : "spec.names";
  t.plural = crd.GetString(names + ".plural");
  t.kind = crd.GetString(names + ".kind");
  if (t.group.empty() || t.plural.empty() || t.kind.empty()) {
    throw Invalid(
        {"apiextensions.k8s.io", "CustomResourceDefinition"}, crd.GetString("metadata.name"),
        {{"spec.names.plural", "FieldValueRequired", "Required value"}}, NameQuote::kPlain);
  }
  t.singular = crd.GetString(names + ".singular");
  if (t.singular.empty()) {
    t.singular = t.kind;
    std::transform(t.singular.begin(), t.singular.end(), t.singular.begin(),
                   [](unsigned char c) { return std::tolower(c); });
  }
  t.list_kind = crd.GetString(names + ".listKind");
  if (t.list_kind.empty()) t.list_kind = t.kind + "List";
  // Any scope but "Cluster", a missing one included, makes the type namespaced.
  t.namespaced = crd.GetString("spec.scope") != "Cluster";
  if (const Json* s = crd.At(names + ".shortNames"); s && s->IsArray()) {
    for (const auto& v : s->items()) t.short_names.push_back(v.str());
  }
  if (const Json* c = crd.At(names + ".categories"); c && c->IsArray()) {
    for (const auto& v : c->items()) t.categories.push_back(v.str());
  }
  t.custom = true;
  t.delete_returns_object = true;
  t.fields = {"metadata.name", "metadata.namespace"};
  t.field_style = FieldErrorStyle::kDefault;
  if (const Json* vs = crd.At("spec.versions"); vs && vs->IsArray()) {
    for (const auto& v : vs->items()) {
      const Json* served = v.Find("served");
      // Only an explicit false skips a version, and with it its selectable fields and
      // subresources; a missing `served` counts as true.
      if (served && served->IsBool() && !served->boolean()) continue;
      t.versions.push_back(v.GetString("name"));
      if (const Json* sf = v.Find("selectableFields"); sf && sf->IsArray()) {
        for (const auto& f : sf->items()) {
          std::string p = f.GetString("jsonPath");
          // ".spec.color" becomes "spec.color", the form of the built-in "metadata.name".
          if (!p.empty() && p[0] == '.') p.erase(0, 1);
          // The versions share one list, so a path that two of them declare goes in once. A new
          // path also switches the type to the custom error style.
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
  return t;
}

void SetAcceptedStatus(Json& crd) {
  // A fixture may give accepted names that differ from the spec's (names accepted before
  // a rename); those are the ones served.
  bool keep_accepted = HasAcceptedNames(crd);
  // Nothing is added to `crd` itself after this, so the reference stays good to the end.
  Json& st = crd["status"];
  const Json* names = crd.At("spec.names");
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
  // Replaced whole, so conditions from a fixture or an earlier call do not pile up.
  st["conditions"] = std::move(conds);
  Json stored = Json::Array();
  if (const Json* vs = crd.At("spec.versions"); vs && vs->IsArray()) {
    for (const auto& v : vs->items()) {
      const Json* s = v.Find("storage");
      if (s && s->IsBool() && s->boolean()) stored.Push(Json::Str(v.GetString("name")));
    }
  }
  st["storedVersions"] = std::move(stored);
}

}  // namespace ksim
