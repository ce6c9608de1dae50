/*
 * Parses, computes with and prints Kubernetes quantities held as a signed 128-bit count of 10^-9
 * units. Parsing splits the text into sign, digits and suffix, turns the suffix into a power of
 * ten or two and scales the digits to nanos. It works on an unsigned magnitude and applies the
 * sign last, so rounding goes away from zero on both sides. Parsing and addition clamp at the
 * 128-bit limit instead of wrapping. A text that must be printed back as spelled is stored beside
 * the number, and operations that change the number have to drop it.
 */
#include "kube/quantity.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace kube {
namespace {

using Nanos = Quantity::Nanos;
__extension__ typedef unsigned __int128 UNanos;

// 2^127 - 1. Magnitudes are kept at or below this although UNanos could hold twice as much, so
// that casting one to Nanos and negating it cannot overflow.
constexpr UNanos kMaxMagnitude = (~UNanos{0}) >> 1;  // largest positive Nanos
constexpr int64_t kNanoPerUnit = 1000000000;

UNanos SatMul(UNanos a, UNanos b) {
  UNanos r;
  // The builtin catches products beyond 128 bits; the second test catches those between 2^127 and
  // 2^128, which fit UNanos but not Nanos.
  if (__builtin_mul_overflow(a, b, &r) || r > kMaxMagnitude) return kMaxMagnitude;
  return r;
}

UNanos SatAdd(UNanos a, UNanos b) {
  UNanos r = a + b;
  return r > kMaxMagnitude || r < a ? kMaxMagnitude : r;
}

// 10^38 is the largest power of ten below 2^127 (about 1.7 * 10^38), so the table is exact
// throughout.
constexpr int kMaxPow10 = 38;
constexpr auto kPow10 = [] {
  std::array<UNanos, kMaxPow10 + 1> t{};
  t[0] = 1;
  for (int i = 1; i <= kMaxPow10; ++i) t[i] = t[i - 1] * 10;
  return t;
}();

// 10^n, saturating.
UNanos Pow10(int n) { return n <= kMaxPow10 ? kPow10[n] : kMaxMagnitude; }

Nanos SatAddSigned(Nanos a, Nanos b) {
  Nanos r;
  if (__builtin_add_overflow(a, b, &r)) {
    // Signed addition overflows only when both operands have the same sign, so the sign of `a`
    // alone tells which limit was crossed.
    return a > 0 ? static_cast<Nanos>(kMaxMagnitude) : -static_cast<Nanos>(kMaxMagnitude);
  }
  return r;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The pieces of a quantity text, split the way apimachinery's parseQuantityString splits it.
struct Split {
  bool positive = true;
  std::string_view value;  // sign and number, without the suffix
  std::string_view num;    // integer digits without leading zeros ("0" when none)
  std::string_view denom;  // fraction digits
  std::string_view suffix;
};

// Splits without judging the suffix. "-01.50Mi" gives positive = false, num "1", denom "50", value
// "-01.50" and suffix "Mi". The views point into `s`, so `out` must not outlive the text.
bool SplitQuantity(std::string_view s, Split& out) {
  size_t pos = 0;
  const size_t end = s.size();
  if (pos < end) {
    if (s[0] == '-') {
      out.positive = false;
      ++pos;
    } else if (s[0] == '+') {
      ++pos;
    }
  }
  while (pos < end && s[pos] == '0') ++pos;
  if (pos >= end) {
    out.num = "0";
    out.value = "0";
    return true;
  }
  size_t i = pos;
  while (i < end && IsDigit(s[i])) ++i;
  out.num = s.substr(pos, i - pos);
  if (i >= end) {
    out.value = s;
    return true;
  }
  pos = i;
  // A text such as ".5" has no integer digits; "0" stands in so that later code can join num and
  // denom without a special case.
  if (out.num.empty()) out.num = "0";
  if (s[pos] == '.') {
    ++pos;
    i = pos;
    while (i < end && IsDigit(s[i])) ++i;
    out.denom = s.substr(pos, i - pos);
    if (i >= end) {
      out.value = s;
      return true;
    }
    pos = i;
  }
  out.value = s.substr(0, pos);
  // A suffix is a run of these letters, then at most one sign, then digits, so "Mi" and "e-3" pass
  // through the same steps. Whether the suffix exists is left to InterpretSuffix.
  const size_t suffix_start = pos;
  while (pos < end && std::strchr("eEinumkKMGTP", s[pos]) != nullptr) ++pos;
  if (pos >= end) {
    out.suffix = s.substr(suffix_start);
    return true;
  }
  if (s[pos] == '-' || s[pos] == '+') ++pos;
  while (pos < end && IsDigit(s[pos])) ++pos;
  if (pos >= end) {
    out.suffix = s.substr(suffix_start);
    return true;
  }
  // Something is left over after the suffix, as the space in "1 Gi".
  return false;
}

// base 10 or 2; false when the suffix is unknown.
bool InterpretSuffix(std::string_view suffix, int& base, int& exponent, Quantity::Format& format) {
  struct Entry {
    std::string_view text;
    int base, exponent;
  };
  static constexpr Entry kDecimal[] = {{"n", 10, -9}, {"u", 10, -6}, {"m", 10, -3}, {"", 10, 0},
                                       {"k", 10, 3},  {"M", 10, 6},  {"G", 10, 9},  {"T", 10, 12},
                                       {"P", 10, 15}, {"E", 10, 18}};
  static constexpr Entry kBinary[] = {{"Ki", 2, 10}, {"Mi", 2, 20}, {"Gi", 2, 30},
                                      {"Ti", 2, 40}, {"Pi", 2, 50}, {"Ei", 2, 60}};
  for (const auto& e : kDecimal) {
    if (e.text == suffix) {
      base = e.base, exponent = e.exponent, format = Quantity::Format::kDecimalSI;
      return true;
    }
  }
  for (const auto& e : kBinary) {
    if (e.text == suffix) {
      base = e.base, exponent = e.exponent, format = Quantity::Format::kBinarySI;
      return true;
    }
  }
  // The tables were searched first, so a lone "E" has already been taken as 10^18; an exponent
  // needs at least one more character, as in "1E3".
  if (suffix.size() > 1 && (suffix[0] == 'e' || suffix[0] == 'E')) {
    // strconv.ParseInt(suffix[1:], 10, 64), then truncated to int32.
    std::string_view digits = suffix.substr(1);
    bool neg = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      neg = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty()) return false;
    UNanos v = 0;
    for (char c : digits) {
      if (!IsDigit(c)) return false;
      v = v * 10 + static_cast<unsigned>(c - '0');
      // Testing after each digit keeps `v` far from overflowing. Exactly 2^63 is let through here
      // because it is valid with a minus sign; the test after the loop refuses it without one.
      if (v > (UNanos{1} << 63)) return false;
    }
    if (!neg && v > (UNanos{1} << 63) - 1) return false;
    int64_t parsed = neg ? static_cast<int64_t>(-static_cast<Nanos>(v)) : static_cast<int64_t>(v);
    base = 10;
    exponent = static_cast<int32_t>(parsed);
    format = Quantity::Format::kDecimalExponent;
    return true;
  }
  return false;
}

// ceil(digits * 2^shift * 10^exp10) for a decimal digit string, saturating.
UNanos ScaleDigits(std::string_view digits, int shift, int64_t exp10) {
  while (!digits.empty() && digits[0] == '0') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  auto parse = [](std::string_view d) {
    // Nineteen digits always fit 64 bits; longer texts take the slow, saturating way.
    if (d.size() <= 19) {
      uint64_t acc = 0;
      for (char c : d) acc = acc * 10 + static_cast<unsigned>(c - '0');
      return static_cast<UNanos>(acc);
    }
    UNanos acc = 0;
    for (char c : d) acc = SatAdd(SatMul(acc, 10), static_cast<unsigned>(c - '0'));
    return acc;
  };
  // No digit falls below one nano, so the result is a plain product: "1.5Gi" arrives as digits
  // "15", shift 30 and exp10 8, giving 15 * 10^8 * 2^30.
  if (exp10 >= 0) {
    UNanos v = parse(digits);
    v = SatMul(v, exp10 > 60 ? kMaxMagnitude : Pow10(static_cast<int>(exp10)));
    return SatMul(v, UNanos{1} << shift);
  }
  // The last k digits lie below one nano before the shift. The cap bounds k for huge negative
  // exponents; a digit string shorter than the cap lands wholly in the tail either way.
  const size_t k = static_cast<size_t>(std::min<int64_t>(-exp10, 1 << 20));
  std::string_view head, tail = digits;
  if (digits.size() > k) {
    head = digits.substr(0, digits.size() - k);
    tail = digits.substr(digits.size() - k);
  }
  UNanos result = SatMul(parse(head), UNanos{1} << shift);
  // tail / 10^k (with `k - tail.size()` implicit leading zeros) times 2^shift, rounded up.
  const size_t lead = k - tail.size();
  bool nonzero_tail = tail.find_first_not_of('0') != std::string_view::npos;
  if (!nonzero_tail) return result;
  // Without a binary shift any nonzero remainder adds exactly one nano: "1.5n" has digits "15" and
  // k = 1, so head 1 and tail 5 give 2 nanos.
  if (shift == 0) return SatAdd(result, 1);
  // Only the first 18 digits of the fraction matter at the precision kept here.
  UNanos t18 = 0;
  // Remembers that a nonzero digit was dropped after the eighteenth, so that the result is still
  // rounded up.
  bool sticky = false;
  size_t taken = 0;
  for (size_t i = 0; i < lead && taken < 18; ++i, ++taken) t18 *= 10;
  for (size_t i = 0; i < tail.size(); ++i) {
    if (taken < 18) {
      t18 = t18 * 10 + static_cast<unsigned>(tail[i] - '0');
      ++taken;
    } else if (tail[i] != '0') {
      sticky = true;
    }
  }
  for (; taken < 18; ++taken) t18 *= 10;
  const UNanos denom = Pow10(18);
  // t18 is below 10^18, which is less than 2^60, and the largest shift is 60, so the product stays
  // under 2^120.
  UNanos prod = t18 << shift;
  UNanos frac = prod / denom;
  if (prod % denom != 0 || sticky) ++frac;
  return SatAdd(result, frac);
}

std::string ToDecimalString(UNanos v) {
  // std::to_string has no 128-bit overload. This branch also takes zero, for which the digit loop
  // below would produce an empty string.
  if (v <= UINT64_MAX) return std::to_string(static_cast<uint64_t>(v));
  char buf[48];
  int n = 0;
  while (v != 0) {
    buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
    v /= 10;
  }
  std::string s;
  s.reserve(static_cast<size_t>(n));
  while (n > 0) s.push_back(buf[--n]);
  return s;
}

// Adding one before negating avoids overflow for the smallest Nanos, whose positive counterpart
// does not exist.
UNanos Abs(Nanos v) { return v < 0 ? static_cast<UNanos>(-(v + 1)) + 1 : static_cast<UNanos>(v); }

}  // namespace

