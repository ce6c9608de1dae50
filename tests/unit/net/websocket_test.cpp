/*
 * Plays the peer's half of a WebSocket conversation from a prepared script, then decodes what the
 * socket wrote back and checks it as the peer would see it. The role given to the encoder or
 * decoder is the sender's or the peer's: a server socket is fed client frames, and its output is
 * decoded with the client role. The stream is moved into the socket, so a test that inspects the
 * output takes a reference first and uses it while the socket is alive. Pongs and close frames are
 * output too, so the expected frame counts include them.
 */
#include "net/websocket.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/scripted_stream.h"

namespace {

using namespace net::ws;
using testing_support::ScriptedStream;

// The vectors run in parallel: binary[i] tells whether messages[i] was a binary message.
struct Received {
  std::vector<std::string> messages;
  std::vector<bool> binary;
};

// Reads until Read() returns no value. That happens after a clean close as well as after a
// failure, so callers look at error() and peer_close() to tell them apart. An empty message is
// still a value and does not end the loop.
Received ReadAll(net::WebSocket& ws) {
  Received r;
  bool bin = false;
  while (auto m = ws.Read(&bin)) {
    r.messages.push_back(*m);
    r.binary.push_back(bin);
  }
  return r;
}

// Frames of the peer's side, as `role` sends them.
std::string Peer(Role role, Opcode op, std::string_view p, bool fin = true) {
  return EncodeFrame(role, op, p, fin);
}

// Decodes what our side wrote, as the peer would.
std::vector<Frame> Decode(std::string wire, Role peer_role) {
  FrameDecoder dec(peer_role, 1 << 24);
  std::vector<Frame> out;
  Frame f;
  ProtocolError err;
  while (dec.Next(wire, &f, &err) == FrameDecoder::Result::kFrame) out.push_back(f);
  // Next() takes whole frames off the front of wire, so leftover bytes mean a truncated or invalid
  // frame was written.
  EXPECT_TRUE(wire.empty()) << "undecodable bytes written: " << err.text;
  return out;
}

net::WebSocketOptions Opts(Role role) {
  net::WebSocketOptions o;
  o.role = role;
  // 1 MiB, far above the largest message sent here; the test of oversized messages lowers it to
  // 1024.
  o.max_message = 1 << 20;
  return o;
}

// A browser's conversation, read through every size of short read: messages come out
// whole, the ping in the middle of a fragmented message is answered, the close is echoed.
TEST(NetWebSocketTest, ShortReadsOfEverySizeGiveTheSameMessages) {
  // 70000 bytes is more than the 65535 a 16-bit frame length can hold, so this message needs the
  // 64-bit length form.
  const std::string big(70000, 'z');
  // Seven frames make four messages: "hel" is sent without the final flag and "lo" completes it,
  // with a ping in between. The binary payload is built with an explicit length because its first
  // byte is NUL, which would otherwise end the string.
  const std::string script =
      Peer(Role::kClient, Opcode::kText, "hel", false) + Peer(Role::kClient, Opcode::kPing, "p") +
      Peer(Role::kClient, Opcode::kContinuation, "lo") + Peer(Role::kClient, Opcode::kText, "") +
      Peer(Role::kClient, Opcode::kBinary, std::string("\x00\xff", 2)) +
      Peer(Role::kClient, Opcode::kBinary, big) +
      Peer(Role::kClient, Opcode::kClose, ClosePayload(1000));
  // A limit of 1 splits even the frame headers, while 1 << 20 exceeds the whole script, so several
  // frames may arrive in a single read.
  for (size_t max_read : {1, 2, 3, 5, 13, 4096, 1 << 20}) {
    auto stream =
        std::make_unique<ScriptedStream>(script, ScriptedStream::Options{.max_read = max_read});
    ScriptedStream& s = *stream;
    net::WebSocket ws(std::move(stream), Opts(Role::kServer));
    Received r = ReadAll(ws);
    ASSERT_EQ(r.messages.size(), 4u) << max_read;
    EXPECT_EQ(r.messages[0], "hello");
    EXPECT_EQ(r.messages[1], "");
    EXPECT_EQ(r.messages[2], std::string("\x00\xff", 2));
    EXPECT_EQ(r.messages[3], big);
    EXPECT_EQ(r.binary, (std::vector<bool>{false, false, true, true}));
    EXPECT_EQ(ws.error(), "");
    ASSERT_TRUE(ws.peer_close().has_value());
    EXPECT_EQ(ws.peer_close()->code, 1000);
    auto wrote = Decode(s.Written(), Role::kClient);
    // Only the pong and the echoed close may be written. The pong must repeat the ping's payload.
    ASSERT_EQ(wrote.size(), 2u);
    EXPECT_EQ(wrote[0].opcode, Opcode::kPong);
    EXPECT_EQ(wrote[0].payload, "p");
    EXPECT_EQ(wrote[1].opcode, Opcode::kClose);
    EXPECT_EQ(wrote[1].payload, ClosePayload(1000));
    EXPECT_FALSE(ws.WriteText("after the close")) << "closed sockets refuse writes";
  }
}

// Every operation of a conversation, failed in turn: the socket ends cleanly at that
// point (no hang, no crash, an error told), and the messages before it are intact.
TEST(NetWebSocketTest, AFailureAtAnyOperationEndsTheSocketCleanly) {
  const std::string script = Peer(Role::kServer, Opcode::kText, "one") +
                             Peer(Role::kServer, Opcode::kPing, "") +
                             Peer(Role::kServer, Opcode::kBinary, "two") +
                             Peer(Role::kServer, Opcode::kClose, ClosePayload(1000));
  bool completed = false;
  // n is the number of the operation that fails. It rises until a run finishes without meeting the
  // failure; the bound of 200 keeps the loop finite if that never happens.
  for (long n = 0; !completed && n < 200; ++n) {
    // Reads of at most 3 bytes spread the script over many operations, so failures fall inside
    // frames as well as between them.
    auto stream = std::make_unique<ScriptedStream>(
        script, ScriptedStream::Options{.max_read = 3, .fail_at = n});
    ScriptedStream& s = *stream;
    net::WebSocket ws(std::move(stream), Opts(Role::kClient));
    // Writing before reading puts the write among the operations that can fail.
    bool wrote = ws.WriteBinary("hi");
    Received r = ReadAll(ws);
    // Operations are numbered from 0: a run of 5 uses numbers 0 to 4, so with n = 5 nothing failed
    // and this is the undisturbed run.
    completed = s.Operations() <= n;  // the failure was never reached
    std::vector<std::string> all = {"one", "two"};
    // Stops the test before the loop below could index past the two expected messages. Fewer are
    // allowed, but they must be the first ones, in order.
    ASSERT_LE(r.messages.size(), all.size());
    for (size_t i = 0; i < r.messages.size(); ++i) EXPECT_EQ(r.messages[i], all[i]) << n;
    // A failure that lost the write or a message must leave an error. One that strikes later, with
    // both messages already delivered, is not required to.
    if (completed) {
      EXPECT_TRUE(wrote);
      EXPECT_EQ(r.messages, all);
      EXPECT_EQ(ws.error(), "");
    } else if (!wrote || r.messages.size() < all.size()) {
      EXPECT_NE(ws.error(), "") << "failure at operation " << n << " went unreported";
    }
    EXPECT_FALSE(ws.WriteText("x")) << n;
  }
  EXPECT_TRUE(completed) << "the script never ran to its end";
}

TEST(NetWebSocketTest, AClientMasksWhatItSendsAndRefusesMaskedFrames) {
  auto stream = std::make_unique<ScriptedStream>(Peer(Role::kClient, Opcode::kText, "masked"));
  ScriptedStream& s = *stream;
  net::WebSocket ws(std::move(stream), Opts(Role::kClient));
  // The write comes before the failing Read(), so the data frame precedes the close frame in the
  // output. Its payload starts with NUL, hence the explicit length of 4.
  ASSERT_TRUE(ws.WriteBinary(std::string("\x00ls\r", 4)));
  EXPECT_FALSE(ws.Read().has_value());
  EXPECT_EQ(ws.error(), "websocket: server frame masked");
  // Decoded as a server decodes: masked frames only.
  auto wrote = Decode(s.Written(), Role::kServer);
  ASSERT_EQ(wrote.size(), 2u);
  EXPECT_EQ(wrote[0].payload, std::string("\x00ls\r", 4));
  EXPECT_EQ(wrote[1].opcode, Opcode::kClose);
  EXPECT_EQ(wrote[1].payload, ClosePayload(kCloseProtocolError));
}

// Each script holds one offending frame. EncodeFrame with the server role gives an unmasked frame,
// which a server must not accept from a client. A close payload, when present, begins with a
// two-byte code, so a single byte is malformed.
TEST(NetWebSocketTest, ProtocolErrorsAreAnsweredWithTheirCloseCode) {
  struct Case {
    const char* name;
    std::string script;
    uint16_t code;
  };
  std::vector<Case> cases = {
      {"unmasked", EncodeFrame(Role::kServer, Opcode::kText, "x"), kCloseProtocolError},
      {"too big", Peer(Role::kClient, Opcode::kBinary, std::string(2000, 'b')), kCloseTooBig},
      {"continuation first", Peer(Role::kClient, Opcode::kContinuation, "x"), kCloseProtocolError},
      {"close of one byte", Peer(Role::kClient, Opcode::kClose, "\x03"), kCloseProtocolError},
  };
  for (const auto& c : cases) {
    auto stream = std::make_unique<ScriptedStream>(c.script);
    ScriptedStream& s = *stream;
    auto o = Opts(Role::kServer);
    // Makes the 2000-byte message of the "too big" case exceed the limit.
    o.max_message = 1024;
    net::WebSocket ws(std::move(stream), o);
    EXPECT_FALSE(ws.Read().has_value()) << c.name;
    EXPECT_NE(ws.error(), "") << c.name;
    auto wrote = Decode(s.Written(), Role::kClient);
    ASSERT_EQ(wrote.size(), 1u) << c.name;
    EXPECT_EQ(wrote[0].opcode, Opcode::kClose) << c.name;
    EXPECT_EQ(wrote[0].payload, ClosePayload(c.code)) << c.name;
  }
}

TEST(NetWebSocketTest, ThePeersCloseCodeIsKeptAndEchoed) {
  auto stream = std::make_unique<ScriptedStream>(
      Peer(Role::kServer, Opcode::kClose, ClosePayload(4000, "bye")));
  ScriptedStream& s = *stream;
  net::WebSocket ws(std::move(stream), Opts(Role::kClient));
  EXPECT_FALSE(ws.Read().has_value());
  ASSERT_TRUE(ws.peer_close().has_value());
  EXPECT_EQ(ws.peer_close()->code, 4000);
  EXPECT_EQ(ws.peer_close()->reason, "bye");
  // A close sent by the peer is no error, even with a code other than 1000.
  EXPECT_EQ(ws.error(), "");
  auto wrote = Decode(s.Written(), Role::kServer);
  ASSERT_EQ(wrote.size(), 1u);
  // The echo carries the code alone; the reason "bye" is not sent back.
  EXPECT_EQ(wrote[0].payload, ClosePayload(4000));
}

TEST(NetWebSocketTest, AnEndOfStreamWithoutACloseIsAnAbnormalClosure) {
  net::WebSocket ws(std::make_unique<ScriptedStream>(Peer(Role::kServer, Opcode::kText, "a")),
                    Opts(Role::kClient));
  // The message received before the stream ended is still delivered; the missing close shows up on
  // the next read.
  EXPECT_EQ(ws.Read(), "a");
  EXPECT_FALSE(ws.Read().has_value());
  EXPECT_EQ(ws.error(), "websocket: close 1006 (abnormal closure): unexpected EOF");
  // Code 1006 is reported locally and never travels in a frame, so it appears in the error text
  // but not as the peer's close.
  EXPECT_FALSE(ws.peer_close().has_value());
}

// Close() from another thread wakes a Read() waiting for bytes that never come.
TEST(NetWebSocketTest, CloseFromAnotherThreadWakesABlockedRead) {
  // With eof_when_dry off, running out of script makes the reader wait instead of seeing the end
  // of the stream.
  auto stream =
      std::make_unique<ScriptedStream>("", ScriptedStream::Options{.eof_when_dry = false});
  ScriptedStream& s = *stream;
  net::WebSocket ws(std::move(stream), Opts(Role::kServer));
  // Close() may run before or after Read() starts waiting, and either order has to end the read
  // without an error.
  std::thread closer([&] { ws.Close(); });
  EXPECT_FALSE(ws.Read().has_value());
  // Joined before the output is read, so Close() can no longer be writing to it.
  closer.join();
  EXPECT_EQ(ws.error(), "");
  auto wrote = Decode(s.Written(), Role::kClient);
  // The close frame may or may not have been written, so none or one is accepted, but if present
  // it must carry code 1000.
  ASSERT_LE(wrote.size(), 1u);
  if (!wrote.empty()) {
    EXPECT_EQ(wrote[0].payload, ClosePayload(1000));
  }
}

}  // namespace
