/*
 * Prepares a new object for storing and checks its name. NameOnCreate settles the name first,
 * since ApplyCreateDefaults needs it to derive a uid for objects from a manifest; the defaults
 * then fill gaps and keep the values that are already there. NameErrors collects messages instead
 * of throwing, and NameOnCreate turns them into one 422. MergeStringData is the last step for a
 * secret and also works alone on an existing one.
 */
#include "create_rules.h"

#include <algorithm>

#include "base64.h"
#include "metadata.h"

namespace ksim {

namespace {

bool IsLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Length is left to the caller. "web-1" passes, "-web" and "web-" fail on their ends, and "1web"
// fails only with `letter_first`.
bool IsLabel(const std::string& s, bool letter_first) {
  if (s.empty() || !IsLowerAlnum(s.front()) || !IsLowerAlnum(s.back())) return false;
  if (letter_first && !(s.front() >= 'a' && s.front() <= 'z')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsLowerAlnum(c) || c == '-'; });
}

bool IsSubdomain(const std::string& s) {
  if (s.empty()) return false;
  size_t start = 0;
  // Checks one piece between dots per round. "a..b" and "a." fail because IsLabel refuses the
  // empty piece.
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

// 422 for an invalid metadata.name, one cause per message, worded as the server words it.
ApiError InvalidName(const ResourceType& t, const std::string& name,
                     const std::vector<std::string>& msgs) {
  std::vector<FieldError> errors;
  for (const auto& m : msgs) {
    errors.push_back(
        {"metadata.name", "FieldValueInvalid", "Invalid value: " + GoQuote(name) + ": " + m});
  }
  return Invalid(t.Kind(), name, errors);
}

}  // namespace

// Length and form are tested apart, so a name of 70 characters with an upper-case letter gets two
// messages under kLabel. An empty name passes kPathSegment; NameOnCreate has ruled it out before
// it asks.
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

std::string NameOnCreate(const ResourceType& t, Json& meta, Origin origin) {
  std::string name = meta.GetString("name");
  if (name.empty()) {
    std::string gen = meta.GetString("generateName");
    if (gen.empty()) {
      throw Invalid(t.Kind(), "",
                    {{"metadata.name", "FieldValueRequired",
                      "Required value: name or generateName is required"}},
                    NameQuote::kPlain);
    }
    // 27 characters, the divisor used below; the two must change together.
    static const char* kAlnum = "bcdfghjklmnpqrstvwxz2456789";
    std::string uid = NewUid();
    name = gen;
    // Takes the uid's characters 0, 3, 6, 9 and 12, so the uid must have at least 13. An 'a' is
    // 97, and 97 % 27 = 16 picks 'v'.
    for (int i = 0; i < 5; ++i) name.push_back(kAlnum[static_cast<unsigned char>(uid[i * 3]) % 27]);
    meta["name"] = Json::Str(name);
  }
  // A generated name is checked as well, so a bad generateName prefix is refused here.
  if (origin == Origin::kApi) {
    if (auto msgs = NameErrors(t.name_rule, name); !msgs.empty()) throw InvalidName(t, name, msgs);
  }
  return name;
}

void ApplyCreateDefaults(const ResourceType& t, Json& obj, const std::string& ns,
                         const std::string& name, Origin origin) {
  {
    // `meta` is not used past this block: adding members to `obj` may move it.
    Json& meta = obj["metadata"];
    if (meta.GetString("uid").empty()) {
      meta["uid"] = Json::Str(origin == Origin::kApi ? NewUid() : StableUid(t.kind, ns, name));
    }
    if (meta.GetString("creationTimestamp").empty()) {
      meta["creationTimestamp"] = Json::Str(NowRfc3339());
    }
    // Pods are left without a generation, and so is an object with no spec.
    if (obj.Find("spec") && t.plural != "pods" && !meta.Find("generation")) {
      meta["generation"] = Json::Int(1);
    }
    // Looked up with Find first, as indexing would add an empty ownerReferences to an object that
    // has none.
    if (const Json* refs = meta.Find("ownerReferences"); refs && refs->IsArray()) {
      Json& r = meta["ownerReferences"];
      for (auto& ref : r.items()) {
        if (ref.GetString("uid").empty()) {
          ref["uid"] = Json::Str(StableUid(ref.GetString("kind"), ns, ref.GetString("name")));
        }
      }
    }
  }
  if (t.Key() == "/events" && origin == Origin::kManifest) {
    // Fixture events name their object; give them its derived uid so that describe finds them.
    Json& io = obj["involvedObject"];
    // The inputs match those used for the object's own uid above, so the two come out equal.
    if (io.IsObject() && io.GetString("uid").empty()) {
      io["uid"] = Json::Str(
          StableUid(io.GetString("kind"), io.GetString("namespace"), io.GetString("name")));
    }
  }
  if (t.Key() == "/namespaces") {
    // Only a namespace without a spec gets the finalizer; a given spec is stored as written.
    if (!obj.Find("spec")) obj["spec"]["finalizers"].Push(Json::Str("kubernetes"));
    if (obj.GetString("status.phase").empty()) obj["status"]["phase"] = Json::Str("Active");
  }
  if (t.Key() == "/secrets") MergeStringData(obj);
}

void MergeStringData(Json& secret) {
  const Json* sd = secret.Find("stringData");
  if (!sd || !sd->IsObject()) return;
  // Copied first: adding "data" may move the secret's members, stringData among them.
  const Json::Members string_data = sd->members();
  Json& data = secret["data"];
  // On a key found in both, stringData wins: "abc" replaces the old value as "YWJj".
  for (const auto& [k, v] : string_data) data[k] = Json::Str(Base64Encode(v.str()));
  // Removed so that the plain text is not stored beside the encoded copy.
  secret.Erase("stringData");
}

}  // namespace ksim
