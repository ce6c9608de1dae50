// kube::Str, the text of typed Kubernetes objects that repeats across objects (namespaces,
// node names, images, label keys and values, owner references, condition types): an
// immutable text that its copies share, and that all objects of one decoded list share when
// it is the same text (a StringPool active on the decoding thread hands out one copy per
// text). A handle is one pointer, so a field holding "Running" in 10,000 pods costs 8 bytes
// each instead of a std::string's 32.
//
// Reads as a const std::string& and as a std::string_view. Copies may be used and dropped on
// any threads (the count is atomic); one handle is thread-compatible like a std::string.
#pragma once

#include <atomic>
#include <compare>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kube {

class Str {
 public:
  Str() = default;
  Str(std::string_view text);  // NOLINT(google-explicit-constructor): a text field
  Str(const std::string& text) : Str(std::string_view(text)) {}  // NOLINT
  Str(const char* text) : Str(std::string_view(text)) {}         // NOLINT
  Str(const Str& o) noexcept : rep_(o.rep_) { Ref(); }
  Str(Str&& o) noexcept : rep_(o.rep_) { o.rep_ = nullptr; }
  Str& operator=(const Str& o) noexcept {
    Str copy(o);
    Swap(copy);
    return *this;
  }
  Str& operator=(Str&& o) noexcept {
    Str moved(std::move(o));
    Swap(moved);
    return *this;
  }
  ~Str() { Unref(); }

  const std::string& str() const { return rep_ ? rep_->text : Empty(); }
  operator const std::string&() const { return str(); }  // NOLINT
  operator std::string_view() const { return str(); }    // NOLINT

  bool empty() const { return rep_ == nullptr || rep_->text.empty(); }
  size_t size() const { return str().size(); }
  const char* data() const { return str().data(); }
  const char* c_str() const { return str().c_str(); }
  std::string::const_iterator begin() const { return str().begin(); }
  std::string::const_iterator end() const { return str().end(); }
  char operator[](size_t i) const { return str()[i]; }
  void clear() { Str().Swap(*this); }
  void Swap(Str& o) noexcept { std::swap(rep_, o.rep_); }

  friend bool operator==(const Str& a, const Str& b) {
    return a.rep_ == b.rep_ || a.str() == b.str();
  }
  friend bool operator==(const Str& a, std::string_view b) { return a.str() == b; }
  friend bool operator==(const Str& a, const char* b) { return a.str() == b; }
  friend bool operator==(const Str& a, const std::string& b) { return a.str() == b; }
  friend std::strong_ordering operator<=>(const Str& a, const Str& b) {
    return a.str().compare(b.str()) <=> 0;
  }
  friend std::strong_ordering operator<=>(const Str& a, std::string_view b) {
    return std::string_view(a.str()).compare(b) <=> 0;
  }
  friend std::strong_ordering operator<=>(const Str& a, const char* b) {
    return a <=> std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const Str& a, const std::string& b) {
    return a <=> std::string_view(b);
  }
  friend std::string operator+(const Str& a, std::string_view b) {
    std::string out = a.str();
    out.append(b);
    return out;
  }
  friend std::string operator+(std::string_view a, const Str& b) {
    std::string out(a);
    out.append(b.str());
    return out;
  }
  friend std::string operator+(const char* a, const Str& b) { return std::string_view(a) + b; }
  friend std::string operator+(const Str& a, const char* b) { return a + std::string_view(b); }
  friend std::string operator+(const std::string& a, const Str& b) { return a + b.str(); }
  friend std::string operator+(const Str& a, const std::string& b) { return a.str() + b; }
  friend std::string operator+(const Str& a, const Str& b) { return a.str() + b.str(); }

 private:
  friend class StringPool;
  struct Rep {
    explicit Rep(std::string_view t) : text(t) {}
    std::atomic<uint32_t> refs{1};
    std::string text;
  };
  explicit Str(Rep* rep) : rep_(rep) {}  // takes over one reference
  static const std::string& Empty();
  void Ref() const {
    if (rep_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void Unref() {
    if (rep_ && rep_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep_;
  }

  Rep* rep_ = nullptr;
};

// One copy of each text for the Strs made on this thread while a StringPool::Scope is open
// (the decoding of one list). The pool's own references go when it does; the texts live on
// in the objects that hold them. Used by one thread.
class StringPool {
 public:
  StringPool() = default;
  ~StringPool();
  StringPool(const StringPool&) = delete;
  StringPool& operator=(const StringPool&) = delete;

  Str Get(std::string_view text);

  // Makes `pool` the one Str(std::string_view) uses on this thread until the scope ends.
  class Scope {
   public:
    explicit Scope(StringPool& pool);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    StringPool* previous_;
  };

 private:
  // Open addressing over a power-of-two table, half full at most: decoding asks once per
  // text field, so this lookup is on the hot path of every list.
  struct Slot {
    uint64_t hash = 0;
    Str::Rep* rep = nullptr;
  };
  static uint64_t Hash(std::string_view text);
  void Grow();

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace kube

template <>
struct std::hash<kube::Str> {
  size_t operator()(const kube::Str& s) const { return std::hash<std::string_view>()(s); }
};
