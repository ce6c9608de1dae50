#include "kube/types/codec.h"

#include <optional>
#include <string_view>

#include "json/record_decode.h"
#include "json/writer.h"
#include "kube/quantity.h"
#include "kube/time.h"
#include "kube/types/meta.h"
#include "kube/types/str.h"

namespace kube {

namespace od = json::od;

namespace {

// A string value's text, or nullopt for null; another type throws. An escaped string is
// unescaped into the parser, so the view lasts until the next value is read.
std::optional<std::string_view> StringOrNull(od::value& v) {
  std::string_view token = v.raw_json_token();
  std::string_view s;
  if (json::record_detail::PlainString(token, s)) return s;
  if (json::record_detail::IsNull(v)) return std::nullopt;
  return v.get_string().value();
}

}  // namespace

void JsonEncode(json::Writer& w, const Time& t) {
  if (t.IsZero()) {
    w.Null();
  } else {
    w.String(t.Rfc3339());
  }
}

void JsonDecode(json::Input in, Time& out) {
  auto s = StringOrNull(in.value());
  out = s ? Time::Parse(*s) : Time();
}

void JsonDecode(json::Input in, Str& out) {
  auto s = StringOrNull(in.value());
  out = s ? Str(*s) : Str();
}

void JsonEncode(json::Writer& w, const Quantity& q) { w.String(q.String()); }

void JsonDecode(json::Input in, Quantity& out) {
  od::value& v = in.value();
  std::string_view token = v.raw_json_token();
  std::string_view s;
  if (json::record_detail::PlainString(token, s)) {
    out = Quantity::Parse(s);
    return;
  }
  switch (v.type().value()) {
    case od::json_type::null:
      out = Quantity();
      return;
    case od::json_type::number: {
      // A bare number is read as the quantity text it spells.
      while (!token.empty() && (token.back() == ' ' || token.back() == '\n' ||
                                token.back() == '\t' || token.back() == '\r')) {
        token.remove_suffix(1);
      }
      out = Quantity::Parse(token);
      return;
    }
    default:
      out = Quantity::Parse(v.get_string().value());
  }
}

void JsonEncode(json::Writer& w, const IntOrString& v) {
  if (v.is_string) {
    w.String(v.str_value);
  } else {
    w.Int(v.int_value);
  }
}

void JsonDecode(json::Input in, IntOrString& out) {
  out = IntOrString();
  if (in.IsNull()) return;
  if (in.value().type().value() == od::json_type::number) {
    in.Decode(out.int_value);
  } else {
    out.is_string = true;
    in.Decode(out.str_value);
  }
}

}  // namespace kube
