/*
 * Reads JSON text into a tree of Values, and searches, edits, sorts and writes such trees. Parse
 * and ParseFirst run a Parser over the text: it moves one offset forward through recursive calls,
 * gathers each object's members in a MemberList so that repeated keys collapse, and throws
 * ParseError at the first bad byte. TryParse turns that exception into an empty result, and
 * ParseStringMap builds on TryParse. On the way out, Dump creates a Writer and Write walks the
 * tree into it. Parses share only the process-wide hash key.
 */
#include "json/value.h"

#include <endian.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <random>

#include "json/writer.h"

namespace json {

int64_t Value::as_int() const {
  switch (type()) {
    case Type::kInt:
      return std::get<int64_t>(v_);
    case Type::kUint:
      // Conversion is modulo 2^64: a kUint of 2^63 or more comes back negative, for example 2^64 -
      // 1 as -1.
      return static_cast<int64_t>(std::get<uint64_t>(v_));
    case Type::kDouble:
      return static_cast<int64_t>(std::get<double>(v_));
    default:
      // The same exception std::get throws in the other accessors, so callers meet one type for
      // every mismatch.
      throw std::bad_variant_access();
  }
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double Value::as_double() const {
  switch (type()) {
    case Type::kInt:
      return static_cast<double>(std::get<int64_t>(v_));
    case Type::kUint:
      return static_cast<double>(std::get<uint64_t>(v_));
    case Type::kDouble:
      return std::get<double>(v_);
    default:
      throw std::bad_variant_access();
  }
}

// A linear search that returns the first match. The pointer refers into the member vector, so
// adding members to this object can invalidate it.
const Value* Value::Find(std::string_view key) const {
  if (!is_object()) return nullptr;
  for (const auto& [k, v] : as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value* Value::Find(std::string_view key) {
  // Shares the const search; casting const away is valid because this object is itself non-const.
  return const_cast<Value*>(static_cast<const Value*>(this)->Find(key));
}

// A null value turns into an object first, so a tree can be built from a default Value. On any
// other non-object, as_object throws std::bad_variant_access.
Value& Value::Set(std::string_view key, Value v) {
  if (is_null()) v_ = Object{};
  for (auto& [k, old] : as_object()) {
    if (k == key) {
      old = std::move(v);
      return old;
    }
  }
  // Appending may reallocate the vector, which invalidates references returned by earlier calls on
  // the same object.
  as_object().emplace_back(std::string(key), std::move(v));
  return as_object().back().second;
}

std::string Value::GetString(std::string_view key) const {
  const Value* v = Find(key);
  // An absent member, one of another type and an empty string all give the same result; use Find
  // to tell them apart.
  return v && v->is_string() ? v->as_string() : std::string();
}

void Value::SortKeys() {
  if (is_array()) {
    for (auto& e : as_array()) e.SortKeys();
  } else if (is_object()) {
    auto& o = as_object();
    // Compares keys by bytes. The stable sort keeps members with equal keys, possible in a
    // hand-built Object, in their existing order.
    std::stable_sort(o.begin(), o.end(),
                     [](const Member& a, const Member& b) { return a.first < b.first; });
    for (auto& m : o) m.second.SortKeys();
  }
}

void Value::Write(Writer& w) const {
  // type() is the variant's index, so each std::get below relies on Type listing its names in the
  // order of the variant's alternatives.
  switch (type()) {
    case Type::kNull:
      w.Null();
      break;
    case Type::kBool:
      w.Bool(std::get<bool>(v_));
      break;
    case Type::kInt:
      w.Int(std::get<int64_t>(v_));
      break;
    case Type::kUint:
      w.Uint(std::get<uint64_t>(v_));
      break;
    case Type::kDouble:
      w.Double(std::get<double>(v_));
      break;
    case Type::kString:
      w.String(std::get<std::string>(v_));
      break;
    case Type::kArray:
      w.BeginArray();
      for (const auto& e : as_array()) e.Write(w);
      w.EndArray();
      break;
    case Type::kObject:
      w.BeginObject();
      for (const auto& [k, v] : as_object()) {
        w.Key(k);
        v.Write(w);
      }
      w.EndObject();
      break;
  }
}

std::string Value::Dump(bool indent) const {
  Writer w(indent);
  Write(w);
  return w.Take();
}

namespace {

// SipHash-1-3 under a key drawn once per process: the keys of a request body are chosen by
// its sender, who must not be able to make them collide.
class KeyHasher {
 public:
  KeyHasher() {
    std::random_device rd;
    // random_device yields 32 bits a call, so each 64-bit half of the key takes two draws.
    k0_ = (uint64_t{rd()} << 32) | rd();
    k1_ = (uint64_t{rd()} << 32) | rd();
  }

  // Mixes the text in as 8-byte blocks with one round each, then finishes with three rounds.
  // Results differ between processes, so they must not be stored or used for ordering.
  uint64_t operator()(std::string_view s) const {
    uint64_t v0 = k0_ ^ 0x736f6d6570736575ULL, v1 = k1_ ^ 0x646f72616e646f6dULL;
    uint64_t v2 = k0_ ^ 0x6c7967656e657261ULL, v3 = k1_ ^ 0x7465646279746573ULL;
    auto round = [&] {
      v0 += v1;
      v1 = std::rotl(v1, 13) ^ v0;
      v0 = std::rotl(v0, 32);
      v2 += v3;
      v3 = std::rotl(v3, 16) ^ v2;
      v0 += v3;
      v3 = std::rotl(v3, 21) ^ v0;
      v2 += v1;
      v1 = std::rotl(v1, 17) ^ v2;
      v2 = std::rotl(v2, 32);
    };
    auto compress = [&](uint64_t m) {
      v3 ^= m;
      round();
      v0 ^= m;
    };
    size_t n = s.size(), i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t m;
      // memcpy permits an unaligned read, and le64toh gives the same block on hosts of either byte
      // order.
      std::memcpy(&m, s.data() + i, 8);
      compress(le64toh(m));
    }
    // The final block carries the low byte of the length on top and the 0 to 7 leftover bytes
    // below it: "abc" gives 0x0300000000636261. It is compressed even when no bytes are left over.
    uint64_t last = uint64_t{n & 0xff} << 56;
    for (size_t k = 0; i + k < n; ++k) {
      last |= uint64_t{static_cast<unsigned char>(s[i + k])} << (8 * k);
    }
    compress(last);
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
  }

 private:
  uint64_t k0_, k1_;
};

// The members of one object as they are read. A repeated key replaces the earlier value in
// the earlier member's place (the later value wins, as in Go). Small objects are searched
// directly; past kIndexFrom members an open-addressing index keeps each lookup constant, so
// a body of many members costs linear time, not quadratic.
class MemberList {
 public:
  void Add(std::string key, Value v) {
    // An empty slots_ means no index exists yet. Below 16 members the list is scanned and no hash
    // is computed.
    if (slots_.empty()) {
      for (auto& [k, old] : members_) {
        if (k == key) {
          old = std::move(v);
          return;
        }
      }
      members_.emplace_back(std::move(key), std::move(v));
      // The 16th member starts the index with 64 slots, a quarter full.
      if (members_.size() == kIndexFrom) Rebuild(4 * kIndexFrom);
      return;
    }
    uint64_t h = Hasher()(key);
    size_t mask = slots_.size() - 1;
    size_t at = h & mask;
    // Linear probing from the hash's home slot. It ends because at least half the slots are free
    // after each Add. Comparing the stored hash first avoids most string comparisons.
    for (; slots_[at] != 0; at = (at + 1) & mask) {
      Value::Member& m = members_[slots_[at] - 1];
      if (hashes_[slots_[at] - 1] == h && m.first == key) {
        m.second = std::move(v);
        return;
      }
    }
    members_.emplace_back(std::move(key), std::move(v));
    hashes_.push_back(h);
    // The probe stopped at a free slot, and size() after the append is exactly the new member's
    // index plus one.
    slots_[at] = static_cast<uint32_t>(members_.size());
    // Keeps the table at most half full: with 64 slots, the 33rd member doubles it to 128.
    if (2 * members_.size() > slots_.size()) Rebuild(2 * slots_.size());
  }

  // Moves the members out, so the list is finished with after this call.
  Value::Object Take() { return std::move(members_); }

 private:
  // Has to stay a power of two, because the first table size is derived from it and the masks
  // depend on that.
  static constexpr size_t kIndexFrom = 16;

  static const KeyHasher& Hasher() {
    // Built on first use, so the random key is drawn only once some object reaches 16 members.
    static const KeyHasher hasher;
    return hasher;
  }

  // Indexes every member in a table of `size` slots (a power of two).
  void Rebuild(size_t size) {
    // Hashes are missing only on the first call; later calls reuse the stored ones and just place
    // the members again.
    if (hashes_.size() < members_.size()) {
      for (size_t k = hashes_.size(); k < members_.size(); ++k) {
        hashes_.push_back(Hasher()(members_[k].first));
      }
    }
    slots_.assign(size, 0);
    size_t mask = size - 1;
    // Keys are already unique here, so placing a member needs a free slot but no comparison.
    for (size_t k = 0; k < members_.size(); ++k) {
      size_t at = hashes_[k] & mask;
      while (slots_[at] != 0) at = (at + 1) & mask;
      slots_[at] = static_cast<uint32_t>(k + 1);
    }
  }

  Value::Object members_;
  // Once the index exists, this has one entry per member, and both vectors must grow together.
  std::vector<uint64_t> hashes_;  // of members_[k].first, once indexed
  std::vector<uint32_t> slots_;   // 1 + index into members_, 0 for free (bodies stay far
                                  // below 4G members)
};

// A recursive-descent parser whose error texts follow Go's encoding/json scanner.
class Parser {
 public:
  // Keeps only a view, so the text must outlive the parser.
  explicit Parser(std::string_view t) : t_(t) {}

  Value ParseDocument() {
    SkipWs();
    Value v = ParseValue(0);
    SkipWs();
    // Anything but whitespace after the value is an error: "1 2" fails at the '2'.
    if (i_ < t_.size()) Fail("after top-level value");
    return v;
  }

  // Does not look at what follows the value. For " 1 2" *consumed becomes 2, just past the '1'. It
  // is left unset when parsing throws, and a rest of only whitespace fails as an unexpected end,
  // so a caller looping over a stream must detect that itself.
  Value ParseFirstValue(size_t* consumed) {
    SkipWs();
    Value v = ParseValue(0);
    *consumed = i_;
    return v;
  }

 private:
  static constexpr int kMaxDepth = 10000;

  // Reports the byte at i_, so callers must leave i_ on the offending one. At the end of the text
  // the context is ignored, which is why checks for that case pass "".
  [[noreturn]] void Fail(const char* context) {
    if (i_ >= t_.size()) throw ParseError("unexpected end of JSON input");
    throw ParseError("invalid character " + Quote(t_[i_]) + " " + context);
  }

  static std::string Quote(char c) {
    // Go: quoteChar: '\'' -> `'\''`, '"' -> `'"'`, others strconv.Quote-like.
    if (c == '\'') return "'\\''";
    if (c == '"') return "'\"'";
    // Unsigned, so that bytes from 0x80 up do not compare as negative and pass for control
    // characters.
    auto uc = static_cast<unsigned char>(c);
    if (uc < 0x20 || uc == 0x7f) {
      static const char* hex = "0123456789abcdef";
      switch (c) {
        case '\n':
          return "'\\n'";
        case '\r':
          return "'\\r'";
        case '\t':
          return "'\\t'";
        default:
          return std::string("'\\x") + hex[uc >> 4] + hex[uc & 0xF] + "'";
      }
    }
    return std::string("'") + c + "'";
  }

  void SkipWs() {
    while (i_ < t_.size() &&
           (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r')) {
      ++i_;
    }
  }

  // Returns only on a full match and throws otherwise: "nul1" reports '1' in literal null
  // (expecting 'l'). A trailing byte, as in "truex", is left for the caller to reject.
  bool Literal(std::string_view word) {
    for (size_t k = 0; k < word.size(); ++k) {
      if (i_ >= t_.size()) Fail("");
      if (t_[i_] != word[k]) {
        std::string ctx =
            std::string("in literal ") + std::string(word) + " (expecting " + Quote(word[k]) + ")";
        Fail(ctx.c_str());
      }
      ++i_;
    }
    return true;
  }

  // Expects whitespace to be skipped already. depth counts the enclosing arrays and objects; the
  // limit bounds the recursion, so deeply nested input gives a ParseError instead of exhausting
  // the stack.
  Value ParseValue(int depth) {
    if (depth > kMaxDepth) throw ParseError("exceeded max depth");
    if (i_ >= t_.size()) Fail("");
    char c = t_[i_];
    switch (c) {
      case '{':
        return ParseObject(depth + 1);
      case '[':
        return ParseArray(depth + 1);
      case '"':
        return Value(ParseString());
      case 't':
        Literal("true");
        return Value(true);
      case 'f':
        Literal("false");
        return Value(false);
      case 'n':
        Literal("null");
        return Value();
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return ParseNumber();
        Fail("looking for beginning of value");
    }
  }

  Value ParseObject(int depth) {
    ++i_;
    MemberList obj;
    SkipWs();
    // The empty object is accepted only here. After a comma the loop demands another key, so
    // {"a":1,} fails at the closing brace.
    if (i_ < t_.size() && t_[i_] == '}') {
      ++i_;
      return Value(obj.Take());
    }
    while (true) {
      SkipWs();
      if (i_ >= t_.size() || t_[i_] != '"') Fail("looking for beginning of object key string");
      std::string key = ParseString();
      SkipWs();
      if (i_ >= t_.size() || t_[i_] != ':') Fail("after object key");
      ++i_;
      SkipWs();
      // Add handles a repeated key: {"a":1,"b":2,"a":3} yields a=3, then b=2.
      obj.Add(std::move(key), ParseValue(depth));
      SkipWs();
      if (i_ >= t_.size()) Fail("");
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] == '}') {
        ++i_;
        return Value(obj.Take());
      }
      Fail("after object key:value pair");
    }
  }

  Value ParseArray(int depth) {
    ++i_;
    Value::Array arr;
    SkipWs();
    // As with objects, only an empty array may close here; in [1,] the bracket reaches ParseValue
    // and is rejected.
    if (i_ < t_.size() && t_[i_] == ']') {
      ++i_;
      return Value(std::move(arr));
    }
    while (true) {
      SkipWs();
      arr.push_back(ParseValue(depth));
      SkipWs();
      if (i_ >= t_.size()) Fail("");
      if (t_[i_] == ',') {
        ++i_;
        continue;
      }
      if (t_[i_] == ']') {
        ++i_;
        return Value(std::move(arr));
      }
      Fail("after array element");
    }
  }

  // Encodes one code point in 1 to 4 bytes: 0x20AC takes the three-byte branch and gives E2 82 AC.
  // Surrogates must be resolved before the call.
  static void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads exactly four digits of either case, giving 0 to 0xFFFF, and leaves i_ after them; "00e9"
  // gives 233.
  int Hex4() {
    int v = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= t_.size()) Fail("");
      char c = t_[i_];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        Fail("in \\u hexadecimal character escape");
      v = v * 16 + d;
      ++i_;
    }
    return v;
  }

  std::string ParseString() {
    ++i_;  // opening quote
    std::string out;
    while (true) {
      if (i_ >= t_.size()) Fail("");
      char c = t_[i_];
      if (c == '"') {
        ++i_;
        return out;
      }
      // Control characters must be escaped inside a string, so a raw newline or tab is an error.
      if (static_cast<unsigned char>(c) < 0x20) Fail("in string literal");
      if (c != '\\') {
        out.push_back(c);  // invalid UTF-8 is kept; the writer replaces it on output
        ++i_;
        continue;
      }
      ++i_;
      if (i_ >= t_.size()) Fail("");
      char e = t_[i_++];
      switch (e) {
        case '"':
          out.push_back('"');
          break;
        case '\\':
          out.push_back('\\');
          break;
        case '/':
          out.push_back('/');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'u': {
          uint32_t cp = Hex4();
          if (cp >= 0xD800 && cp < 0xDC00) {
            size_t save = i_;
            if (i_ + 1 < t_.size() && t_[i_] == '\\' && t_[i_ + 1] == 'u') {
              i_ += 2;
              uint32_t lo = Hex4();
              if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                i_ = save;
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            // A low surrogate with no high one before it.
            cp = 0xFFFD;
          }
          AppendUtf8(out, cp);
          break;
        }
        default:
          // i_ has already passed the escape letter; step back so that Fail quotes it.
          --i_;
          Fail("in string escape code");
      }
    }
  }

  Value ParseNumber() {
    size_t start = i_;
    bool is_float = false;
    if (t_[i_] == '-') ++i_;
    if (i_ >= t_.size()) Fail("");
    // A leading zero ends the integer part. In "01" the number is 0, and the caller then rejects
    // the '1'.
    if (t_[i_] == '0') {
      ++i_;
    } else if (t_[i_] >= '1' && t_[i_] <= '9') {
      while (i_ < t_.size() && isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
    } else {
      Fail("in numeric literal");
    }
    if (i_ < t_.size() && t_[i_] == '.') {
      is_float = true;
      ++i_;
      if (i_ >= t_.size()) Fail("");
      if (!isdigit(static_cast<unsigned char>(t_[i_])))
        Fail("after decimal point in numeric literal");
      while (i_ < t_.size() && isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    if (i_ < t_.size() && (t_[i_] == 'e' || t_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (i_ < t_.size() && (t_[i_] == '+' || t_[i_] == '-')) ++i_;
      if (i_ >= t_.size()) Fail("");
      if (!isdigit(static_cast<unsigned char>(t_[i_]))) Fail("in exponent of numeric literal");
      while (i_ < t_.size() && isdigit(static_cast<unsigned char>(t_[i_]))) ++i_;
    }
    std::string_view num = t_.substr(start, i_ - start);
    if (!is_float) {
      // Tries int64_t, then uint64_t, and falls back to double when neither fits:
      // 9223372036854775807 is kInt, one more is kUint, and 2^64 is kDouble. The unsigned attempt
      // accepts no minus sign, so integers below the int64_t range become doubles as well.
      int64_t iv;
      auto r = std::from_chars(num.data(), num.data() + num.size(), iv);
      if (r.ec == std::errc() && r.ptr == num.data() + num.size()) return Value(iv);
      uint64_t uv;
      r = std::from_chars(num.data(), num.data() + num.size(), uv);
      if (r.ec == std::errc() && r.ptr == num.data() + num.size()) return Value(uv);
    }
    double d = 0;
    std::from_chars(num.data(), num.data() + num.size(), d);
    return Value(d);
  }

  std::string_view t_;
  // Offset of the next unread byte; shared by all the parsing methods.
  size_t i_ = 0;
};

}  // namespace

const char* GoTypeName(const Value& v) {
  switch (v.type()) {
    case Value::Type::kBool:
      return "bool";
    case Value::Type::kInt:
    case Value::Type::kUint:
    case Value::Type::kDouble:
      return "number";
    case Value::Type::kString:
      return "string";
    case Value::Type::kArray:
      return "array";
    case Value::Type::kObject:
      return "object";
    default:
      return "null";
  }
}

Value Parse(std::string_view text) { return Parser(text).ParseDocument(); }

Value ParseFirst(std::string_view text, size_t* consumed) {
  return Parser(text).ParseFirstValue(consumed);
}

std::optional<Value> TryParse(std::string_view text, std::string* error) {
  try {
    // Only ParseError is caught; other exceptions, such as a failed allocation, pass through.
    // *error is not touched on success.
    return Parse(text);
  } catch (const ParseError& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

std::map<std::string, std::string> ParseStringMap(std::string_view text, std::string* error) {
  std::map<std::string, std::string> out;
  std::string err;
  auto v = TryParse(text, &err);
  if (!v) {
    if (error) *error = err;
    return out;
  }
  // A top-level null is success with an empty map, as when Go unmarshals null into a map.
  if (v->is_null()) {
    if (error) error->clear();
    return out;
  }
  if (!v->is_object()) {
    if (error) {
      *error = std::string("json: cannot unmarshal ") + GoTypeName(*v) +
               " into Go value of type map[string]string";
    }
    return out;
  }
  for (const auto& [k, m] : v->as_object()) {
    if (m.is_string()) {
      out[k] = m.as_string();
    } else if (!m.is_null()) {
      out[k] = "";
      // Only the first mismatch is reported, though later members are still decoded:
      // {"a":1,"b":true,"c":"x"} gives empty a and b, c = "x" and an error naming number.
      if (err.empty()) {
        err = std::string("json: cannot unmarshal ") + GoTypeName(m) +
              " into Go value of type string";
      }
    }
  }
  // err is still empty if nothing mismatched, so this also clears a message left from an earlier
  // call.
  if (error) *error = err;
  return out;
}

}  // namespace json
