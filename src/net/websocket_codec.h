// The WebSocket wire format (RFC 6455) for both roles, without any I/O: frames in and
// out, the sequencing rules of fragmented messages, close payloads, the handshake keys,
// and the UTF-8 rule of text messages. net::WebSocket drives it over a Stream.
//
// No extensions are negotiated, so reserved bits are a protocol error. All functions are
// pure or work on the caller's objects; thread safety is the caller's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace net::ws {

enum class Opcode : uint8_t {
  kContinuation = 0x0,
  kText = 0x1,
  kBinary = 0x2,
  kClose = 0x8,
  kPing = 0x9,
  kPong = 0xA,
};

// Which end we are: a client masks what it sends and expects unmasked frames; a server
// the other way round.
enum class Role { kServer, kClient };

// Close status codes used here.
inline constexpr uint16_t kCloseNormal = 1000;
inline constexpr uint16_t kCloseGoingAway = 1001;
inline constexpr uint16_t kCloseProtocolError = 1002;
inline constexpr uint16_t kCloseInvalidPayload = 1007;
inline constexpr uint16_t kCloseTooBig = 1009;

// Control frames carry at most this many payload bytes.
inline constexpr size_t kMaxControlPayload = 125;

struct Frame {
  bool fin = true;
  Opcode opcode = Opcode::kText;
  std::string payload;  // unmasked
};

bool IsControl(Opcode op);

using MaskKey = std::array<uint8_t, 4>;

// One frame as `role` sends it. A client's frame is masked with `mask`, or with a fresh
// random key when none is given.
std::string EncodeFrame(Role role, Opcode opcode, std::string_view payload, bool fin = true,
                        const std::optional<MaskKey>& mask = std::nullopt);

// A failure of the peer's bytes: the close code to send and the reason.
struct ProtocolError {
  uint16_t close_code = kCloseProtocolError;
  std::string text;
};

// Splits the peer's bytes into frames, checking what a single frame can break: reserved
// bits, unknown opcodes, control frames that are fragmented or too long, the masking rule
// of the role and the frame size limit.
class FrameDecoder {
 public:
  enum class Result { kNeedMore, kFrame, kError };

  FrameDecoder(Role role, size_t max_payload) : role_(role), max_payload_(max_payload) {}

  // Takes one whole frame off the front of `buf` into *out. kNeedMore leaves `buf` as it
  // was. After kError the stream is unusable.
  Result Next(std::string& buf, Frame* out, ProtocolError* error) const;

 private:
  Role role_;
  size_t max_payload_;
};

// Joins data frames into messages and checks the fragmentation rules: a continuation
// needs a started message, a new message may not start inside another, and a message may
// not grow past the limit. Control frames do not pass through here.
class MessageAssembler {
 public:
  enum class Result { kPartial, kMessage, kError };

  explicit MessageAssembler(size_t max_message) : max_message_(max_message) {}

  // On kMessage, *message and *type hold the whole message (type kText or kBinary).
  Result Add(Frame frame, std::string* message, Opcode* type, ProtocolError* error);

 private:
  size_t max_message_;
  bool in_message_ = false;
  Opcode type_ = Opcode::kText;
  std::string buffer_;
};

// The payload of a close frame: the code in network order and a reason.
std::string ClosePayload(uint16_t code, std::string_view reason = "");
struct CloseStatus {
  uint16_t code = 0;  // 0: the frame carried no code (1005 on the wire is never sent)
  std::string reason;
};
// False for a payload that no valid close frame carries (one byte, a code that may not be
// sent, a reason that is not UTF-8).
bool ParseClosePayload(std::string_view payload, CloseStatus* out);

// A fresh Sec-WebSocket-Key (base64 of 16 random bytes) and the Sec-WebSocket-Accept the
// server must answer for a key.
std::string NewHandshakeKey();
std::string AcceptKey(std::string_view key);

// RFC 3629 UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(std::string_view s);
// How many bytes at the end of `s` start a multi-byte character that is not complete yet
// (0 to 3): bytes worth holding back until more arrive. 0 when the end is complete or
// when those bytes could never become a valid character.
size_t IncompleteUtf8Tail(std::string_view s);

}  // namespace net::ws