// Returns nullopt on failure and writes `error` only then, if it is given. The checks run in the
// order format, suffix, number, which decides the text reported for input with several faults.
std::optional<Quantity> Quantity::TryParse(std::string_view str, std::string* error) {
  auto fail = [&](std::string_view text) -> std::optional<Quantity> {
    if (error) *error = std::string(text);
    return std::nullopt;
  };
  if (str.empty()) return fail(kQuantityFormatError);
  Quantity q;
  if (str == "0") return q;
  Split sp;
  if (!SplitQuantity(str, sp)) return fail(kQuantityFormatError);
  int base = 10, exponent = 0;
  Format format;
  if (!InterpretSuffix(sp.suffix, base, exponent, format)) return fail(kQuantitySuffixError);

  // The int64 fast path of apimachinery: its canonical-text reuse depends on taking it.
  int precision = 0, scale = 0;
  int64_t mantissa = 1;
  if (format == Format::kBinarySI) {
    if (exponent >= 0 && sp.denom.empty()) {
      mantissa = int64_t{1} << exponent;
      // Estimates the decimal digits left after the multiplication, counting three for each ten
      // binary powers: "128Mi" leaves 15 - 3 - 6 - 1 = 5, while "1Ei" leaves -5 and misses the
      // fast path.
      precision = 15 - static_cast<int>(sp.num.size()) - exponent * 3 / 10 - 1;
    } else {
      precision = -1;
    }
  } else {
    scale = exponent;
    precision = 18 - static_cast<int>(sp.num.size() + sp.denom.size());
  }
  bool int_path = false;
  bool reuse_text = false;
  if (precision >= 0) {
    scale -= static_cast<int>(sp.denom.size());
    // Fraction digits lower the scale, so "1.5" has scale -1. Anything finer than nanos has to go
    // the rounding way.
    if (scale >= -9) {
      std::string shifted;
      shifted.reserve(sp.num.size() + sp.denom.size());
      shifted.append(sp.num).append(sp.denom);
      int64_t value = 0;
      for (char c : shifted) value = value * 10 + (c - '0');  // at most 18 digits
      int64_t product;
      if (!__builtin_mul_overflow(value, mantissa, &product)) {
        int_path = true;
        if (format == Format::kBinarySI) {
          // A number not divisible by 8 is not divisible by 1024 either, so no larger binary
          // suffix could replace the one given.
          reuse_text = exponent % 10 == 0 && (value & 0x07) != 0;
        } else {
          // Keeps "1500u" but not "1000m", which shortens to "1", nor "0.5", whose joined digits
          // "05" start with a zero.
          reuse_text = scale % 3 == 0 && !shifted.ends_with("000") && shifted[0] != '0';
        }
      }
    }
  }
  // num is "0" both for a written zero and for a missing number, so digits are looked for in
  // `value`. "Ei" ends here.
  if (!int_path && sp.num == "0" && sp.denom.empty() &&
      sp.value.find_first_of("0123456789") == std::string_view::npos) {
    return fail("unable to parse numeric part of quantity");
  }

  std::string digits;
  digits.reserve(sp.num.size() + sp.denom.size());
  digits.append(sp.num).append(sp.denom);
  const int shift = base == 2 ? exponent : 0;
  // The 9 converts units to nanos, and each fraction digit takes one power back because the point
  // was dropped when the digits were joined.
  const int64_t exp10 = (base == 10 ? int64_t{exponent} : 0) + 9 - int64_t(sp.denom.size());
  UNanos magnitude = ScaleDigits(digits, shift, exp10);
  if (!int_path && format == Format::kBinarySI) {
    const UNanos cap = static_cast<UNanos>(INT64_MAX) * kNanoPerUnit;
    if (magnitude > cap) magnitude = cap;
    // Binary suffixes start at 1024, so a value below one is shown in decimal: "0.0001Ki" is
    // 0.1024 and prints as "102400u".
    if (magnitude > 0 && magnitude < static_cast<UNanos>(kNanoPerUnit)) {
      format = Format::kDecimalSI;
    }
  }
  q.nanos_ = sp.positive ? static_cast<Nanos>(magnitude) : -static_cast<Nanos>(magnitude);
  q.format_ = format;
  // The text differs from the computed one only when spelled with '+', '.', leading zeros or
  // an exponent; skip the comparison for the plain spellings ("100m", "128Mi").
  const size_t first_digit = str[0] == '-' ? 1 : 0;
  if (reuse_text && (str.find_first_of("+.eE") != std::string_view::npos ||
                     (first_digit < str.size() && str[first_digit] == '0'))) {
    // No text is stored yet, so String() computes the spelling here; "+5" computes to "5",
    // differs, and is kept.
    if (q.String() != str) q.SetText(str);
  }
  return q;
}

