#include "kube/types/codec.h"

#include "json/record_decode.h"
#include "json/writer.h"
#include "kube/quantity.h"
#include "kube/time.h"
#include "kube/types/meta.h"
#include "kube/types/str.h"

namespace kube {

namespace od = json::od;

void JsonEncode(json::Writer& w, const Time& t) {
  if (t.IsZero()) {
    w.Null();
  } else {
    w.String(t.Rfc3339());
  }
}

void JsonDecode(json::Input in, Time& out) {
  od::value& v = in.value();
  std::string_view token = v.raw_json_token();
  std::string_view s;
  if (json::record_detail::PlainString(token, s)) {
    out = Time::Parse(s);
  } else if (in.IsNull()) {
    out = Time();
  } else {
    out = Time::Parse(v.get_string().value());
  }
}

void JsonDecode(json::Input in, Str& out) {
  od::value& v = in.value();
  std::string_view token = v.raw_json_token();
  std::string_view s;
  if (json::record_detail::PlainString(token, s)) {
    out = Str(s);
  } else if (in.IsNull()) {
    out.clear();
  } else {
    out = Str(std::string_view(v.get_string().value()));
  }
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
