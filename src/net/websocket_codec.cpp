/*
 * Converts between WebSocket frames and raw bytes, working only on buffers the caller passes in.
 * Received bytes go through FrameDecoder::Next, which takes one frame at a time off the front of
 * the buffer; data frames then go to MessageAssembler::Add and close payloads to
 * ParseClosePayload. The decoder keeps nothing between calls, but the assembler remembers the open
 * message, so frames must be added in the order they arrived. Neither checks that text is UTF-8;
 * that is left to callers of IsValidUtf8.
 */
#include "net/websocket_codec.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <stdexcept>

namespace net::ws {
namespace {

std::string Base64(const unsigned char* data, size_t n) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // writes: 16 bytes need 4 * 6 + 1 = 25. The returned length leaves out the NUL, so the resize
  // drops it.
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<size_t>(len));
  return out;
}

MaskKey RandomMask() {
  MaskKey k{};
  // A failure throws out through EncodeFrame, so a client's send can end in an exception.
  if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) {
    throw std::runtime_error("websocket: no random bytes for a mask");
  }
  return k;
}

bool KnownOpcode(uint8_t op) { return op <= 0x2 || (op >= 0x8 && op <= 0xA); }

// Length of the UTF-8 sequence a lead byte starts (0: not a lead byte), and the range the
// second byte must fall in (this is where overlong forms, surrogates and values above
// U+10FFFF are refused).
struct Lead {
  size_t len;
  unsigned char lo, hi;
};
Lead LeadOf(unsigned char c) {
  // The range is unused here: with a length of 1, ValidPrefix never enters its loop.
  if (c < 0x80) return {1, 0, 0};
  // C0 and C1 are left out because they could only encode values below U+0080, which fit in one
  // byte.
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  // E0 A0 80 is U+0800, the first value that needs three bytes.
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  // ED 9F BF is U+D7FF, the last value before the surrogates.
  if (c == 0xED) return {3, 0x80, 0x9F};
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  // F4 8F BF BF is U+10FFFF.
  if (c == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// How many bytes of a sequence starting at s[i] are valid, up to its full length.
size_t ValidPrefix(std::string_view s, size_t i, const Lead& lead) {
  // Starts at 1 because LeadOf has already accepted the lead byte. E2 82 at the end of the input
  // gives 2, E2 41 gives 1.
  size_t k = 1;
  for (; k < lead.len && i + k < s.size(); ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    bool ok = k == 1 ? (c >= lead.lo && c <= lead.hi) : (c & 0xC0) == 0x80;
    if (!ok) break;
  }
  return k;
}

}  // namespace

bool IsControl(Opcode op) { return (static_cast<uint8_t>(op) & 0x8) != 0; }

std::string EncodeFrame(Role role, Opcode opcode, std::string_view payload, bool fin,
                        const std::optional<MaskKey>& mask) {
  std::string f;
  // 14 is the largest header: 2 fixed bytes, 8 of extended length and 4 of mask key.
  f.reserve(payload.size() + 14);
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | static_cast<uint8_t>(opcode)));
  const bool masked = role == Role::kClient;
  const uint8_t mask_bit = masked ? 0x80 : 0;
  size_t n = payload.size();
  // The shortest length form that fits is used. A payload of 200 bytes is sent as 126, 0x00, 0xC8.
  if (n < 126) {
    f.push_back(static_cast<char>(mask_bit | n));
  } else if (n <= 0xFFFF) {
    f.push_back(static_cast<char>(mask_bit | 126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n & 0xFF));
  } else {
    f.push_back(static_cast<char>(mask_bit | 127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>((uint64_t{n} >> (8 * i)) & 0xFF));
  }
  if (!masked) {
    f.append(payload);
    return f;
  }
  MaskKey key = mask ? *mask : RandomMask();
  f.append(reinterpret_cast<const char*>(key.data()), key.size());
  for (size_t i = 0; i < n; ++i) f.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
  return f;
}

FrameDecoder::Result FrameDecoder::Next(std::string& buf, Frame* out, ProtocolError* error) const {
  auto fail = [&](uint16_t code, std::string text) {
    *error = {code, std::move(text)};
    return Result::kError;
  };
  // Each kNeedMore return comes before buf is changed, so a later call parses the same header
  // again from its first byte.
  if (buf.size() < 2) return Result::kNeedMore;
  auto b0 = static_cast<uint8_t>(buf[0]);
  auto b1 = static_cast<uint8_t>(buf[1]);
  if (b0 & 0x70) return fail(kCloseProtocolError, "websocket: reserved bits set");
  uint8_t op = b0 & 0x0F;
  if (!KnownOpcode(op)) {
    return fail(kCloseProtocolError, "websocket: unknown opcode " + std::to_string(op));
  }
  const bool fin = b0 & 0x80;
  const bool masked = b1 & 0x80;
  uint64_t len = b1 & 0x7F;
  size_t pos = 2;
  if (len == 126) {
    if (buf.size() < 4) return Result::kNeedMore;
    len = (uint64_t{static_cast<uint8_t>(buf[2])} << 8) | static_cast<uint8_t>(buf[3]);
    pos = 4;
  } else if (len == 127) {
    if (buf.size() < 10) return Result::kNeedMore;
    len = 0;
    for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<uint8_t>(buf[2 + i]);
    if (len >> 63) return fail(kCloseProtocolError, "websocket: invalid frame length");
    pos = 10;
  }
  if (IsControl(static_cast<Opcode>(op))) {
    if (!fin) return fail(kCloseProtocolError, "websocket: fragmented control frame");
    if (len > kMaxControlPayload) {
      return fail(kCloseProtocolError, "websocket: control frame longer than 125 bytes");
    }
  }
  // Clients must mask what they send and servers must not (RFC 6455 5.1).
  if (role_ == Role::kServer && !masked) {
    return fail(kCloseProtocolError, "websocket: client frame not masked");
  }
  if (role_ == Role::kClient && masked) {
    return fail(kCloseProtocolError, "websocket: server frame masked");
  }
  // Decided from the header alone, so an oversized frame is refused without waiting for its
  // payload. A length equal to the limit passes.
  if (len > max_payload_) return fail(kCloseTooBig, "websocket: read limit exceeded");
  size_t key_len = masked ? 4 : 0;
  if (buf.size() < pos + key_len + len) return Result::kNeedMore;
  out->fin = fin;
  out->opcode = static_cast<Opcode>(op);
  out->payload.assign(buf, pos + key_len, static_cast<size_t>(len));
  if (masked) {
    // XOR with the same key undoes the mask. The key is read from buf itself, so the erase must
    // come after this loop.
    for (size_t i = 0; i < out->payload.size(); ++i) {
      out->payload[i] = static_cast<char>(out->payload[i] ^ buf[pos + i % 4]);
    }
  }
  // Bytes of following frames stay in buf, so the caller should call Next again before reading
  // more from the stream.
  buf.erase(0, pos + key_len + static_cast<size_t>(len));
  return Result::kFrame;
}

