/*
 * Checks the WebSocket layer from single frames up to whole messages. Frames are encoded and
 * compared with known bytes, or fed back through a decoder in the opposite role, since masking
 * depends on who sends. Decoded frames are the input of the assembler, which joins fragments and
 * carries state from one call to the next, so the order of the calls matters there. Close
 * payloads, handshake keys and UTF-8 checks are tested on their own, mostly through tables whose
 * row name is printed on failure.
 */
#include "net/websocket_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace net::ws;

// Takes ints so that values above 0x7f can be listed without a narrowing error. Zero bytes are
// kept, which a string built from a plain literal would cut off.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

// The examples of RFC 6455 section 5.7, byte for byte.
TEST(WebSocketCodecTest, EncodesTheExamplesOfTheRfc) {
  // A fixed key makes the masked output predictable. Payload byte i is XORed with key byte i % 4:
  // 'H' gives 0x48 ^ 0x37 = 0x7f, and the fifth byte 'o' starts the key again, 0x6f ^ 0x37 = 0x58.
  const MaskKey rfc_mask{0x37, 0xfa, 0x21, 0x3d};
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  };
  // The two long rows compare the header alone. 256 needs the marker 0x7e and two big-endian
  // length bytes, four bytes in all; 65536 no longer fits 16 bits, so 0x7f and eight length bytes
  // follow, ten in all.
  std::vector<Case> cases = {
      {"unmasked text", EncodeFrame(Role::kServer, Opcode::kText, "Hello"),
       Bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f})},
      {"masked text", EncodeFrame(Role::kClient, Opcode::kText, "Hello", true, rfc_mask),
       Bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})},
      {"first fragment", EncodeFrame(Role::kServer, Opcode::kText, "Hel", false),
       Bytes({0x01, 0x03, 0x48, 0x65, 0x6c})},
      {"last fragment", EncodeFrame(Role::kServer, Opcode::kContinuation, "lo"),
       Bytes({0x80, 0x02, 0x6c, 0x6f})},
      {"unmasked ping", EncodeFrame(Role::kServer, Opcode::kPing, "Hello"),
       Bytes({0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f})},
      {"masked pong", EncodeFrame(Role::kClient, Opcode::kPong, "Hello", true, rfc_mask),
       Bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58})},
      {"256 bytes", EncodeFrame(Role::kServer, Opcode::kBinary, std::string(256, 'x')).substr(0, 4),
       Bytes({0x82, 0x7e, 0x01, 0x00})},
      {"64 KiB", EncodeFrame(Role::kServer, Opcode::kBinary, std::string(65536, 'x')).substr(0, 10),
       Bytes({0x82, 0x7f, 0, 0, 0, 0, 0, 1, 0, 0})},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// Each length form, each role: what one end encodes the other decodes unchanged.
TEST(WebSocketCodecTest, FramesOfEveryLengthFormSurviveTheRoundTrip) {
  // The lengths sit on both sides of each switch of form: 125 is the last to fit the 7-bit field,
  // 126 to 65535 use 16 bits, 65536 and up use 64. 126 and 127 are also the marker values
  // themselves, so they must not be written as plain lengths.
  for (size_t len : {0, 1, 125, 126, 127, 65535, 65536, 70000}) {
    for (Role sender : {Role::kClient, Role::kServer}) {
      std::string payload(len, '\0');
      // Neighbouring bytes differ, so a payload that is shifted or unmasked with the wrong key
      // byte does not compare equal.
      for (size_t i = 0; i < len; ++i) payload[i] = static_cast<char>(i * 7);
      std::string wire = EncodeFrame(sender, Opcode::kBinary, payload);
      Role receiver = sender == Role::kClient ? Role::kServer : Role::kClient;
      // The limit of 1048576 bytes lies well above the longest payload, so it plays no part here.
      FrameDecoder dec(receiver, 1 << 20);
      // Byte by byte: every prefix needs more, the whole is one frame and nothing is left.
      std::string buf;
      Frame f;
      ProtocolError err;
      // Stops one byte short of the whole frame. The buffer is never refilled, so the decoder must
      // leave an incomplete frame in it untouched.
      for (size_t i = 0; i + 1 < wire.size(); ++i) {
        buf.push_back(wire[i]);
        ASSERT_EQ(dec.Next(buf, &f, &err), FrameDecoder::Result::kNeedMore) << len << " at " << i;
      }
      buf.push_back(wire.back());
      ASSERT_EQ(dec.Next(buf, &f, &err), FrameDecoder::Result::kFrame) << len;
      EXPECT_TRUE(buf.empty());
      EXPECT_TRUE(f.fin);
      EXPECT_EQ(f.opcode, Opcode::kBinary);
      EXPECT_EQ(f.payload, payload) << len;
    }
  }
}

