// How the leaf values of Kubernetes objects read and write JSON, for the generic record
// encoder and decoder (json/record_encode.h, json/record_decode.h), which find these by
// argument-dependent lookup:
//   Time         RFC 3339; written in UTC to the second, null when zero; null reads as zero
//   Quantity     canonical text ("100m", "1Gi"); a bare number reads as the text it spells
//   IntOrString  a JSON number or a JSON string
//   Str          a JSON string (written as one by the generic encoder); null reads as empty
// Decoding errors throw (std::invalid_argument for times, kube::QuantityError, or
// simdjson's error for a value of the wrong type).
#pragma once

namespace json {
class Writer;
class Input;
}  // namespace json

namespace kube {

class Time;
class Quantity;
struct IntOrString;
class Str;

void JsonEncode(json::Writer& w, const Time& t);
void JsonDecode(json::Input in, Time& out);

void JsonEncode(json::Writer& w, const Quantity& q);
void JsonDecode(json::Input in, Quantity& out);

void JsonEncode(json::Writer& w, const IntOrString& v);
void JsonDecode(json::Input in, IntOrString& out);

void JsonDecode(json::Input in, Str& out);

}  // namespace kube