MessageAssembler::Result MessageAssembler::Add(Frame frame, std::string* message, Opcode* type,
                                               ProtocolError* error) {
  if (frame.opcode == Opcode::kContinuation) {
    if (!in_message_) {
      *error = {kCloseProtocolError, "websocket: continuation frame without a message"};
      return Result::kError;
    }
  } else {
    if (in_message_) {
      *error = {kCloseProtocolError, "websocket: new message inside a fragmented message"};
      return Result::kError;
    }
    in_message_ = true;
    // Kept from the first frame, since continuation frames do not say whether the message is text
    // or binary.
    type_ = frame.opcode;
    buffer_.clear();
  }
  // The limit covers the sum of the fragments: with a limit of 10, fragments of 6 and 5 bytes fail
  // on the second.
  if (buffer_.size() + frame.payload.size() > max_message_) {
    *error = {kCloseTooBig, "websocket: read limit exceeded"};
    return Result::kError;
  }
  if (buffer_.empty()) {
    buffer_ = std::move(frame.payload);
  } else {
    buffer_ += frame.payload;
  }
  if (!frame.fin) return Result::kPartial;
  in_message_ = false;
  *message = std::move(buffer_);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  buffer_.clear();
  *type = type_;
  return Result::kMessage;
}

std::string ClosePayload(uint16_t code, std::string_view reason) {
  std::string p;
  p.push_back(static_cast<char>(code >> 8));
  p.push_back(static_cast<char>(code & 0xFF));
  // The code takes two of the 125 bytes, so a reason is cut after 123.
  p.append(reason.substr(0, kMaxControlPayload - 2));
  return p;
}

bool ParseClosePayload(std::string_view payload, CloseStatus* out) {
  *out = {};
  // An empty payload is valid and leaves code 0, which WebSocket::Read answers with an empty close
  // payload.
  if (payload.empty()) return true;
  if (payload.size() == 1) return false;
  uint16_t code = static_cast<uint16_t>((static_cast<uint8_t>(payload[0]) << 8) |
                                        static_cast<uint8_t>(payload[1]));
  // Codes a peer may send: 1000-1003, 1007-1011 and the registered/private 3000-4999.
  bool ok = (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
            (code >= 3000 && code <= 4999);
  std::string_view reason = payload.substr(2);
  if (!ok || !IsValidUtf8(reason)) return false;
  out->code = code;
  out->reason = std::string(reason);
  return true;
}

std::string NewHandshakeKey() {
  unsigned char raw[16];
  if (RAND_bytes(raw, sizeof raw) != 1) {
    throw std::runtime_error("websocket: no random bytes for a key");
  }
  return Base64(raw, sizeof raw);
}

std::string AcceptKey(std::string_view key) {
  std::string s(key);
  s += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  // The 20-byte digest becomes 28 base64 characters.
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  return Base64(digest, SHA_DIGEST_LENGTH);
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    Lead lead = LeadOf(static_cast<unsigned char>(s[i]));
    if (lead.len == 0) return false;
    // A sequence cut off by the end of the input fails too, so pass whole text, not a chunk that
    // may end inside a character.
    if (lead.len > 1 && ValidPrefix(s, i, lead) != lead.len) return false;
    i += lead.len;
  }
  return true;
}

size_t IncompleteUtf8Tail(std::string_view s) {
  // A lead byte at most three bytes from the end whose sequence runs past the end.
  for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    size_t i = s.size() - back;
    auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    Lead lead = LeadOf(c);
    if (lead.len <= back) return 0;  // complete (or not a lead byte at all)
    // For a tail of E2 82 the lead is found at back = 2, needs 3 bytes and both present are valid,
    // so 2 is returned. For E0 80 the second byte is out of range, so the result is 0.
    return ValidPrefix(s, i, lead) == back ? back : 0;
  }
  // Reached when the input is empty or the bytes looked at are all continuation bytes; three of
  // them already complete the longest sequence.
  return 0;
}

}  // namespace net::ws
