#include "kube/types/decode.h"

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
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

// Cuts a list answer into its items while it arrives, so that each item is parsed on its
// own as soon as it is complete: simdjson indexes a whole document before reading it
// (about four bytes per structural character), which for a 10,000-pod list would cost most
// of the JSON's size again, and the text of a list need never be held whole. Everything
// but the items ("kind", "metadata" with its resourceVersion and continue, unknown members)
// is copied into a small document of its own, the list's head, with an empty "items".
// Just enough JSON scanning for that; each piece it cuts is then checked by simdjson. The
// scan resumes where it stopped when more text comes, so no byte is scanned twice.
// The text given to Scan must be followed by at least kDecodePadding readable bytes.
class ListCutter {
 public:
  // Scans p[0, n) from where the last call stopped. Complete items go to `item`
  // (pointer, size; padded). Returns false on malformed text, with the reason in error().
  template <class ItemFn>
  bool Scan(const char* p, size_t n, ItemFn&& item);
  // The end of the text: true when the list was complete.
  bool Done() const { return phase_ == Phase::kTrailer; }
  // The offset before which the text is no longer needed; Forget(k) with k at most that
  // drops the first k bytes (the caller moved the rest to the front).
  size_t Needed() const { return in_token_ ? token_ : pos_; }
  void Forget(size_t k) {
    pos_ -= k;
    token_ -= k;
    consumed_ += k;
  }
  std::string& head() { return head_; }
  // Called when an "items" member starts (a repeated one replaces the earlier items).
  bool items_restarted() { return std::exchange(items_restarted_, false); }
  const std::string& error() const { return error_; }

