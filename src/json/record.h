// Records declared once. A JSON record is a plain struct plus one table of its fields, each
// a JSON name, a member pointer and a rule; one generic encoder (json/record_encode.h) and
// one generic decoder (json/record_decode.h) walk the table. Key order on output is the
// table's order. The table is a constexpr function found by argument-dependent lookup
// beside the struct:
//
//   struct Port { std::string name; int32_t port = 0; std::optional<std::string> app; };
//   constexpr auto JsonFields(json::Tag<Port>) {
//     using T = Port;
//     return json::Fields(json::Field("name", &T::name, json::kOmitEmpty),
//                         json::Field("port", &T::port),
//                         json::Field("appProtocol", &T::app, json::kOmitEmpty));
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
// For decoding only, a table may also hold hooks for shapes no rule covers (Custom: one key
// read by a function of the record; OtherKeys: every key no field took). They are generic
// lambdas over json::Input, compiled only where the decoder is used.
//
// Decoding: unknown keys are ignored, null and absent members keep their zero value, a
// repeated key keeps its last value; a value of the wrong type throws.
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

template <class... F>
constexpr std::tuple<F...> Fields(F... fields) {
  return {fields...};
}

// A type with a table.
template <class T>
concept IsRecord = requires { JsonFields(Tag<T>{}); };

template <IsRecord T>
inline constexpr auto kFieldsOf = JsonFields(Tag<T>{});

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

}  // namespace record_detail

}  // namespace json
