#include "terminal/ws_connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "json/go_body.h"
#include "net/websocket_codec.h"
#include "support/scripted_stream.h"
#include "terminal/node_terminal.h"

namespace {

using namespace terminal;
using testing_support::ScriptedStream;

struct Bridge {
  explicit Bridge(std::string script = "", bool eof = true)
      : stream(
            std::make_unique<ScriptedStream>(script, ScriptedStream::Options{.eof_when_dry = eof})),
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
    try {
      DecodeMessage(c.text, m);
    } catch (const json::GoBodyError& e) {
      err = e.what();
    }
    EXPECT_EQ(err.empty(), c.ok) << c.text;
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

// A message longer than the reader's buffer lost its tail, and the next Enter ran the
// fragment in a shell; the rest now comes with the next reads.
TEST(WsConnectionTest, StreamReadSkipsEmptyInputAndKeepsTheRestOfALongMessage) {
  Bridge b("", false);
  b.conn.InChan.Send({kTextMessage, ""});
  b.conn.InChan.Send({kTextMessage, "abcdef"});
  b.conn.InChan.Send({kTextMessage, "gh"});
  b.conn.InChan.Send({kTextMessage, "ij"});
  char buf[4];
  std::vector<std::string> reads;
  for (int i = 0; i < 3; ++i) {
    size_t n = StreamRead(b.conn, buf, sizeof buf);
    reads.emplace_back(buf, n);
  }
  EXPECT_EQ(reads, (std::vector<std::string>{"abcd", "ef", "gh"}));
  EXPECT_EQ(b.conn.InChan.Bytes(), 2u);
  util::Signal stop;
  stop.Fire();
  EXPECT_EQ(StreamRead(b.conn, buf, sizeof buf, &stop), 0u);
}

TEST(WsConnectionTest, ALongPasteReachesTheProcessWhole) {
  Bridge b("", false);
  std::string paste;
  for (int i = 0; paste.size() < 200 * 1024; ++i) paste += "echo line " + std::to_string(i) + "\r";
  b.conn.InChan.Send({kTextMessage, paste});
  b.conn.InChan.Send({kTextMessage, "tail"});
  std::string got;
  std::string buf(32 * 1024, '\0');
  while (!got.ends_with("tail")) {
    size_t n = StreamRead(b.conn, buf.data(), buf.size());
    ASSERT_GT(n, 0u);
    got.append(buf.data(), n);
  }
  EXPECT_TRUE(got == paste + "tail") << "the paste came through changed";
}

// 16 MiB messages times 1,000 queued could be held per terminal; input is bounded by
// bytes too, and a full queue holds the sender back instead of dropping anything.
TEST(WsConnectionTest, TheInputQueueIsBoundedByMessagesAndBytes) {
  struct Case {
    const char* name;
    size_t max_messages, max_bytes;
    std::vector<size_t> sizes;  // sent in order with TrySend
    std::vector<bool> taken;
  };
  std::vector<Case> cases = {
      {"bytes", 100, 10, {4, 4, 2, 1}, {true, true, true, false}},
      {"messages", 2, 1000, {1, 1, 1}, {true, true, false}},
      {"empty messages count as messages", 2, 1000, {0, 0, 0}, {true, true, false}},
      {"an oversized message goes into an empty queue only", 10, 5, {8, 1}, {true, false}},
  };
  for (const auto& c : cases) {
    InputQueue q(c.max_messages, c.max_bytes);
    for (size_t i = 0; i < c.sizes.size(); ++i) {
      WsMessage m{kTextMessage, std::string(c.sizes[i], 'x')};
      EXPECT_EQ(q.TrySend(m), c.taken[i]) << c.name << " #" << i;
    }
  }
  // Bytes read off a message make room at once, even before the message is used up.
  InputQueue q(100, 10);
  WsMessage big{kTextMessage, std::string(10, 'a')};
  ASSERT_TRUE(q.TrySend(big));
  WsMessage one{kTextMessage, "b"};
  EXPECT_FALSE(q.TrySend(one));
  char buf[3];
  util::Signal never;
  ASSERT_EQ(q.Read(buf, sizeof buf, never), 3u);
  EXPECT_EQ(q.Bytes(), 7u);
  EXPECT_TRUE(q.TrySend(one));
}

TEST(WsConnectionTest, TheReaderWaitsForRoomAndDropsNoInput) {
  // Five messages of 1 MB each: more than the byte bound, far fewer than 1,000.
  std::string script;
  std::string want;
  for (int i = 0; i < 5; ++i) {
    std::string input(1000000, static_cast<char>('a' + i));
    want += input;
    script += FromBrowser(R"({"input":")" + input + R"("})");
  }
  want += "end";
  script += FromBrowser(R"({"input":"end"})");
  Bridge b(script, false);
  std::thread reader([&] { FrontToInChan(b.conn); });
  std::string got;
  size_t most_queued = 0;
  std::string buf(32 * 1024, '\0');
  while (!got.ends_with("end")) {
    most_queued = std::max(most_queued, b.conn.InChan.Bytes());
    size_t n = StreamRead(b.conn, buf.data(), buf.size());
    ASSERT_GT(n, 0u);
    got.append(buf.data(), n);
  }
  WsClose(b.conn);
  reader.join();
  EXPECT_TRUE(got == want) << "input was dropped or reordered";
  EXPECT_LE(most_queued, kInputQueueBytes);
}

// A failed send to the browser was left to the reader, which may be held by a full input
// queue and never look at the socket again: the terminal hung.
TEST(WsConnectionTest, AFailedSendToTheBrowserEndsTheTerminal) {
  std::string script;
  for (size_t i = 0; i < kQueueCapacity + 5; ++i) script += FromBrowser(R"({"input":"x"})");
  Bridge b(script, false);
  std::thread reader([&] { FrontToInChan(b.conn); });  // fills InChan, then waits for room
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (b.conn.InChan.Size() < kQueueCapacity && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(b.conn.InChan.Size(), kQueueCapacity);
  b.raw.Shutdown();  // the browser's connection breaks; only a write can tell
  b.conn.OutChan.Send({kTextMessage, "prompt$ "});
  std::thread writer([&] { OutChanToFront(b.conn); });
  EXPECT_TRUE(b.conn.CloseChan.WaitFor(std::chrono::seconds(20))) << "the terminal went on";
  WsClose(b.conn);
  writer.join();
  reader.join();
}

// Ending the terminal when the node's shell no longer takes input (an SSH write timed out)
// instead of going on without an input copier.
TEST(WsConnectionTest, AFailedWriteToTheProcessEndsTheTerminal) {
  Bridge b("", false);
  b.conn.InChan.Send({kTextMessage, "ls\r"});
  b.conn.InChan.Send({kTextMessage, "\x03"});
  util::Signal shell_done;
  std::vector<std::string> written;
  CopyInput(b.conn, shell_done, [&](std::string_view data) {
    written.emplace_back(data);
    throw std::runtime_error("timed out writing to the channel");
  });
  EXPECT_EQ(written, (std::vector<std::string>{"ls\r"}));
  EXPECT_TRUE(b.conn.CloseChan.Fired());
  EXPECT_TRUE(b.conn.IsClosed);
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
      {"split three ways",
       {zhong.substr(0, 1), zhong.substr(1, 1), zhong.substr(2)},
       {{kTextMessage, zhong}}},
      {"not UTF-8",
       {"A\xff\xfe"
        "B"},
       {{kBinaryMessage,
         "A\xff\xfe"
         "B"}}},
      {"a start that never completes",
       {"x\xe4", "y"},
       {{kTextMessage, "x"}, {kBinaryMessage, "\xe4y"}}},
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

// The frames our side wrote, as the browser decodes them.
std::vector<net::ws::Frame> Sent(std::string wire) {
  net::ws::FrameDecoder dec(net::ws::Role::kClient, 1 << 24);
  std::vector<net::ws::Frame> out;
  net::ws::Frame f;
  net::ws::ProtocolError err;
  while (dec.Next(wire, &f, &err) == net::ws::FrameDecoder::Result::kFrame) out.push_back(f);
  return out;
}

// The close signal used to drop the output still queued when the process ended, so the
// last lines a command printed before exiting never reached the browser.
TEST(WsConnectionTest, OutputQueuedWhenTheProcessEndsReachesTheBrowserBeforeTheClose) {
  Bridge b("", false);
  ServeTerminal(b.conn, [&] {
    StreamWriter out(b.conn);
    for (int i = 0; i < 500; ++i) out.Write("line " + std::to_string(i) + "\r\n");
    out.Write("logout\r\n");
  });
  std::vector<net::ws::Frame> frames = Sent(b.raw.Written());
  ASSERT_EQ(frames.size(), 502u);
  EXPECT_EQ(frames[0].payload, "line 0\r\n");
  EXPECT_EQ(frames[500].payload, "logout\r\n");
  EXPECT_EQ(frames[501].opcode, net::ws::Opcode::kClose);
}

// A browser that does not read cannot hold the end of a terminal for longer than the bound.
TEST(WsConnectionTest, OutputNobodyTakesIsGivenUpAfterTheBound) {
  Bridge b("", false);
  b.conn.OutChan.Send({kTextMessage, "never sent"});
  // No writer runs: nothing ever takes the output.
  WsCloseAfterOutput(b.conn, std::chrono::milliseconds(50));
  EXPECT_TRUE(b.conn.IsClosed);
}

// A std::system_error from making a thread ended the whole server (std::terminate from a
// joinable std::thread's destructor, or the exception leaving the connection thread).
TEST(WsConnectionTest, AThreadThatCannotBeStartedEndsOnlyThatTerminal) {
  for (int fail_at : {0, 1}) {
    Bridge b("", false);
    int started = 0;
    auto starter = [&](std::function<void()> task) {
      if (started++ == fail_at) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "thread creation");
      }
      return std::jthread(std::move(task));
    };
    bool ran = false;
    ServeTerminal(
        b.conn, [&] { ran = true; }, starter);  // returns: everything joined
    EXPECT_FALSE(ran) << fail_at;
    EXPECT_TRUE(b.conn.IsClosed) << fail_at;
    EXPECT_TRUE(b.raw.IsShut()) << fail_at;
  }
}

}  // namespace
