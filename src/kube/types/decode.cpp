#include "kube/types/decode.h"

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

#include "json/record_decode.h"
#include "kube/types/apps_fields.h"
#include "kube/types/core_fields.h"
#include "kube/types/meta_fields.h"

namespace kube {
namespace {

static_assert(kDecodePadding >= json::kDecodePadding);

template <class T>
void DecodeDocumentInto(std::string_view what, const char* data, size_t size, size_t capacity,
                        T& out) {
  try {
    json::DecodeDocument(data, size, capacity, out);
  } catch (const std::exception& e) {
    throw std::runtime_error("decode " + std::string(what) + ": " + e.what());
  }
}

// Just enough JSON scanning to cut a list answer into its items (the text must be followed
// by at least kDecodePadding readable bytes), so that each item is
// parsed on its own: simdjson indexes a whole document before reading it (about four bytes
// per structural character), which for a 10,000-pod list would cost most of the JSON's size
// again. Malformed text makes the scan fail and the caller parse the whole document, which
// then reports the error.
class Scanner {
  static constexpr auto kStructural = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'"', '{', '}', '[', ']'}) t[c] = true;
    return t;
  }();

  // High bit set in each byte of `w` equal to `b` (the lowest one is exact).
  static uint64_t HasByte(uint64_t w, unsigned char b) {
    const uint64_t y = w ^ (0x0101010101010101ULL * b);
    return (y - 0x0101010101010101ULL) & ~y & 0x8080808080808080ULL;
  }

 public:
  Scanner(const char* p, size_t n, size_t i) : p_(p), n_(n), i_(i) {}
  size_t pos() const { return i_; }
  bool At(char c) const { return i_ < n_ && p_[i_] == c; }
  void Skip() { ++i_; }
  void Ws() {
    while (i_ < n_ && (p_[i_] == ' ' || p_[i_] == '\n' || p_[i_] == '\r' || p_[i_] == '\t')) ++i_;
  }
  // At '"': moves past the closing quote. Eight bytes at a time: the text is padded, so
  // reading a word that crosses its end is safe.
  bool String() {
    ++i_;
    while (i_ < n_) {
      uint64_t w;
      std::memcpy(&w, p_ + i_, sizeof w);
      const uint64_t hits = HasByte(w, '"') | HasByte(w, '\\');
      if (hits == 0) {
        i_ += sizeof w;
        continue;
      }
      i_ += static_cast<size_t>(__builtin_ctzll(hits)) / 8;
      if (i_ >= n_) return false;
      if (p_[i_] == '"') {
        ++i_;
        return true;
      }
      i_ += 2;  // an escape
    }
    return false;
  }
  // At '{' or '[': moves past the matching close.
  bool Composite() {
    int depth = 0;
    while (i_ < n_) {
      const char c = p_[i_];
      if (!kStructural[static_cast<unsigned char>(c)]) {
        ++i_;
        continue;
      }
      if (c == '"') {
        if (!String()) return false;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (--depth == 0) {
        ++i_;
        return true;
      }
      ++i_;
    }
    return false;
  }
  bool Value() {
    Ws();
    if (i_ >= n_) return false;
    if (p_[i_] == '"') return String();
    if (p_[i_] == '{' || p_[i_] == '[') return Composite();
    size_t start = i_;
    while (i_ < n_ && p_[i_] != ',' && p_[i_] != '}' && p_[i_] != ']' && p_[i_] != ' ' &&
           p_[i_] != '\n' && p_[i_] != '\r' && p_[i_] != '\t') {
      ++i_;
    }
    return i_ > start;
  }

 private:
  const char* p_;
  size_t n_;
  size_t i_;
};

// The span [begin, end) of the top-level "items" array and of each of its items.
bool SplitList(const char* p, size_t n, size_t& begin, size_t& end,
               std::vector<std::pair<size_t, size_t>>& spans) {
  Scanner s(p, n, 0);
  s.Ws();
  if (!s.At('{')) return false;
  s.Skip();
  bool found = false;
  s.Ws();
  if (s.At('}')) return false;
  while (true) {
    s.Ws();
    if (!s.At('"')) return false;
    size_t key_start = s.pos() + 1;
    if (!s.String()) return false;
    std::string_view key(p + key_start, s.pos() - 1 - key_start);
    s.Ws();
    if (!s.At(':')) return false;
    s.Skip();
    s.Ws();
    if (key == "items" && s.At('[')) {
      if (found) return false;  // a repeated key: leave it to the full parser
      found = true;
      begin = s.pos();
      s.Skip();
      s.Ws();
      if (!s.At(']')) {
        while (true) {
          s.Ws();
          if (!s.At('{')) return false;
          size_t item_start = s.pos();
          if (!s.Composite()) return false;
          spans.emplace_back(item_start, s.pos());
          s.Ws();
          if (s.At(',')) {
            s.Skip();
            continue;
          }
          if (s.At(']')) break;
          return false;
        }
      }
      s.Skip();
      end = s.pos();
    } else if (!s.Value()) {
      return false;
    }
    s.Ws();
    if (s.At(',')) {
      s.Skip();
      continue;
    }
    if (s.At('}')) return found;
    return false;
  }
}

