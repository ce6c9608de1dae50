// The generic decoder of records (json/record.h) and plain values, one pass over the text
// with simdjson's On-Demand API. Unknown keys are skipped, null and absent values leave the
// member as it was (zero in a fresh record), a repeated key keeps its last value, and a
// value of the wrong type throws simdjson::simdjson_error (a std::exception); leaf hooks
// throw their own errors.
//
//   Port p = json::Unmarshal<Port>(text);
//
// Thread-safe: each thread decodes with parsers of its own. A hook must not start a
// document of its own on the thread's parser (DecodeKeepingRaw uses a second one).
#pragma once

#include <simdjson.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/record.h"

namespace json {

namespace od = simdjson::ondemand;

template <class T>
void DecodeValue(od::value v, T& out);

namespace record_detail {

[[noreturn]] inline void Fail(simdjson::error_code e) { throw simdjson::simdjson_error(e); }

inline bool IsNull(od::value& v) { return v.type().value() == od::json_type::null; }

// High bit set in each byte of `w` equal to `b` (the lowest one is exact).
inline uint64_t HasByte(uint64_t w, unsigned char b) {
  const uint64_t y = w ^ (0x0101010101010101ULL * b);
  return (y - 0x0101010101010101ULL) & ~y & 0x8080808080808080ULL;
}

// The key as a view into the input; keys with escapes are unescaped into the parser. The
// closing quote is looked for eight bytes at a time: the text is padded, so a word that
// crosses its end is readable.
inline std::string_view Key(od::field& f) {
  static_assert(std::endian::native == std::endian::little);
  const char* p = f.key().raw();
  const char* q = p;
  while (true) {
    uint64_t w;
    std::memcpy(&w, q, sizeof w);
    const uint64_t hits = HasByte(w, '"') | HasByte(w, '\\');
    if (hits != 0) {
      q += static_cast<size_t>(__builtin_ctzll(hits)) / 8;
      break;
    }
    q += sizeof w;
  }
  if (*q == '"') return {p, static_cast<size_t>(q - p)};
  return f.unescaped_key().value();
}

// `key` == `name` for a name fixed at compile time: a length test, then a compare of
// known size that the compiler expands inline.
template <size_t N>
inline bool KeyIs(std::string_view key, const char* name) {
  return key.size() == N && std::memcmp(key.data(), name, N) == 0;
}

// Text of a string token without escapes, straight from the input (most strings); false
// when the value is no string or holds escapes.
inline bool PlainString(std::string_view token, std::string_view& out) {
  if (token.empty() || token[0] != '"') return false;
  const char* p = token.data() + 1;
  const char* q = p;
  while (*q != '"' && *q != '\\') ++q;
  if (*q != '"') return false;
  out = std::string_view(p, static_cast<size_t>(q - p));
  return true;
}

// Raw JSON text of a value as sent (an object or array whole; a scalar's token).
inline std::string_view RawView(od::value& v) {
  switch (v.type().value()) {
    case od::json_type::object:
      return v.get_object().value().raw_json().value();
    case od::json_type::array:
      return v.get_array().value().raw_json().value();
    default:
      return v.raw_json_token();
  }
}

}  // namespace record_detail

// One value being decoded: what leaf hooks (JsonDecode) and Custom hooks are given.
class Input {
 public:
  explicit Input(od::value v) : v_(v) {}

  bool IsNull() { return record_detail::IsNull(v_); }
  template <class T>
  void Decode(T& out) {
    DecodeValue(v_, out);
  }
  // The value's JSON text as sent; "" for null.
  std::string_view RawText() { return IsNull() ? std::string_view() : record_detail::RawView(v_); }
  // f(std::string_view key, Input value) for each member of an object; nothing for null.
  template <class F>
  void ForEachField(F&& f);
  // f(Input element) for each element of an array; nothing for null.
  template <class F>
  void ForEachElement(F&& f);
  // Decodes into `out` and keeps the value's text in `raw` ("" and a zero `out` for null).
  template <class T>
  void DecodeKeepingRaw(T& out, std::string& raw);

  // simdjson's value, for leaf hooks that read tokens themselves.
  od::value& value() { return v_; }