 private:
  enum class Phase {
    kOpen,
    kMember,
    kKey,
    kColon,
    kValue,
    kItemsFirst,
    kItemStart,
    kItem,
    kAfterItem,
    kAfterMember,
    kTrailer
  };
  enum class Kind { kString, kComposite, kScalar };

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
  static bool Space(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

  bool Fail(const char* what) {
    error_ = std::string(what) + " at offset " + std::to_string(consumed_ + pos_);
    return false;
  }
  // Skips white space; false when the text ran out.
  bool Ws(const char* p, size_t n) {
    while (pos_ < n && Space(p[pos_])) ++pos_;
    return pos_ < n;
  }
  // Inside a string: moves past its closing quote, eight bytes at a time (the text is
  // padded, so a word that crosses its end is readable). False when the text ran out.
  bool StringRest(const char* p, size_t n) {
    if (escaped_) {
      if (pos_ >= n) return false;
      ++pos_;
      escaped_ = false;
    }
    while (pos_ < n) {
      uint64_t w;
      std::memcpy(&w, p + pos_, sizeof w);
      const uint64_t hits = HasByte(w, '"') | HasByte(w, '\\');
      if (hits == 0) {
        pos_ += sizeof w;
        continue;
      }
      pos_ += static_cast<size_t>(__builtin_ctzll(hits)) / 8;
      if (pos_ >= n) break;
      if (p[pos_] == '"') {
        ++pos_;
        in_string_ = false;
        return true;
      }
      if (pos_ + 1 >= n) {  // the escaped byte comes with the next piece
        ++pos_;
        escaped_ = true;
        return false;
      }
      pos_ += 2;
    }
    pos_ = n;
    return false;
  }
  // Starts a value at pos_ (not white space).
  void BeginValue(const char* p) {
    in_token_ = true;
    token_ = pos_;
    const char c = p[pos_];
    depth_ = 0;
    in_string_ = false;
    escaped_ = false;
    if (c == '"') {
      kind_ = Kind::kString;
      in_string_ = true;
      ++pos_;
    } else if (c == '{' || c == '[') {
      kind_ = Kind::kComposite;
    } else {
      kind_ = Kind::kScalar;
    }
  }
  // Continues the value begun by BeginValue; true when it is complete (pos_ past it).
  bool ValueRest(const char* p, size_t n) {
    switch (kind_) {
      case Kind::kString:
        return StringRest(p, n);
      case Kind::kScalar:
        while (pos_ < n && p[pos_] != ',' && p[pos_] != '}' && p[pos_] != ']' && !Space(p[pos_])) {
          ++pos_;
        }
        return pos_ < n;
      case Kind::kComposite:
        while (true) {
          if (in_string_ && !StringRest(p, n)) return false;
          while (pos_ < n && !kStructural[static_cast<unsigned char>(p[pos_])]) ++pos_;
          if (pos_ >= n) return false;
          const char c = p[pos_++];
          if (c == '"') {
            in_string_ = true;
          } else if (c == '{' || c == '[') {
            ++depth_;
          } else if (--depth_ == 0) {
            return true;
          }
        }
    }
    return false;
  }

  Phase phase_ = Phase::kOpen;
  size_t pos_ = 0;       // next byte to read
  size_t token_ = 0;     // start of the key, value or item being read
  size_t consumed_ = 0;  // bytes forgotten before the text now scanned, for messages
  bool in_token_ = false;
  Kind kind_ = Kind::kScalar;
  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool items_key_ = false;
  bool items_restarted_ = false;
  int members_ = 0;
  std::string head_;
  std::string error_;
};

template <class ItemFn>
bool ListCutter::Scan(const char* p, size_t n, ItemFn&& item) {
  while (true) {
    switch (phase_) {
      case Phase::kOpen:
        if (!Ws(p, n)) return true;
        if (p[pos_] != '{') return Fail("a list must be a JSON object");
        ++pos_;
        head_ += '{';
        phase_ = Phase::kMember;
        break;
      case Phase::kMember:  // after '{' (a key or '}') or after ',' (a key)
        if (!Ws(p, n)) return true;
        if (p[pos_] == '}' && members_ == 0) {
          ++pos_;
          head_ += '}';
          phase_ = Phase::kTrailer;
          break;
        }
        if (p[pos_] != '"') return Fail("invalid character looking for an object key");
        BeginValue(p);
        phase_ = Phase::kKey;
        break;
      case Phase::kKey: {
        if (!StringRest(p, n)) return true;
        in_token_ = false;
        const std::string_view key(p + token_ + 1, pos_ - token_ - 2);
        items_key_ = key == "items";
        if (members_++ > 0) head_ += ',';
        head_.append(p + token_, pos_ - token_);
        phase_ = Phase::kColon;
        break;
      }
      case Phase::kColon:
        if (!Ws(p, n)) return true;
        if (p[pos_] != ':') return Fail("invalid character after an object key");
        ++pos_;
        head_ += ':';
        phase_ = Phase::kValue;
        in_token_ = false;
        break;
      case Phase::kValue:
        if (!in_token_) {
          if (!Ws(p, n)) return true;
          if (items_key_) items_restarted_ = true;  // the last "items" wins
          if (items_key_ && p[pos_] == '[') {
            ++pos_;
            head_ += "[]";
            phase_ = Phase::kItemsFirst;
            break;
          }
          BeginValue(p);
        }
        if (!ValueRest(p, n)) return true;
        in_token_ = false;
        head_.append(p + token_, pos_ - token_);
        phase_ = Phase::kAfterMember;
        break;
      case Phase::kItemsFirst:
        if (!Ws(p, n)) return true;
        if (p[pos_] == ']') {
          ++pos_;
          phase_ = Phase::kAfterMember;
          break;
        }
        phase_ = Phase::kItemStart;
        break;
      case Phase::kItemStart:
        if (!Ws(p, n)) return true;
        BeginValue(p);
        phase_ = Phase::kItem;
        break;
      case Phase::kItem:
        if (!ValueRest(p, n)) return true;
        in_token_ = false;
        item(p + token_, pos_ - token_);
        phase_ = Phase::kAfterItem;
        break;
      case Phase::kAfterItem:
        if (!Ws(p, n)) return true;
        if (p[pos_] == ',') {
          ++pos_;
          phase_ = Phase::kItemStart;
        } else if (p[pos_] == ']') {
          ++pos_;
          phase_ = Phase::kAfterMember;
        } else {
          return Fail("invalid character after an array element");
        }
        break;
      case Phase::kAfterMember:
        if (!Ws(p, n)) return true;
        if (p[pos_] == ',') {
          ++pos_;
          phase_ = Phase::kMember;
        } else if (p[pos_] == '}') {
          ++pos_;
          head_ += '}';
          phase_ = Phase::kTrailer;
        } else {
          return Fail("invalid character after an object member");
        }
        break;
      case Phase::kTrailer:
        if (Ws(p, n)) return Fail("invalid character after top-level value");
        return true;
    }
  }
}

// Lists of at least this size are decoded item by item.
constexpr size_t kSplitListBytes = 64 * 1024;

// The items of a list while it is decoded: in blocks of about a megabyte mapped from the
// system, which never move and go back to the system as soon as their items have moved into
// the list's vector (sized exactly, once the count is known). A vector grown item by item
// would, at its last doubling, hold the old and the new array at once: nearly twice the
// items' own size at the peak of a large list. Used by one thread.
template <class T>
class ItemBlocks {
 public:
  ItemBlocks() = default;
  ~ItemBlocks() { clear(); }
  ItemBlocks(const ItemBlocks&) = delete;
  ItemBlocks& operator=(const ItemBlocks&) = delete;