// A longer text is dropped without error and String() falls back to the computed spelling. The
// copy has no terminating NUL; text_len_ gives its end.
void Quantity::SetText(std::string_view text) {
  if (text.size() > kMaxText) return;
  std::copy(text.begin(), text.end(), text_);
  text_len_ = static_cast<uint8_t>(text.size());
}

Quantity Quantity::Parse(std::string_view text) {
  std::string error;
  auto q = TryParse(text, &error);
  if (!q) throw QuantityError(error);
  return *std::move(q);
}

Quantity Quantity::FromNanos(Nanos nanos, Format format) {
  Quantity q;
  q.nanos_ = nanos;
  q.format_ = format;
  return q;
}

Quantity Quantity::FromInt(int64_t value, Format format) {
  // Cannot overflow: 2^63 * 10^9 is below 2^93.
  return FromNanos(static_cast<Nanos>(value) * kNanoPerUnit, format);
}

Quantity Quantity::FromMilli(int64_t milli, Format format) {
  return FromNanos(static_cast<Nanos>(milli) * 1000000, format);
}

Quantity Quantity::FromScaled(int64_t value, int scale) {
  UNanos mag = Abs(value);
  if (scale >= -9) {
    mag = SatMul(mag, Pow10(scale + 9));
  } else {
    // Below nano precision the value is divided and rounded up: 15 with scale -10 is 1.5 nanos and
    // becomes 2.
    UNanos div = Pow10(-9 - scale);
    mag = mag / div + (mag % div != 0 ? 1 : 0);
  }
  Nanos n = static_cast<Nanos>(mag);
  return FromNanos(value < 0 ? -n : n, Format::kDecimalSI);
}

