// Records declared once. A JSON record is a plain struct plus one table of its fields, each
// a JSON name, a member pointer and a rule; one generic encoder (json/record_encode.h) and
// one generic decoder (json/record_decode.h) walk the table. Key order on output is the
// table's order. The table is a constexpr function found by argument-dependent lookup
// beside the struct:
//
//   struct Port { std::string name; int32_t port = 0; std::optional<std::string> app; };
//   constexpr auto JsonFields(json::Tag<Port>) {
//     using T = Port;
//     return json::Fields{
//         json::Field("name", &T::name, json::kOmitEmpty),
//         json::Field("port", &T::port),
//         json::Field("appProtocol", &T::app, json::kOmitEmpty),
//     };
//   }
//
// Rules (combine with |):
//   kAlways       written as it is (the default)
//   kOmitEmpty    left out when empty, as Go's omitempty: false, 0, "", nullopt, an empty
//                 container or raw text; a record or a leaf type of another layer (a time,
//                 a quantity) is never empty, as a Go struct never is
//   kNullIfEmpty  an empty container (or string) is written as null: Go's nil slice or map.
//                 Or use std::optional<std::vector<T>>: nullopt is null, an empty vector []
//   kInline       the member is a record whose fields are written (and read) at this level,
//                 as Go's embedded struct; the name is unused (json::Inline)
//   kRaw          the member is a std::string holding JSON text, written as it stands (through
//                 Writer::Raw) and read as the text sent; "" is null (or left out with
//                 kOmitEmpty) and reads back from null
//   kDecodeOnly   read but never written: aliases, several JSON names into one member
//                 (json::Alias)
//
// Values: std::string/string_view, bool, integers, double, std::optional, std::vector,
// maps with text keys (written sorted by key, as Go writes maps; read into anything with
// Append+Normalize, like kube::SortedMap, or insert_or_assign, like std::map) and records.
// A leaf type of another layer plugs in through two functions declared in its own
// namespace, found by argument-dependent lookup:
//   void JsonEncode(json::Writer&, const T&);
//   void JsonDecode(json::Input, T&);
//
// For decoding only, a table may also hold hooks for shapes no rule covers: Custom("key",
// fn(json::Input, Record&)) reads one key its own way, OtherKeys(fn(key, json::Input,
// Record&)) sees every key no field took. They are generic lambdas (`auto in`), compiled
// only where the decoder is used; json::Input offers Decode(member), IsNull(), RawText(),
// ForEachField(f(key, Input)), ForEachElement(f(Input)) and DecodeKeepingRaw(member, text).
// The encoder skips hooks and aliases.
//
// Use: json::Marshal(record[, indent]) or json::Encode(writer, record) to write;
// json::Unmarshal<T>(text) or json::DecodeDocument(...) to read. Decoding: unknown keys are
// ignored, null and absent members keep their zero value, a repeated key keeps its last
// value; a value of the wrong type throws. A JSON name twice in one table (inline records
// included) does not compile.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace json {

class Writer;
class Input;

// The argument that selects a record's table: JsonFields(json::Tag<T>).
template <class T>
struct Tag {};

enum Rule : uint8_t {
  kAlways = 0,
  kOmitEmpty = 1 << 0,
  kNullIfEmpty = 1 << 1,
  kInline = 1 << 2,
  kRaw = 1 << 3,
  kDecodeOnly = 1 << 4,
};

constexpr Rule operator|(Rule a, Rule b) {
  return static_cast<Rule>(static_cast<uint8_t>(a) | static_cast<uint8_t>(b));
}

// One member of a record under one JSON name.
template <class C, class M>
struct FieldSpec {
  using Member = M;
  std::string_view name;
  M C::*member;
  Rule rule;
  constexpr bool Has(Rule r) const { return (rule & r) != 0; }
};

template <class C, class M>
constexpr FieldSpec<C, M> Field(std::string_view name, M C::*member, Rule rule = kAlways) {
  return {name, member, rule};
}

// A sub-record whose fields appear at this level (Go's embedded struct).
template <class C, class M>
constexpr FieldSpec<C, M> Inline(M C::*member) {
  return {{}, member, kInline};
}

