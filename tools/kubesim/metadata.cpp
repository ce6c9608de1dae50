#include "metadata.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <random>

namespace ksim {

namespace {

// The seed alters the starting value, so one string gives two different hashes for the two halves
// of a uid.
uint64_t Fnv(const std::string& s, uint64_t seed) {
  uint64_t h = 1469598103934665603ULL ^ seed;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Lays the bits out as a version 4 UUID, overwriting the version and variant bits. With a =
// 0x0123456789abcdef and b = 0xfedcba9876543210 the result is
// 01234567-89ab-4def-bedc-ba9876543210.
std::string UidFromBits(uint64_t a, uint64_t b) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return buf;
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
  // The generator is shared by all callers, and drawing from it changes its state.
  std::lock_guard lock(mu);
  return UidFromBits(rng(), rng());
}

std::string StableUid(const std::string& kind, const std::string& ns, const std::string& name) {
  std::string k = kind + "/" + ns + "/" + name;
  return UidFromBits(Fnv(k, 1), Fnv(k, 2));
}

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
    // Fields outside the fixed list follow it in their input order; those already copied are
    // skipped.
    for (const auto& [k, v] : m->members()) {
      if (!meta.Find(k) && !v.IsNull()) meta[k] = v;
    }
  }
  // Inserted before the other members because new keys go to the end. It is present, if empty,
  // even when the input has no metadata.
  out["metadata"] = std::move(meta);
  for (const auto& [k, v] : in.members()) {
    if (k == "kind" || k == "apiVersion" || k == "metadata") continue;
    out[k] = v;
  }
  return out;
}

// Expects the metadata object itself, not the whole resource.
bool HasFinalizer(const Json& meta, const std::string& finalizer) {
  const Json* fs = meta.Find("finalizers");
  if (!fs || !fs->IsArray()) return false;
  return std::any_of(fs->items().begin(), fs->items().end(),
                     [&](const Json& v) { return v.IsString() && v.str() == finalizer; });
}

}  // namespace ksim
