#include "web/websocket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "web/globals.h"
#include "web/server.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr unsigned char kText = 0x1, kClose = 0x8, kPing = 0x9, kPong = 0xA;

// The browser side, frame by frame: nothing is answered unless the test says so.
class RawPeer {
 public:
  explicit RawPeer(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return;
    Send(
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    while (buf_.find("\r\n\r\n") == std::string::npos && More(10s)) {
    }
    auto end = buf_.find("\r\n\r\n");
    if (end == std::string::npos) return;
    upgraded_ = buf_.rfind("HTTP/1.1 101", 0) == 0;
    buf_.erase(0, end + 4);
  }
  ~RawPeer() { Drop(); }

  bool upgraded() const { return upgraded_; }
  void Send(std::string_view bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  // A masked client frame.
  static std::string Frame(unsigned char opcode, std::string_view payload, bool fin = true) {
    std::string f;
    f.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    f.push_back(static_cast<char>(0x80 | payload.size()));  // short payloads only
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (size_t i = 0; i < payload.size(); ++i) f.push_back(payload[i] ^ mask[i % 4]);
    return f;
  }
  struct Got {
    unsigned char opcode;
    std::string payload;
  };
  // The next frame, or nullopt at end of stream or after `wait` without one.
  std::optional<Got> Next(std::chrono::milliseconds wait = 10s) {
    auto until = Clock::now() + wait;
    auto fill = [&](size_t n) {
      while (buf_.size() < n) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left <= 0ms || !More(left)) return false;
      }
      return true;
    };
    if (!fill(2)) return std::nullopt;
    size_t len = static_cast<unsigned char>(buf_[1]) & 0x7F, pos = 2;
    if (len == 126) {
      if (!fill(4)) return std::nullopt;
      len = (static_cast<unsigned char>(buf_[2]) << 8) | static_cast<unsigned char>(buf_[3]);
      pos = 4;
    }
    if (!fill(pos + len)) return std::nullopt;
    Got g{static_cast<unsigned char>(buf_[0] & 0x0F), buf_.substr(pos, len)};
    buf_.erase(0, pos + len);
    return g;
  }
  // The next data or close frame; pings are answered on the way.
  std::optional<Got> NextAnswering(std::chrono::milliseconds wait = 10s) {
    while (auto g = Next(wait)) {
      if (g->opcode == kPing) {
        Send(Frame(kPong, g->payload));
        continue;
      }
      return g;
    }
    return std::nullopt;
  }
  // Goes away without a word.
  void Drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  bool More(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char tmp[4096];
    ssize_t n = recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_ = -1;
  bool upgraded_ = false;
  std::string buf_;
};

// What the server side saw.
struct Outcome {
  std::vector<std::string> read;  // data messages, in order
  std::string error;              // ws->error() at the end
  Clock::duration took{};         // from the upgrade to the end of reading
};

// A server whose WebSocket endpoint runs `bridge` on the connection thread and reports.
class WsServer {
 public:
  using Bridge = std::function<void(web::WebSocket&, Outcome&)>;

  WsServer(std::chrono::milliseconds ping_interval, Bridge bridge)
      : server_({.addr = "127.0.0.1", .port = 0}, [this, bridge](web::Context& ctx) {
          std::string err;
          auto ws = web::Upgrade(ctx, &err);
          Outcome o;
          if (!ws) {
            o.error = err;
          } else {
            auto start = Clock::now();
            bridge(*ws, o);
            o.took = Clock::now() - start;
            o.error = ws->error();
          }
          done_.set_value(std::move(o));
        }) {
    web::MutableGlobals().ws_ping_interval = ping_interval;
    server_.Listen();
    thread_ = std::thread([this] { server_.Run(); });
  }
  ~WsServer() {
    server_.Stop();
    thread_.join();
    web::MutableGlobals().ws_ping_interval = 30s;
  }
  int port() const { return server_.port(); }
  // The server side's outcome; fails the test when the bridge is still running after a
  // generous deadline.
  Outcome Wait() {
    auto f = done_.get_future();
    if (f.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the server side never ended";
      server_.Stop();
    }
    return f.get();
  }