// A further JSON name read into a member that has its own field (decode only).
template <class C, class M>
constexpr FieldSpec<C, M> Alias(std::string_view name, M C::*member, Rule rule = kAlways) {
  return {name, member, rule | kDecodeOnly};
}

// Decode-only hook for one key: fn(json::Input value, Record& out).
template <class Fn>
struct CustomSpec {
  std::string_view name;
  Fn decode;
};

template <class Fn>
constexpr CustomSpec<Fn> Custom(std::string_view name, Fn fn) {
  return {name, fn};
}

// Decode-only hook for every key no other field of the table took:
// fn(std::string_view key, json::Input value, Record& out).
template <class Fn>
struct OtherKeysSpec {
  Fn decode;
};

template <class Fn>
constexpr OtherKeysSpec<Fn> OtherKeys(Fn fn) {
  return {fn};
}

// A table: json::Fields{field, field, ...,} (a trailing comma keeps one field a line).
template <class... F>
struct Fields : std::tuple<F...> {
  constexpr Fields(F... fields) : std::tuple<F...>(fields...) {}
};

template <class... F>
Fields(F...) -> Fields<F...>;

// A type with a table.
template <class T>
concept IsRecord = requires {
  JsonFields(Tag<T>{});
};

namespace record_detail {
template <class... F>
constexpr std::tuple<F...> AsTuple(const std::tuple<F...>& table) {
  return table;
}
}  // namespace record_detail

template <IsRecord T>
inline constexpr auto kFieldsOf = record_detail::AsTuple(JsonFields(Tag<T>{}));

namespace record_detail {

template <class F>
struct IsCustom : std::false_type {};
template <class Fn>
struct IsCustom<CustomSpec<Fn>> : std::true_type {};

template <class F>
struct IsOtherKeys : std::false_type {};
template <class Fn>
struct IsOtherKeys<OtherKeysSpec<Fn>> : std::true_type {};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
concept StringLike = std::is_convertible_v<const T&, std::string_view>;

// A container of (text key, value) pairs: std::map, kube::SortedMap, ...
template <class T>
concept MapLike = !StringLike<T> && requires(const T& m) {
  { m.begin()->first } -> std::convertible_to<std::string_view>;
  m.begin()->second;
  m.end();
};

template <class T>
concept Sequence = !StringLike<T> && !MapLike<T> && requires(const T& s) {
  s.begin();
  s.end();
};

template <class T>
constexpr size_t FieldCount() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(kFieldsOf<T>)>>;
}

// The JSON names a table reads, inline records' names included: a name twice would be
// written twice and read into the first member only.
template <class T>
constexpr size_t NameCount();

template <class F>
constexpr size_t NameCountOf(const F& f) {
  if constexpr (IsOtherKeys<F>::value) {
    return 0;
  } else if constexpr (IsCustom<F>::value) {
    return 1;
  } else if constexpr (IsRecord<typename F::Member>) {
    return f.Has(kInline) ? NameCount<typename F::Member>() : 1;
  } else {
    return 1;
  }
}

template <class T>
constexpr size_t NameCount() {
  return std::apply([](const auto&... f) { return (NameCountOf(f) + ... + size_t{0}); },
                    kFieldsOf<T>);
}

template <class T>
constexpr void CollectNames(std::string_view* out, size_t& n);

template <class F>
constexpr void CollectNamesOf(const F& f, std::string_view* out, size_t& n) {
  if constexpr (IsOtherKeys<F>::value) {
    return;
  } else if constexpr (IsCustom<F>::value) {
    out[n++] = f.name;
  } else if constexpr (IsRecord<typename F::Member>) {
    if (f.Has(kInline)) {
      CollectNames<typename F::Member>(out, n);
    } else {
      out[n++] = f.name;
    }
  } else {
    out[n++] = f.name;
  }
}

template <class T>
constexpr void CollectNames(std::string_view* out, size_t& n) {
  std::apply([&](const auto&... f) { (CollectNamesOf(f, out, n), ...); }, kFieldsOf<T>);
}

template <class T>
constexpr bool NamesUnique() {
  constexpr size_t kCount = NameCount<T>();
  std::string_view names[kCount + 1] = {};
  size_t n = 0;
  CollectNames<T>(names, n);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

}  // namespace record_detail

}  // namespace json