  // A new default-constructed item at the end.
  T& emplace_back() {
    if (blocks_.empty() || used_ == kPerBlock) {
      blocks_.reserve(blocks_.size() + 1);
      void* mem =
          ::mmap(nullptr, kBlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (mem == MAP_FAILED) throw std::bad_alloc();
      blocks_.push_back(static_cast<T*>(mem));
      used_ = 0;
    }
    T* item = new (blocks_.back() + used_) T();
    ++used_;
    return *item;
  }

  size_t size() const { return blocks_.empty() ? 0 : (blocks_.size() - 1) * kPerBlock + used_; }

  // Moves every item to the end of `out`, giving each block back as soon as it is empty.
  void MoveTo(std::vector<T>& out) {
    out.reserve(out.size() + size());
    for (size_t b = 0; b < blocks_.size(); ++b) {
      T* block = blocks_[b];
      std::move(block, block + CountIn(b), std::back_inserter(out));
      Release(b);
    }
    blocks_.clear();
    used_ = 0;
  }

  void clear() {
    for (size_t b = 0; b < blocks_.size(); ++b) Release(b);
    blocks_.clear();
    used_ = 0;
  }

 private:
  static constexpr size_t kBlockBytes = 1 << 20;
  static constexpr size_t kPerBlock = kBlockBytes / sizeof(T);
  static_assert(kPerBlock > 0 && alignof(T) <= 4096);
  // MoveTo gives blocks back as it goes: a move that threw would leave one given back twice.
  static_assert(std::is_nothrow_move_constructible_v<T>);

  size_t CountIn(size_t b) const { return b + 1 == blocks_.size() ? used_ : kPerBlock; }
  void Release(size_t b) {
    std::destroy_n(blocks_[b], CountIn(b));
    ::munmap(blocks_[b], kBlockBytes);
  }

  std::vector<T*> blocks_;
  size_t used_ = 0;  // items in the last block
};

// A list decoded item by item: the cutter and the items so far.
template <class T>
class CutList {
 public:
  explicit CutList(std::string_view what) : what_(what) {}

  // Scans p[0, n) (padded to `capacity`) from where the last call stopped, decoding the
  // items that are complete. Throws for an item that does not decode; false when the
  // cutter finds the text malformed.
  bool Scan(const char* p, size_t n, size_t capacity) {
    return cutter_.Scan(p, n, [&](const char* item, size_t size) {
      if (cutter_.items_restarted()) items_.clear();
      DecodeDocumentInto(what_, item, size, capacity - static_cast<size_t>(item - p),
                         items_.emplace_back());
    });
  }
  ListCutter& cutter() { return cutter_; }
  const std::string& what() const { return what_; }

  // After the whole text: the list (the cutter must be Done).
  void Finish(List<T>& out) {
    if (cutter_.items_restarted()) items_.clear();
    std::string& head = cutter_.head();
    head.reserve(head.size() + kDecodePadding);
    DecodeDocumentInto(what_, head.data(), head.size(), head.capacity(), out);
    out.items.clear();
    items_.MoveTo(out.items);
  }