 private:
  std::promise<Outcome> done_;
  web::Server server_;
  std::thread thread_;
};

// Reads until the socket ends, as every bridge's reader does.
void ReadAll(web::WebSocket& ws, Outcome& o) {
  while (auto m = ws.Read()) o.read.push_back(*m);
}

// A vanished browser kept the live log's thread, slot and inotify instance for
// ever: nothing pinged it and reads waited without limit.
TEST(WebSocketTest, APeerThatStopsAnsweringPingsIsClosedAfterTwoIntervals) {
  WsServer server(200ms, ReadAll);
  RawPeer peer(server.port());
  ASSERT_TRUE(peer.upgraded());
  int pings = 0;
  bool closed = false;
  while (auto g = peer.Next()) {  // read, never answer
    pings += g->opcode == kPing;
    if (g->opcode == kClose) closed = true;
  }
  Outcome o = server.Wait();
  EXPECT_GE(pings, 1);
  EXPECT_FALSE(closed) << "a silent peer is cut off, not bid goodbye";
  EXPECT_NE(o.error.find("no answer from the peer for"), std::string::npos) << o.error;
  std::cout << "[ figure ] silent peer closed after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(o.took).count()
            << " ms with a 200 ms ping interval, " << pings << " ping(s) sent\n";
}

TEST(WebSocketTest, APeerThatAnswersPingsStaysOpenAcrossManyIntervals) {
  WsServer server(50ms, [](web::WebSocket& ws, Outcome& o) {
    while (auto m = ws.Read()) {
      o.read.push_back(*m);
      ws.WriteText("echo " + *m);
    }
  });
  RawPeer peer(server.port());
  ASSERT_TRUE(peer.upgraded());
  int pings = 0;
  auto until = Clock::now() + 1s;  // twenty intervals
  while (Clock::now() < until) {
    auto g = peer.Next(100ms);
    if (g && g->opcode == kPing) {
      ++pings;
      peer.Send(RawPeer::Frame(kPong, g->payload));
    }
  }
  peer.Send(RawPeer::Frame(kText, "still here"));
  auto echo = peer.NextAnswering();
  ASSERT_TRUE(echo.has_value());
  EXPECT_EQ(echo->payload, "echo still here");
  EXPECT_GE(pings, 2);
  peer.Send(RawPeer::Frame(kClose, "\x03\xe8"));
  auto bye = peer.NextAnswering();
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->opcode, kClose);
  Outcome o = server.Wait();
  EXPECT_EQ(o.read, std::vector<std::string>{"still here"});
  EXPECT_EQ(o.error, "") << "closed normally by the peer";
}

// Frames cut into single bytes, a message in two fragments with a ping between them.
TEST(WebSocketTest, ShortReadsFragmentsAndInterleavedControlFrames) {
  WsServer server(30s, ReadAll);
  RawPeer peer(server.port());
  ASSERT_TRUE(peer.upgraded());
  std::string wire = RawPeer::Frame(kText, "hel", false) + RawPeer::Frame(kPing, "p") +
                     RawPeer::Frame(0x0, "lo") + RawPeer::Frame(kText, "") +
                     RawPeer::Frame(kClose, "\x03\xe8");
  for (char c : wire) {
    peer.Send(std::string_view(&c, 1));
    std::this_thread::sleep_for(1ms);
  }
  auto pong = peer.Next();
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->opcode, kPong);
  EXPECT_EQ(pong->payload, "p");
  auto bye = peer.Next();
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->opcode, kClose);
  EXPECT_EQ(bye->payload, "\x03\xe8");
  Outcome o = server.Wait();
  EXPECT_EQ(o.read, (std::vector<std::string>{"hello", ""}));
  EXPECT_EQ(o.error, "");
}

// The bridge shape (a reader thread and a writer thread) when the peer vanishes while
// both are busy: both notice, the first cause is kept, nothing races (this test is the
// one to run under ThreadSanitizer).
TEST(WebSocketTest, ReaderAndWriterBothSeeAVanishedPeer) {
  WsServer server(100ms, [](web::WebSocket& ws, Outcome& o) {
    std::thread writer([&] {
      for (int i = 0; ws.WriteText("line " + std::to_string(i)); ++i) {
      }
      (void)ws.error();
    });
    ReadAll(ws, o);
    writer.join();
  });
  RawPeer peer(server.port());
  ASSERT_TRUE(peer.upgraded());
  for (int i = 0; i < 100; ++i) {
    auto g = peer.NextAnswering();
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(g->payload, "line " + std::to_string(i));
  }
  peer.Drop();
  Outcome o = server.Wait();
  EXPECT_NE(o.error, "");
}

// Close() from the writer's side wakes a Read() that would otherwise wait for the peer.
TEST(WebSocketTest, CloseFromAnotherThreadEndsABlockedReadAtOnce) {
  WsServer server(30s, [](web::WebSocket& ws, Outcome& o) {
    std::thread closer([&] {
      std::this_thread::sleep_for(50ms);
      ws.Close();
    });
    ReadAll(ws, o);
    closer.join();
    EXPECT_FALSE(ws.WriteText("too late"));
  });
  RawPeer peer(server.port());
  ASSERT_TRUE(peer.upgraded());
  auto g = peer.Next();
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->opcode, kClose);
  EXPECT_EQ(g->payload, "\x03\xe8");
  Outcome o = server.Wait();
  EXPECT_TRUE(o.read.empty());
  EXPECT_EQ(o.error, "");
}

}  // namespace