TEST(WebSocketCodecTest, RefusesFramesThatBreakTheRules) {
  struct Case {
    const char* name;
    Role receiver;
    std::string wire;
    uint16_t close_code;
  };
  std::string masked_hdr = Bytes({0x80, 0, 0, 0, 0});  // mask bit set, zero key
  // Several rows end before the payload they announce, so the answer must be an error from the
  // header alone, not a request for more bytes. "long close" announces 0x007e = 126 bytes, one
  // more than a control frame may carry; "over the limit" announces 0x0401 = 1025 against a limit
  // of 1024.
  std::vector<Case> cases = {
      {"reserved bit", Role::kClient, Bytes({0xc1, 0x00}), kCloseProtocolError},
      {"unknown data opcode", Role::kClient, Bytes({0x83, 0x00}), kCloseProtocolError},
      {"unknown control opcode", Role::kClient, Bytes({0x8b, 0x00}), kCloseProtocolError},
      {"fragmented ping", Role::kClient, Bytes({0x09, 0x00}), kCloseProtocolError},
      {"long close", Role::kClient, Bytes({0x88, 0x7e, 0x00, 0x7e}), kCloseProtocolError},
      {"unmasked to a server", Role::kServer, Bytes({0x81, 0x00}), kCloseProtocolError},
      {"masked to a client", Role::kClient, Bytes({0x81, 0x80, 1, 2, 3, 4}), kCloseProtocolError},
      {"over the limit", Role::kClient, Bytes({0x82, 0x7e, 0x04, 0x01}), kCloseTooBig},
      {"length with the top bit", Role::kClient, Bytes({0x82, 0x7f, 0x80, 0, 0, 0, 0, 0, 0, 0}),
       kCloseProtocolError},
  };
  for (auto& c : cases) {
    FrameDecoder dec(c.receiver, 1024);
    Frame f;
    ProtocolError err;
    EXPECT_EQ(dec.Next(c.wire, &f, &err), FrameDecoder::Result::kError) << c.name;
    EXPECT_EQ(err.close_code, c.close_code) << c.name;
    EXPECT_FALSE(err.text.empty()) << c.name;
  }
}

TEST(WebSocketCodecTest, AssemblesFragmentsAndRefusesBadSequences) {
  auto frame = [](bool fin, Opcode op, std::string p) { return Frame{fin, op, std::move(p)}; };
  {
    MessageAssembler a(16);
    std::string msg;
    Opcode type;
    ProtocolError err;
    EXPECT_EQ(a.Add(frame(false, Opcode::kBinary, "ab"), &msg, &type, &err),
              MessageAssembler::Result::kPartial);
    // An empty fragment in the middle is legal: it adds nothing and does not end the message.
    EXPECT_EQ(a.Add(frame(false, Opcode::kContinuation, ""), &msg, &type, &err),
              MessageAssembler::Result::kPartial);
    EXPECT_EQ(a.Add(frame(true, Opcode::kContinuation, "cd"), &msg, &type, &err),
              MessageAssembler::Result::kMessage);
    EXPECT_EQ(msg, "abcd");
    // The type comes from the first fragment; the last frame only says continuation.
    EXPECT_EQ(type, Opcode::kBinary);
    // The next message starts afresh.
    EXPECT_EQ(a.Add(frame(true, Opcode::kText, "x"), &msg, &type, &err),
              MessageAssembler::Result::kMessage);
    EXPECT_EQ(msg, "x");
    EXPECT_EQ(type, Opcode::kText);
  }
  struct Case {
    const char* name;
    std::vector<Frame> frames;  // the last one fails
    uint16_t close_code;
  };
  // In the last row each fragment fits the limit of 16 by itself, but 10 + 7 = 17 does not: the
  // limit holds for the assembled message.
  std::vector<Case> cases = {
      {"continuation first", {frame(true, Opcode::kContinuation, "a")}, kCloseProtocolError},
      {"text inside text",
       {frame(false, Opcode::kText, "a"), frame(true, Opcode::kText, "b")},
       kCloseProtocolError},
      {"fragments past the limit",
       {frame(false, Opcode::kText, "0123456789"), frame(true, Opcode::kContinuation, "0123456")},
       kCloseTooBig},
  };
  for (auto& c : cases) {
    MessageAssembler a(16);
    std::string msg;
    Opcode type;
    ProtocolError err;
    // Each frame before the last must be accepted as partial, so that the error is pinned to the
    // last one. With a single frame the loop does not run.
    for (size_t i = 0; i + 1 < c.frames.size(); ++i) {
      ASSERT_EQ(a.Add(c.frames[i], &msg, &type, &err), MessageAssembler::Result::kPartial)
          << c.name;
    }
    EXPECT_EQ(a.Add(c.frames.back(), &msg, &type, &err), MessageAssembler::Result::kError)
        << c.name;
    EXPECT_EQ(err.close_code, c.close_code) << c.name;
  }
}