// Lists of at least this size are decoded item by item.
constexpr size_t kSplitListBytes = 64 * 1024;

template <class T>
void DecodeListInto(std::string_view what, const char* data, size_t size, size_t capacity,
                    List<T>& out) {
  size_t begin = 0, end = 0;
  std::vector<std::pair<size_t, size_t>> spans;
  if (size < kSplitListBytes || !SplitList(data, size, begin, end, spans)) {
    DecodeDocumentInto(what, data, size, capacity, out);
    return;
  }
  // The list without its items: kind, apiVersion, metadata (and a check of the rest).
  std::string head;
  head.reserve(begin + 2 + (size - end) + kDecodePadding);
  head.append(data, begin).append("[]").append(data + end, size - end);
  DecodeDocumentInto(what, head.data(), head.size(), head.capacity(), out);
  out.items.clear();
  out.items.reserve(spans.size());
  for (const auto& [item_begin, item_end] : spans) {
    out.items.emplace_back();
    DecodeDocumentInto(what, data + item_begin, item_end - item_begin, capacity - item_begin,
                       out.items.back());
  }
}

template <class T>
T DecodeDocument(std::string_view what, const char* data, size_t size, size_t capacity) {
  T out;
  DecodeDocumentInto(what, data, size, capacity, out);
  return out;
}

template <class T>
struct Decoder {
  static T Run(std::string_view what, const char* data, size_t size, size_t capacity) {
    return DecodeDocument<T>(what, data, size, capacity);
  }
};

template <class T>
struct Decoder<List<T>> {
  static List<T> Run(std::string_view what, const char* data, size_t size, size_t capacity) {
    List<T> out;
    DecodeListInto(what, data, size, capacity, out);
    return out;
  }
};

template <class T>
T DecodeCopy(std::string_view what, std::string_view json) {
  simdjson::padded_string padded(json);
  return Decoder<T>::Run(what, padded.data(), padded.size(), padded.size() + kDecodePadding);
}

template <class T>
T DecodeInPlace(std::string_view what, std::string& json) {
  json.reserve(json.size() + kDecodePadding);
  return Decoder<T>::Run(what, json.data(), json.size(), json.capacity());
}

}  // namespace

#define KUBE_DEFINE_DECODERS(Kind)                                                   \
  Kind Decode##Kind(std::string_view json) { return DecodeCopy<Kind>(#Kind, json); } \
  Kind Decode##Kind(std::string& json) { return DecodeInPlace<Kind>(#Kind, json); }  \
  Kind##List Decode##Kind##List(std::string_view json) {                             \
    return DecodeCopy<Kind##List>(#Kind "List", json);                               \
  }                                                                                  \
  Kind##List Decode##Kind##List(std::string& json) {                                 \
    return DecodeInPlace<Kind##List>(#Kind "List", json);                            \
  }

KUBE_DEFINE_DECODERS(Pod)
KUBE_DEFINE_DECODERS(Node)
KUBE_DEFINE_DECODERS(Namespace)
KUBE_DEFINE_DECODERS(Event)
KUBE_DEFINE_DECODERS(Service)
KUBE_DEFINE_DECODERS(Endpoints)
KUBE_DEFINE_DECODERS(ConfigMap)
KUBE_DEFINE_DECODERS(Secret)
KUBE_DEFINE_DECODERS(PersistentVolume)
KUBE_DEFINE_DECODERS(PersistentVolumeClaim)
KUBE_DEFINE_DECODERS(ResourceQuota)
KUBE_DEFINE_DECODERS(LimitRange)
KUBE_DEFINE_DECODERS(Deployment)
KUBE_DEFINE_DECODERS(ReplicaSet)
KUBE_DEFINE_DECODERS(DaemonSet)
KUBE_DEFINE_DECODERS(StatefulSet)
KUBE_DEFINE_DECODERS(Job)
KUBE_DEFINE_DECODERS(CronJob)
KUBE_DEFINE_DECODERS(CustomResourceDefinition)

#undef KUBE_DEFINE_DECODERS

namespace {

// Any object, read for its metadata alone.
struct MetadataOnly {
  ObjectMeta metadata;
};

constexpr auto JsonFields(json::Tag<MetadataOnly>) {
  return json::Fields{
      json::Field("metadata", &MetadataOnly::metadata),
  };
}

}  // namespace

ObjectMeta DecodeObjectMeta(std::string_view object_json) {
  return DecodeCopy<MetadataOnly>("object", object_json).metadata;
}

}  // namespace kube