 private:
  od::value v_;
};

namespace record_detail {

template <class T>
concept HasDecodeHook = requires(Input in, T& t) {
  JsonDecode(in, t);
};

template <class T>
concept DecodableMap = MapLike<T> && requires(T& m) {
  m.clear();
};

template <class T, size_t... I>
bool MatchFieldList(std::string_view key, od::value& v, T& out, std::index_sequence<I...>);

template <class T>
bool MatchField(std::string_view key, od::value& v, T& out) {
  return MatchFieldList(key, v, out, std::make_index_sequence<FieldCount<T>()>());
}

// Decodes `v` into the member of field I when `key` is that field's name (for an inline
// field: one of its sub-record's names). Keys are constants of the table, so each test is
// a length compare and a short fixed-size compare, as a hand-written if-chain would be.
template <class T, size_t I>
bool MatchOne(std::string_view key, od::value& v, T& out) {
  constexpr auto& f = std::get<I>(kFieldsOf<T>);
  using F = std::remove_cvref_t<decltype(f)>;
  if constexpr (IsOtherKeys<F>::value) {
    return false;
  } else if constexpr (IsCustom<F>::value) {
    if (!KeyIs<f.name.size()>(key, f.name.data())) return false;
    f.decode(Input(v), out);
    return true;
  } else if constexpr (f.Has(kInline)) {
    return MatchField(key, v, out.*f.member);
  } else {
    if (!KeyIs<f.name.size()>(key, f.name.data())) return false;
    if constexpr (f.Has(kRaw)) {
      static_assert(std::is_same_v<typename F::Member, std::string>,
                    "a kRaw field must be a std::string holding JSON text");
      if (IsNull(v)) {
        (out.*f.member).clear();
      } else {
        (out.*f.member).assign(RawView(v));
      }
    } else {
      DecodeValue(v, out.*f.member);
    }
    return true;
  }
}

template <class T, size_t... I>
bool MatchFieldList(std::string_view key, od::value& v, T& out, std::index_sequence<I...>) {
  return (MatchOne<T, I>(key, v, out) || ...);
}

template <class T, size_t I>
void OtherKey(std::string_view key, od::value& v, T& out) {
  constexpr auto& f = std::get<I>(kFieldsOf<T>);
  if constexpr (IsOtherKeys<std::remove_cvref_t<decltype(f)>>::value) {
    f.decode(key, Input(v), out);
  }
}

template <class T, size_t... I>
void OtherKeyList(std::string_view key, od::value& v, T& out, std::index_sequence<I...>) {
  (OtherKey<T, I>(key, v, out), ...);
}

template <class F>
void ForEachField(od::value v, F&& f) {
  if (IsNull(v)) return;
  od::object obj = v.get_object().value();
  for (auto field_result : obj) {
    od::field field;
    if (auto err = std::move(field_result).get(field)) Fail(err);
    f(Key(field), field.value());
  }
}

template <class T>
void DecodeRecord(od::value v, T& out) {
  static_assert(NamesUnique<T>(), "a JSON name appears twice in the record's table");
  ForEachField(v, [&](std::string_view key, od::value& val) {
    if (!MatchField(key, val, out)) {
      OtherKeyList(key, val, out, std::make_index_sequence<FieldCount<T>()>());
    }
  });
}

inline void DecodeString(od::value v, std::string& out) {
  std::string_view token = v.raw_json_token();
  std::string_view s;
  if (PlainString(token, s)) {
    out.assign(s);
  } else if (!token.empty() && token[0] == 'n') {
    if (!v.is_null().value()) Fail(simdjson::INCORRECT_TYPE);
    out.clear();
  } else {
    out.assign(v.get_string().value());
  }
}

template <class T>
void DecodeInteger(od::value v, T& out) {
  if (IsNull(v)) {
    out = 0;
    return;
  }
  if constexpr (std::is_signed_v<T>) {
    int64_t x = v.get_int64().value();
    if (x < std::numeric_limits<T>::min() || x > std::numeric_limits<T>::max()) {
      Fail(simdjson::NUMBER_OUT_OF_RANGE);
    }
    out = static_cast<T>(x);
  } else {
    uint64_t x = v.get_uint64().value();
    if (x > std::numeric_limits<T>::max()) Fail(simdjson::NUMBER_OUT_OF_RANGE);
    out = static_cast<T>(x);
  }
}

template <class M>
void DecodeMap(od::value v, M& out) {
  using V = std::remove_cvref_t<decltype(out.begin()->second)>;
  out.clear();
  ForEachField(v, [&](std::string_view key, od::value& val) {
    V item{};
    DecodeValue(val, item);
    using K = typename M::key_type;
    if constexpr (requires { out.Append(K(key), std::move(item)); }) {
      out.Append(K(key), std::move(item));
    } else {
      out.insert_or_assign(K(key), std::move(item));
    }
  });
  if constexpr (requires { out.Normalize(); }) out.Normalize();
}

template <class S>
void DecodeSequence(od::value v, S& out) {
  out.clear();
  if (IsNull(v)) return;
  od::array arr = v.get_array().value();
  // Counting first costs a quick pass over the tokens and saves the vector's growth: no
  // slack capacity and no copy of half-built lists (large for a list's items).
  out.reserve(arr.count_elements().value());
  for (auto element : arr) {
    out.emplace_back();
    DecodeValue(element.value(), out.back());
  }
}

}  // namespace record_detail

template <class T>
void DecodeValue(od::value v, T& out) {
  using namespace record_detail;
  if constexpr (HasDecodeHook<T>) {
    JsonDecode(Input(v), out);
  } else if constexpr (IsRecord<T>) {
    DecodeRecord(v, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    DecodeString(v, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out = IsNull(v) ? false : v.get_bool().value();
  } else if constexpr (std::is_integral_v<T>) {
    DecodeInteger(v, out);
  } else if constexpr (std::is_same_v<T, double>) {
    out = IsNull(v) ? 0 : v.get_double().value();
  } else if constexpr (IsOptional<T>::value) {
    if (IsNull(v)) {
      out.reset();
    } else {
      out.emplace();
      DecodeValue(v, *out);
    }
  } else if constexpr (DecodableMap<T>) {
    DecodeMap(v, out);
  } else if constexpr (requires {
                         out.emplace_back();
                         out.reserve(size_t{});
                       }) {
    DecodeSequence(v, out);
  } else {
    static_assert(sizeof(T) == 0,
                  "no JSON decoding for this type: give it a table (JsonFields) or a "
                  "JsonDecode(json::Input, T&) in its namespace");
  }
}

template <class F>
void Input::ForEachField(F&& f) {
  record_detail::ForEachField(v_,
                              [&](std::string_view key, od::value& val) { f(key, Input(val)); });
}

template <class F>
void Input::ForEachElement(F&& f) {
  if (IsNull()) return;
  od::array arr = v_.get_array().value();
  for (auto element : arr) f(Input(element.value()));
}

template <class T>
void Input::DecodeKeepingRaw(T& out, std::string& raw) {
  raw.clear();
  if (IsNull()) {
    out = T();
    return;
  }
  raw.assign(record_detail::RawView(v_));
  // The piece is read a second time from a padded copy, by a parser other than the one
  // walking the enclosing document.
  simdjson::padded_string padded(raw);
  thread_local od::parser nested;
  od::document doc = nested.iterate(padded).value();
  DecodeValue(doc.get_value().value(), out);
}

// The calling thread's parser.
inline od::parser& ThreadParser() {
  thread_local od::parser parser;
  return parser;
}

// Bytes readable past a text's end that the decoder needs (simdjson's padding).
inline constexpr size_t kDecodePadding = simdjson::SIMDJSON_PADDING;

namespace record_detail {

// A parser keeps buffers sized for the largest text it has read (several times that text);
// after a large one the thread's parser is replaced so the memory goes back.
inline constexpr size_t kKeepParserBytes = 1 << 20;

struct ParserRelease {
  size_t size;
  ~ParserRelease() {
    if (size > kKeepParserBytes) ThreadParser() = od::parser();
  }
};

}  // namespace record_detail

// Decodes the document [data, data + size) into `out`; at least kDecodePadding bytes past
// the end must be readable (capacity >= size + kDecodePadding). JSON null leaves `out` as
// it is; text after the value throws.
template <class T>
void DecodeDocument(const char* data, size_t size, size_t capacity, T& out) {
  record_detail::ParserRelease release{size};
  od::document doc = ThreadParser().iterate(data, size, capacity).value();
  if (doc.type().value() == od::json_type::null) {
    if (!doc.is_null().value()) record_detail::Fail(simdjson::INCORRECT_TYPE);
  } else {
    DecodeValue(doc.get_value().value(), out);
  }
  if (doc.current_location().error() == simdjson::SUCCESS) {
    throw std::runtime_error("invalid character after top-level value");
  }
}

// Decodes a copy of `text`.
template <class T>
T Unmarshal(std::string_view text) {
  simdjson::padded_string padded(text);
  T out{};
  DecodeDocument(padded.data(), padded.size(), padded.size() + kDecodePadding, out);
  return out;
}

}  // namespace json
