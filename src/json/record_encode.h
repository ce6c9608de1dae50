// The generic encoder of records (json/record.h) and plain values over json::Writer, with
// Go's encoding/json output: key order of the table, omitempty, nil slices as null, map
// keys sorted. Not thread-safe beyond the Writer's own rules.
//
//   json::Writer w(indent);
//   json::Encode(w, record);          // or: std::string text = json::Marshal(record);
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/record.h"
#include "json/writer.h"

namespace json {

// Declared ahead because the recursion is mutual: Encode opens a record or map, the helpers write
// its members, and their values come back here.
template <class T>
void Encode(Writer& w, const T& value);

namespace record_detail {

// Tests only that JsonEncode(w, v) compiles; its result type is ignored.
template <class T>
concept HasEncodeHook = requires(Writer& w, const T& v) {
  JsonEncode(w, v);
};

// Go's isEmptyValue; records and other layers' leaf types (Go structs) are never empty.
template <class T>
bool IsEmpty(const T& v) {
  if constexpr (StringLike<T>) {
    return std::string_view(v).empty();
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (IsOptional<T>::value) {
    // Only absence counts: an optional holding 0 or false is still written under kOmitEmpty, as a
    // non-nil Go pointer is.
    return !v.has_value();
  } else if constexpr (!IsRecord<T> && !HasEncodeHook<T> && requires { v.empty(); }) {
    // Vectors and maps end up here. Records and hooked types are excluded first, so one that
    // happens to have an empty() method is still written.
    return v.empty();
  } else {
    return false;
  }
}

// Orders entries by the bytes of their keys, so "B" precedes "a". A container already in that
// order, such as a std::map with string keys, is walked directly; otherwise pointers to the
// entries are sorted, which leaves the const map untouched and copies no values.
template <class M>
void EncodeMap(Writer& w, const M& m) {
  w.BeginObject();
  auto key_of = [](const auto& kv) { return std::string_view(kv.first); };
  bool sorted = std::is_sorted(m.begin(), m.end(),
                               [&](const auto& a, const auto& b) { return key_of(a) < key_of(b); });
  if (sorted) {
    for (const auto& kv : m) {
      w.Key(key_of(kv));
      Encode(w, kv.second);
    }
  } else {
    std::vector<const typename M::value_type*> order;
    for (const auto& kv : m) order.push_back(&kv);
    std::sort(order.begin(), order.end(),
              [&](const auto* a, const auto* b) { return key_of(*a) < key_of(*b); });
    for (const auto* kv : order) {
      w.Key(key_of(*kv));
      Encode(w, kv->second);
    }
  }
  w.EndObject();
}

template <class T>
void EncodeFields(Writer& w, const T& record);

template <class T, size_t I>
void EncodeField(Writer& w, const T& record) {
  constexpr auto& f = std::get<I>(kFieldsOf<T>);
  using F = std::remove_cvref_t<decltype(f)>;
  if constexpr (IsCustom<F>::value || IsOtherKeys<F>::value) {
    return;  // decode-only hooks
  } else if constexpr (f.Has(kDecodeOnly)) {
    return;
  } else if constexpr (f.Has(kInline)) {
    // No key and no braces: the inner record's fields join the object already open, each under its
    // own flags.
    EncodeFields(w, record.*f.member);
  } else {
    const auto& m = record.*f.member;
    if constexpr (f.Has(kOmitEmpty)) {
      // Must come before w.Key, since a key without a value would break the object. It also wins
      // over kNullIfEmpty: with both flags an empty member is left out.
      if (IsEmpty(m)) return;
    }
    w.Key(f.name);
    if constexpr (f.Has(kRaw)) {
      static_assert(std::is_same_v<typename F::Member, std::string>,
                    "a kRaw field must be a std::string holding JSON text");
      // Empty text is no JSON value, so null takes its place.
      if (m.empty()) {
        w.Null();
      } else {
        w.Raw(m);
      }
    } else if constexpr (f.Has(kNullIfEmpty)) {
      if (IsEmpty(m)) {
        w.Null();
      } else {
        Encode(w, m);
      }
    } else {
      Encode(w, m);
    }
  }
}

// The comma fold runs left to right, which makes the output follow the table's order.
template <class T, size_t... I>
void EncodeFieldList(Writer& w, const T& record, std::index_sequence<I...>) {
  (EncodeField<T, I>(w, record), ...);
}

template <class T>
void EncodeFields(Writer& w, const T& record) {
  static_assert(IsRecord<T>, "an inline member must be a record");
  EncodeFieldList(w, record, std::make_index_sequence<FieldCount<T>()>());
}

}  // namespace record_detail

template <class T>
void Encode(Writer& w, const T& v) {
  using namespace record_detail;
  // The order of the branches matters: a hook overrides a table, bool precedes the integers
  // because it is itself integral, and strings are taken before the sequence branch could treat
  // them as arrays.
  if constexpr (HasEncodeHook<T>) {
    JsonEncode(w, v);
  } else if constexpr (IsRecord<T>) {
    static_assert(NamesUnique<T>(), "a JSON name appears twice in the record's table");
    w.BeginObject();
    EncodeFields(w, v);
    w.EndObject();
  } else if constexpr (StringLike<T>) {
    w.String(std::string_view(v));
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, double>) {
    w.Double(v);
  } else if constexpr (IsOptional<T>::value) {
    if (v) {
      Encode(w, *v);
    } else {
      w.Null();
    }
  } else if constexpr (MapLike<T>) {
    EncodeMap(w, v);
  } else if constexpr (Sequence<T>) {
    w.BeginArray();
    for (const auto& e : v) Encode(w, e);
    w.EndArray();
  } else {
    // The condition depends on T, so it fails only when Encode is instantiated for a type that no
    // branch accepts.
    static_assert(sizeof(T) == 0,
                  "no JSON encoding for this type: give it a table (JsonFields) or a "
                  "JsonEncode(json::Writer&, const T&) in its namespace");
  }
}

// The JSON text of `v`; indented as MarshalIndent("", "  ") when `indent`.
template <class T>
std::string Marshal(const T& v, bool indent = false) {
  Writer w(indent);
  Encode(w, v);
  return w.Take();
}

}  // namespace json
