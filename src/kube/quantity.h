// Kubernetes resource quantities (resource.Quantity): "100m", "1.5Gi", "1e3", "16374584Ki".
// A Quantity is an exact value in units of 10^-9 (a 128-bit integer; finer inputs are rounded
// away from zero to the next nano, as Kubernetes does) plus the format it was written in,
// which String() keeps. Values beyond about 1.7e29 saturate. Parse throws QuantityError
// carrying Kubernetes' own error texts. A Quantity is a plain value: thread-compatible.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kube {

class QuantityError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The two texts Parse throws (ParseQuantity's ErrFormatWrong and ErrSuffix).
inline constexpr std::string_view kQuantityFormatError =
    "quantities must match the regular expression "
    "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
inline constexpr std::string_view kQuantitySuffixError = "unable to parse quantity's suffix";

class Quantity {
 public:
  __extension__ typedef __int128 Nanos;

  enum class Format : uint8_t {
    kDecimalSI,        // 100m, 5k, 1G
    kBinarySI,         // 5Ki, 1Gi
    kDecimalExponent,  // 1e3, 12e-3
  };

  // Zero, decimal SI.
  Quantity() = default;

  static Quantity Parse(std::string_view text);
  static std::optional<Quantity> TryParse(std::string_view text, std::string* error = nullptr);

  // NewQuantity: `value` whole units.
  static Quantity FromInt(int64_t value, Format format);
  // NewMilliQuantity: `milli` thousandths.
  static Quantity FromMilli(int64_t milli, Format format);
  // NewScaledQuantity: value * 10^scale, decimal SI.
  static Quantity FromScaled(int64_t value, int scale);
  // An exact nano count.
  static Quantity FromNanos(Nanos nanos, Format format);

  Format format() const { return format_; }
  Nanos nanos() const { return nanos_; }

  // Canonical text (what the API server writes back): the format kept, no fraction, the
  // largest suffix that loses nothing. A parsed text that already was canonical comes back
  // exactly as given ("+5", "1500u"; kept for texts of up to 14 characters).
  std::string String() const;

  // Whole units / thousandths, rounded away from zero; they wrap silently beyond int64 as
  // Kubernetes' do.
  int64_t Value() const { return ScaledValue(0); }
  int64_t MilliValue() const { return ScaledValue(-3); }
  // The value in units of 10^scale (scale >= -9), rounded away from zero.
  int64_t ScaledValue(int scale) const;
  // The value as a double (approximate; for ratios only).
  double AsApproximateDouble() const;

  bool IsZero() const { return nanos_ == 0; }
  int Sign() const { return nanos_ > 0 ? 1 : (nanos_ < 0 ? -1 : 0); }
  // Numeric comparison; the format does not matter (1Gi == 1024Mi).
  int Cmp(const Quantity& o) const { return nanos_ < o.nanos_ ? -1 : (nanos_ > o.nanos_ ? 1 : 0); }
  friend bool operator==(const Quantity& a, const Quantity& b) { return a.nanos_ == b.nanos_; }
  friend std::strong_ordering operator<=>(const Quantity& a, const Quantity& b) {
    return a.Cmp(b) <=> 0;
  }

  // Arithmetic keeps this quantity's format, or takes the other's when this one is zero.
  void Add(const Quantity& o);
  void Sub(const Quantity& o);
  void Neg();
  Quantity& operator+=(const Quantity& o) {
    Add(o);
    return *this;
  }
  friend Quantity operator+(Quantity a, const Quantity& b) {
    a.Add(b);
    return a;
  }

 private:
  static constexpr size_t kMaxText = 14;

  void SetText(std::string_view text);
  void ClearText() { text_len_ = 0; }

  // 32 bytes: quantities fill the resource maps of every container.
  Nanos nanos_ = 0;
  Format format_ = Format::kDecimalSI;
  // The input text when it was canonical already but spelled differently from what String()
  // computes ("+5", "01"); text_len_ == 0 otherwise.
  uint8_t text_len_ = 0;
  char text_[kMaxText] = {};
};

}  // namespace kube