 private:
  std::string what_;
  ListCutter cutter_;
  ItemBlocks<T> items_;
};

// Decodes the list in p[0, n) (padded to `capacity`) item by item; false when the cutter
// finds it malformed (the caller then reports).
template <class T>
bool DecodeCut(std::string_view what, const char* p, size_t n, size_t capacity, List<T>& out) {
  CutList<T> list(what);
  if (!list.Scan(p, n, capacity) || !list.cutter().Done()) return false;
  list.Finish(out);
  return true;
}

template <class T>
void DecodeListInto(std::string_view what, const char* data, size_t size, size_t capacity,
                    List<T>& out) {
  // A list the cutter refuses is parsed whole, for the parser's own account of the fault.
  if (size < kSplitListBytes || !DecodeCut(what, data, size, capacity, out)) {
    DecodeDocumentInto(what, data, size, capacity, out);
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
    StringPool pool;
    StringPool::Scope scope(pool);
    return DecodeDocument<T>(what, data, size, capacity);
  }
};

template <class T>
struct Decoder<List<T>> {
  static List<T> Run(std::string_view what, const char* data, size_t size, size_t capacity) {
    StringPool pool;
    StringPool::Scope scope(pool);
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

template <class T>
struct ListDecoder<T>::State {
  explicit State(std::string_view what) : list(what) {}
  std::string text;  // what is not yet scanned, or the whole text while it is short
  CutList<T> list;
  StringPool strings;    // one copy of each repeated text for the whole list
  bool cutting = false;  // the text passed kSplitListBytes: items are decoded as they come

  void Cut() {
    if (!list.Scan(text.data(), text.size(), text.capacity())) {
      throw std::runtime_error("decode " + list.what() + ": " + list.cutter().error());
    }
    if (const size_t done = list.cutter().Needed(); done > 0) {
      text.erase(0, done);
      list.cutter().Forget(done);
    }
  }
};

template <class T>
ListDecoder<T>::ListDecoder(std::string_view what) : state_(std::make_unique<State>(what)) {}

template <class T>
ListDecoder<T>::~ListDecoder() = default;

template <class T>
void ListDecoder<T>::Write(std::string_view piece) {
  State& s = *state_;
  std::string& text = s.text;
  if (const size_t need = text.size() + piece.size() + kDecodePadding; text.capacity() < need) {
    text.reserve(std::max(need, 2 * text.capacity()));
  }
  text.append(piece);
  if (!s.cutting) {
    if (text.size() < kSplitListBytes) return;
    s.cutting = true;
  }
  StringPool::Scope scope(s.strings);
  s.Cut();
}

template <class T>
List<T> ListDecoder<T>::Finish() {
  State& s = *state_;
  StringPool::Scope scope(s.strings);
  List<T> out;
  if (!s.cutting) {
    s.text.reserve(s.text.size() + kDecodePadding);
    DecodeDocumentInto(s.list.what(), s.text.data(), s.text.size(), s.text.capacity(), out);
    return out;
  }
  if (!s.list.cutter().Done()) {
    throw std::runtime_error("decode " + s.list.what() + ": unexpected end of JSON input");
  }
  s.list.Finish(out);
  return out;
}

#define KUBE_DEFINE_LIST_DECODER(Kind) template class ListDecoder<Kind>;
KUBE_DEFINE_LIST_DECODER(Pod)
KUBE_DEFINE_LIST_DECODER(Node)
KUBE_DEFINE_LIST_DECODER(Namespace)
KUBE_DEFINE_LIST_DECODER(Event)
KUBE_DEFINE_LIST_DECODER(Service)
KUBE_DEFINE_LIST_DECODER(Endpoints)
KUBE_DEFINE_LIST_DECODER(ConfigMap)
KUBE_DEFINE_LIST_DECODER(Secret)
KUBE_DEFINE_LIST_DECODER(PersistentVolume)
KUBE_DEFINE_LIST_DECODER(PersistentVolumeClaim)
KUBE_DEFINE_LIST_DECODER(ResourceQuota)
KUBE_DEFINE_LIST_DECODER(LimitRange)
KUBE_DEFINE_LIST_DECODER(Deployment)
KUBE_DEFINE_LIST_DECODER(ReplicaSet)
KUBE_DEFINE_LIST_DECODER(DaemonSet)
KUBE_DEFINE_LIST_DECODER(StatefulSet)
KUBE_DEFINE_LIST_DECODER(Job)
KUBE_DEFINE_LIST_DECODER(CronJob)
KUBE_DEFINE_LIST_DECODER(CustomResourceDefinition)
#undef KUBE_DEFINE_LIST_DECODER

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
