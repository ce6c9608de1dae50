#include "terminal/ws_connection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/websocket_codec.h"
#include "support/scripted_stream.h"

namespace {

using namespace terminal;
using testing_support::ScriptedStream;

struct Bridge {
  explicit Bridge(std::string script = "", bool eof = true)
      : stream(std::make_unique<ScriptedStream>(script, ScriptedStream::Options{.eof_when_dry = eof})),
        raw(*stream),
        socket(std::move(stream), net::WebSocketOptions{}),
        conn(socket) {}
  std::unique_ptr<ScriptedStream> stream;
  ScriptedStream& raw;
  net::WebSocket socket;
  WsConnection conn;
};

std::string FromBrowser(std::string_view text) {
  return net::ws::EncodeFrame(net::ws::Role::kClient, net::ws::Opcode::kText, text);
}

TEST(WsConnectionTest, WsCloseFromTwoThreadsFiresOnce) {
  for (int round = 0; round < 50; ++round) {
    Bridge b("", false);
    std::atomic<int> woke{0};
    std::thread waiter([&] {
      b.conn.CloseChan.Wait();
      ++woke;
    });
    std::thread t1([&] { WsClose(b.conn); });
    std::thread t2([&] { WsClose(b.conn); });
    t1.join();
    t2.join();
    waiter.join();
    EXPECT_EQ(woke, 1);
    EXPECT_TRUE(b.conn.IsClosed);
    EXPECT_FALSE(b.conn.CloseChan.Fire()) << "the signal had fired once already";
    char buf[8];
    EXPECT_EQ(StreamRead(b.conn, buf, sizeof buf), 0u) << "closed: end of input";
  }
}

TEST(WsConnectionTest, DecodesBrowserMessagesAsGoWould) {
  struct Case {
    std::string text;
    bool ok;
    Message want;
  };
  std::vector<Case> cases = {
      {R"({"type":"input","input":"ls\r"})", true, {"input", "ls\r", 0, 0}},
      {R"({"type":"resize","rows":40,"cols":120})", true, {"resize", "", 40, 120}},
      {R"({"TYPE":"resize","Rows":2,"COLS":3})", true, {"resize", "", 2, 3}},  // any case
      {R"({"input":null,"extra":[1]})", true, {"", "", 0, 0}},
      {"null", true, {"", "", 0, 0}},
      {"this is not json", false, {}},
      {R"(["input"])", false, {}},
      {R"({"rows":"40"})", false, {}},
      {R"({"rows":4.5})", false, {}},
      {R"({"input":7})", false, {}},
  };
  for (const auto& c : cases) {
    Message m;
    std::string err;
    EXPECT_EQ(DecodeMessage(c.text, &m, &err), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_FALSE(err.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(m.type, c.want.type) << c.text;
    EXPECT_EQ(m.input, c.want.input) << c.text;
    EXPECT_EQ(m.rows, c.want.rows) << c.text;
    EXPECT_EQ(m.cols, c.want.cols) << c.text;
  }
}

class RecordingSession : public ResizableSession {
 public:
  bool ChangeWindowSize(int rows, int cols) override {
    sizes.emplace_back(rows, cols);
    return true;
  }
  std::vector<std::pair<int, int>> sizes;
};

// The reader task: input goes to InChan, good resizes to the session, the rest nowhere.
TEST(WsConnectionTest, TheReaderRoutesInputAndResizes) {
  Bridge b(FromBrowser(R"({"type":"resize","rows":40,"cols":0})") +
           FromBrowser(R"({"type":"resize","rows":40,"cols":120})") + FromBrowser("not json") +
           FromBrowser(R"({"type":"input","input":"ls\r"})") + FromBrowser(R"({"input":""})") +
           FromBrowser(R"({"input":"x"})"));
  auto session = std::make_shared<RecordingSession>();
  b.conn.Session = session;
  FrontToInChan(b.conn);  // ends at the script's end, closing the connection
  EXPECT_TRUE(b.conn.IsClosed);
  EXPECT_EQ(session->sizes, (std::vector<std::pair<int, int>>{{40, 120}}));
  std::vector<std::string> queued;
  while (auto m = b.conn.InChan.TryReceive()) queued.push_back(m->data);
  EXPECT_EQ(queued, (std::vector<std::string>{"ls\r", "", "x"}));
}

TEST(WsConnectionTest, StreamReadSkipsEmptyInputAndCutsToTheBuffer) {
  Bridge b("", false);
  b.conn.InChan.Send({kTextMessage, ""});
  b.conn.InChan.Send({kTextMessage, "abcdef"});
  b.conn.InChan.Send({kTextMessage, "gh"});
  char buf[4];
  ASSERT_EQ(StreamRead(b.conn, buf, sizeof buf), 4u);
  EXPECT_EQ(std::string(buf, 4), "abcd");  // "ef" is dropped
  ASSERT_EQ(StreamRead(b.conn, buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "gh");
  util::Signal stop;
  stop.Fire();
  EXPECT_EQ(StreamRead(b.conn, buf, sizeof buf, &stop), 0u);
}

// Output cut inside a character, or not UTF-8 at all, went out as text and
// made browsers drop the terminal.
TEST(WsConnectionTest, StreamWriteKeepsTextMessagesValidUtf8) {
  const std::string zhong = "\xe4\xb8\xad";
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<WsMessage> want;  // after Flush
  };
  std::vector<Case> cases = {
      {"plain", {"ls\r\n"}, {{kTextMessage, "ls\r\n"}}},
      {"character split over writes",
       {"a" + zhong.substr(0, 1), zhong.substr(1) + "b"},
       {{kTextMessage, "a"}, {kTextMessage, zhong + "b"}}},
      {"split three ways", {zhong.substr(0, 1), zhong.substr(1, 1), zhong.substr(2)},
       {{kTextMessage, zhong}}},
      {"not UTF-8", {"A\xff\xfe" "B"}, {{kBinaryMessage, "A\xff\xfe" "B"}}},
      {"a start that never completes", {"x\xe4", "y"}, {{kTextMessage, "x"}, {kBinaryMessage, "\xe4y"}}},
      {"cut at the very end", {"z\xe4\xb8"}, {{kTextMessage, "z"}, {kBinaryMessage, "\xe4\xb8"}}},
  };
  for (const auto& c : cases) {
    Bridge b("", false);
    StreamWriter w(b.conn);
    for (const auto& chunk : c.writes) EXPECT_EQ(w.Write(chunk), chunk.size()) << c.name;
    w.Flush();
    std::vector<WsMessage> got;
    while (auto m = b.conn.OutChan.TryReceive()) got.push_back(*m);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.want[i].type) << c.name << " #" << i;
      EXPECT_EQ(got[i].data, c.want[i].data) << c.name << " #" << i;
    }
  }
}

TEST(WsConnectionTest, TheWriterSendsQueuedMessagesByTypeUntilClosed) {
  Bridge b("", false);
  b.conn.OutChan.Send({kTextMessage, "hi"});
  b.conn.OutChan.Send({kBinaryMessage, "\xff"});
  std::thread writer([&] { OutChanToFront(b.conn); });
  // Once both are out, close; the writer ends.
  for (int i = 0; i < 1000 && b.conn.OutChan.Size() > 0; ++i) std::this_thread::yield();
  while (b.raw.Written().size() < 7) std::this_thread::yield();
  WsClose(b.conn);
  writer.join();
  std::string wire = b.raw.Written();
  net::ws::FrameDecoder dec(net::ws::Role::kClient, 1024);
  net::ws::Frame f;
  net::ws::ProtocolError err;
  ASSERT_EQ(dec.Next(wire, &f, &err), net::ws::FrameDecoder::Result::kFrame);
  EXPECT_EQ(f.opcode, net::ws::Opcode::kText);
  EXPECT_EQ(f.payload, "hi");
  ASSERT_EQ(dec.Next(wire, &f, &err), net::ws::FrameDecoder::Result::kFrame);
  EXPECT_EQ(f.opcode, net::ws::Opcode::kBinary);
  EXPECT_EQ(f.payload, "\xff");
}

}  // namespace