int64_t Quantity::ScaledValue(int scale) const {
  if (scale < -9) scale = -9;
  const UNanos div = Pow10(scale + 9);
  const UNanos mag = Abs(nanos_);
  // Rounds the magnitude up and restores the sign after, so 1500m gives 2 whole units and -1500m
  // gives -2.
  UNanos q = mag / div + (mag % div != 0 ? 1 : 0);
  Nanos r = static_cast<Nanos>(q);
  return static_cast<int64_t>(nanos_ < 0 ? -r : r);
}

double Quantity::AsApproximateDouble() const {
  return static_cast<double>(nanos_) / static_cast<double>(kNanoPerUnit);
}

std::string Quantity::String() const {
  // Zero prints without a suffix whatever its format ("0Mi" gives "0"). The loops below that strip
  // trailing zeros also rely on a nonzero value to end.
  if (nanos_ == 0) return "0";
  if (text_len_ != 0) return std::string(text_, text_len_);
  const bool negative = nanos_ < 0;
  const UNanos mag = Abs(nanos_);
  Format format = format_;
  if (format == Format::kBinarySI) {
    // Small or fractional values have no exact binary spelling with a suffix, so they take the
    // decimal path.
    if (mag < UNanos{1024} * kNanoPerUnit || mag % kNanoPerUnit != 0) {
      format = Format::kDecimalSI;
    } else {
      UNanos v = mag / kNanoPerUnit;
      int times = 0;
      // Divides only while nothing is lost: 1.5Gi is 1610612736, which becomes 1572864, then 1536,
      // and prints as "1536Mi". The bound of 6 keeps the index inside kSuffix.
      while (v >= 1024 && v % 1024 == 0 && times < 6) {
        v /= 1024;
        ++times;
      }
      static constexpr std::string_view kSuffix[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
      std::string out = negative ? "-" : "";
      out += ToDecimalString(v);
      out += kSuffix[times];
      return out;
    }
  }
  UNanos m = mag;
  int exponent = -9;
  // The same loop as below, on 64 bits, where division is cheaper.
  if (m <= UINT64_MAX) {
    uint64_t m64 = static_cast<uint64_t>(m);
    while (m64 % 10 == 0) {
      m64 /= 10;
      ++exponent;
    }
    m = m64;
  } else {
    while (m % 10 == 0) {
      m /= 10;
      ++exponent;
    }
  }
  // Brings the exponent down to a multiple of three, which the suffixes need. 100m is 10^8 nanos:
  // stripped to 1 with exponent -1, r is 2, giving 100 with exponent -3. The added 3 corrects
  // C++'s negative remainders.
  const int r = ((exponent % 3) + 3) % 3;
  for (int i = 0; i < r; ++i) m *= 10;
  exponent -= r;
  std::string out = (negative ? "-" : "");
  if (format == Format::kDecimalExponent) {
    out += ToDecimalString(m);
    if (exponent != 0) {
      out += 'e';
      out += std::to_string(exponent);
    }
    return out;
  }
  // There is no suffix above "E", so the excess goes back into the digits: 10^21 prints as
  // "1000E".
  if (exponent > 18) {
    m = SatMul(m, Pow10(exponent - 18));
    exponent = 18;
  }
  static constexpr std::string_view kSuffix[] = {"n", "u", "m", "", "k", "M", "G", "T", "P", "E"};
  out += ToDecimalString(m);
  out += kSuffix[(exponent + 9) / 3];
  return out;
}

void Quantity::Add(const Quantity& o) {
  // Lets a running total that starts from a default Quantity take the format of the first value
  // added.
  if (nanos_ == 0) format_ = o.format_;
  nanos_ = SatAddSigned(nanos_, o.nanos_);
  ClearText();
}

void Quantity::Sub(const Quantity& o) {
  if (nanos_ == 0) format_ = o.format_;
  nanos_ = SatAddSigned(nanos_, -o.nanos_);
  ClearText();
}

void Quantity::Neg() {
  nanos_ = -nanos_;
  // The stored text spells the old value, and String() would prefer it to the new number.
  ClearText();
}

}  // namespace kube