TEST(WebSocketCodecTest, ClosePayloads) {
  // The code goes first in big-endian order, 1000 = 0x03e8, and the reason follows without a
  // terminator.
  EXPECT_EQ(ClosePayload(1000), Bytes({0x03, 0xe8}));
  EXPECT_EQ(ClosePayload(4001, "bye"), Bytes({0x0f, 0xa1}) + "bye");
  struct Case {
    std::string payload;
    bool valid;
    uint16_t code;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"", true, 0, ""},
      {Bytes({0x03, 0xe8}), true, 1000, ""},
      {Bytes({0x0f, 0xa1}) + "bye", true, 4001, "bye"},
      {Bytes({0x03}), false, 0, ""},              // one byte
      {Bytes({0x03, 0xed}), false, 0, ""},        // 1005 is never sent
      {Bytes({0x03, 0xee}), false, 0, ""},        // nor 1006
      {Bytes({0x03, 0xe8, 0xff}), false, 0, ""},  // reason not UTF-8
      {Bytes({0x01, 0x00}), false, 0, ""},        // 256
  };
  for (const auto& c : cases) {
    CloseStatus st;
    EXPECT_EQ(ParseClosePayload(c.payload, &st), c.valid) << testing::PrintToString(c.payload);
    // The code and reason in refused rows are fillers and are not compared.
    if (c.valid) {
      EXPECT_EQ(st.code, c.code);
      EXPECT_EQ(st.reason, c.reason);
    }
  }
}

TEST(WebSocketCodecTest, HandshakeKeys) {
  // RFC 6455 section 1.3.
  EXPECT_EQ(AcceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  std::string a = NewHandshakeKey(), b = NewHandshakeKey();
  EXPECT_EQ(a.size(), 24u);  // 16 bytes in base64
  // Each handshake needs a fresh key, so two calls must not return the same one.
  EXPECT_NE(a, b);
}

// The tail is the number of bytes at the end that begin a character which further bytes could
// still complete. It is 0 both when the text ends on a whole character and when the ending can
// never become valid. It is judged apart from the rest: in the last row the leading 0xff makes the
// text invalid, yet the two bytes of the cut character still count.
TEST(WebSocketCodecTest, Utf8ValidityAndIncompleteTails) {
  struct Case {
    const char* name;
    std::string s;
    bool valid;
    size_t tail;
  };
  const std::string zhong = "\xe4\xb8\xad";      // 中
  const std::string smile = "\xf0\x9f\x98\x80";  // U+1F600
  std::vector<Case> cases = {
      {"ascii", "ls -l\r\n", true, 0},
      {"empty", "", true, 0},
      {"whole 3-byte", "a" + zhong, true, 0},
      {"3-byte cut after 1", "a" + zhong.substr(0, 1), false, 1},
      {"3-byte cut after 2", "a" + zhong.substr(0, 2), false, 2},
      {"4-byte cut after 3", smile.substr(0, 3), false, 3},
      {"whole 4-byte", smile, true, 0},
      {"lone continuation", "a\x80", false, 0},
      {"invalid byte ff", "a\xff", false, 0},
      {"overlong 2-byte", "\xc0\xaf", false, 0},
      {"overlong lead alone", "\xc1", false, 0},
      {"surrogate", "\xed\xa0\x80", false, 0},
      {"surrogate prefix", "\xed\xa0", false, 0},  // could never become valid
      {"above U+10FFFF", "\xf4\x90\x80\x80", false, 0},
      {"lead then ascii",
       "\xe4"
       "a",
       false, 0},
      {"binary then a cut char", "\xff" + zhong.substr(0, 2), false, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidUtf8(c.s), c.valid) << c.name;
    EXPECT_EQ(IncompleteUtf8Tail(c.s), c.tail) << c.name;
  }
}

}  // namespace
