// A small map with text keys kept sorted (Go's map ordering on output) in one vector: the
// label, annotation, data and resource maps of Kubernetes objects are small, and a vector
// costs one allocation where std::map costs one per entry. Thread-compatible value type.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "kube/types/str.h"

namespace kube {

template <class V, class K = std::string>
class SortedMap {
 public:
  using key_type = K;
  using value_type = std::pair<K, V>;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  SortedMap() = default;
  SortedMap(std::initializer_list<value_type> init) : items_(init) { Normalize(); }

  const V* Find(std::string_view key) const {
    auto it = LowerBound(key);
    return it != items_.end() && it->first == key ? &it->second : nullptr;
  }
  V* Find(std::string_view key) {
    return const_cast<V*>(static_cast<const SortedMap*>(this)->Find(key));
  }
  bool Has(std::string_view key) const { return Find(key) != nullptr; }
  // The value, or a default-constructed one when absent.
  V Get(std::string_view key) const {
    const V* v = Find(key);
    return v ? *v : V();
  }
  V& Set(std::string_view key, V value) {
    auto it = LowerBound(key);
    if (it != items_.end() && it->first == key) {
      it->second = std::move(value);
      return it->second;
    }
    return items_.emplace(it, K(key), std::move(value))->second;
  }
  bool Erase(std::string_view key) {
    auto it = LowerBound(key);
    if (it == items_.end() || it->first != key) return false;
    items_.erase(it);
    return true;
  }

  // For decoders: append in any order, then Normalize() once (sorts; a repeated key keeps
  // its last value, as JSON decoding does).
  void Append(K key, V value) { items_.emplace_back(std::move(key), std::move(value)); }
  void Normalize() {
    auto by_key = [](const value_type& a, const value_type& b) { return a.first < b.first; };
    if (std::is_sorted(items_.begin(), items_.end(), by_key) && Unique()) return;
    std::stable_sort(items_.begin(), items_.end(), by_key);
    std::vector<value_type> out;
    out.reserve(items_.size());
    for (auto& kv : items_) {
      if (!out.empty() && out.back().first == kv.first) {
        out.back().second = std::move(kv.second);
      } else {
        out.push_back(std::move(kv));
      }
    }
    items_ = std::move(out);
  }

  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear() { items_.clear(); }
  void reserve(size_t n) { items_.reserve(n); }

  // As a std::map of plain strings (shared texts copied out).
  using MapValue = std::conditional_t<std::is_same_v<V, Str>, std::string, V>;
  std::map<std::string, MapValue> ToMap() const {
    std::map<std::string, MapValue> out;
    for (const auto& [k, v] : items_) out.emplace(std::string_view(k), MapValue(v));
    return out;
  }

  friend bool operator==(const SortedMap&, const SortedMap&) = default;

 private:
  typename std::vector<value_type>::const_iterator LowerBound(std::string_view key) const {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const value_type& a, std::string_view k) { return a.first < k; });
  }
  typename std::vector<value_type>::iterator LowerBound(std::string_view key) {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const value_type& a, std::string_view k) { return a.first < k; });
  }
  bool Unique() const {
    for (size_t i = 1; i < items_.size(); ++i) {
      if (items_[i - 1].first == items_[i].first) return false;
    }
    return true;
  }

  std::vector<value_type> items_;
};

// Labels, annotations, selectors, data: texts that repeat across objects are shared.
using StringMap = SortedMap<Str, Str>;

}  // namespace kube
