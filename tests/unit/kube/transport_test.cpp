/*
 * Drives Transport through real connections to an in-process RawHttpServer whose handler decides
 * the bytes of each answer, broken ones included. Tests look at both ends: what RoundTrip returns
 * or throws, and how many connections the server counted. Transports come from Transport::Shared,
 * which keeps pools for the whole process, so they outlive the test that made them and the
 * eviction test first clears what others left. Gzip bodies are made by the gzip program, so the
 * inflating code is checked against an independent writer.
 */
#include "kube/transport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "kube/gzip.h"
#include "raw_http_server.h"
#include "support/command.h"

namespace kube {
namespace {

using namespace std::chrono_literals;
using testing::JsonReply;
using testing::RawHttpServer;
using testing::RawReply;
using testing::RawRequest;

HttpResponse Get(Transport& t, const std::string& target, std::chrono::milliseconds timeout = 5s) {
  HttpRequest req;
  req.target = target;
  return t.RoundTrip(req, timeout);
}

// Catches TransportError alone, so another exception still fails the test. The text returned on
// success matches no expected message, and a request that wrongly succeeds therefore fails the
// comparison.
std::string ErrorOf(Transport& t, const std::string& target,
                    std::chrono::milliseconds timeout = 5s) {
  try {
    Get(t, target, timeout);
  } catch (const TransportError& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(TransportTest, ReusesKeepAliveConnectionsAndSharesTransportPerServer) {
  RawHttpServer server([](const RawRequest&) { return JsonReply(200, "{}"); });
  auto t = Transport::Shared(server.url(), {});
  EXPECT_EQ(t, Transport::Shared(server.url(), {}));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Get(*t, "/api").status, 200);
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(t->Stats().connections_opened, 1u);
}

TEST(TransportTest, RetriesIdempotentRequestOnceWhenPooledConnectionWasDropped) {
  // The server closes every connection right after answering, without saying so.
  RawHttpServer server([](const RawRequest&) {
    RawReply r = JsonReply(200, "{\"ok\":true}");
    r.close = true;
    return r;
  });
  auto t = Transport::Shared(server.url(), {});
  EXPECT_EQ(Get(*t, "/a").body, "{\"ok\":true}");
  EXPECT_EQ(Get(*t, "/b").body, "{\"ok\":true}");
  EXPECT_EQ(server.connections(), 2);
}

TEST(TransportTest, ReadsChunkedBodies) {
  RawHttpServer server([](const RawRequest&) {
    // The chunk boundary falls inside the JSON: 5 bytes, {"a":, then 3 bytes, 12}, and the 0 chunk
    // ends the body.
    return RawReply{
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Type: application/json\r\n\r\n"
        "5\r\n{\"a\":\r\n3\r\n12}\r\n0\r\n\r\n"};
  });
  auto t = Transport::Shared(server.url(), {});
  HttpResponse r = Get(*t, "/");
  EXPECT_EQ(r.body, "{\"a\":12}");
  EXPECT_EQ(r.Header("content-type"), "application/json");
}

TEST(TransportTest, BrokenAnswersGiveClearErrors) {
  struct Case {
    std::string name, reply, want;
  };
  std::vector<Case> cases = {
      {"closed before answering", "", "EOF"},
      {"body shorter than its length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"kind\":\"Pod\"",
       "unexpected error when reading response body. Please retry. Original error: unexpected EOF"},
      {"garbage instead of HTTP", "SSH-2.0-OpenSSH\r\n\r\n", "malformed HTTP response"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Closing after the bytes is what makes the first two cases fail: nothing at all gives EOF,
    // and 13 body bytes of a promised 100 give an unexpected EOF.
    RawHttpServer server([&](const RawRequest&) { return RawReply{c.reply, true}; });
    auto t = Transport::Shared(server.url(), {});
    // The ErrorOf after << sends another request, but gtest evaluates it only on failure.
    EXPECT_NE(ErrorOf(*t, "/").find(c.want), std::string::npos) << ErrorOf(*t, "/");
  }
}

// What the gzip program makes of `data`.
std::string GzipOf(const std::string& data) {
  // mkstemp writes the real name over the X characters, so this has to be a writable array.
  char path[] = "/tmp/gzip-test-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  ::close(fd);
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // gzip reads it.
  std::ofstream(path, std::ios::binary) << data;
  auto r = testing_support::RunCommand({"/bin/gzip", "-c", "-1", path});
  std::remove(path);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// Content-Length counts the compressed bytes. The connection stays open, so the client has to stop
// at that length and not wait for a close.
RawReply GzipReply(int code, const std::string& encoded) {
  return {"HTTP/1.1 " + std::to_string(code) +
              " X\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n"
              "Content-Length: " +
              std::to_string(encoded.size()) + "\r\n\r\n" + encoded,
          false};
}

struct CollectingSink : BodySink {
  std::string got;
  int pieces = 0;
  void Write(std::string_view piece) override {
    got.append(piece);
    ++pieces;
  }
};

// Answers asked for gzip are inflated while read (two members are one stream, as in Go),
// into the answer or piece by piece into a sink; the caller's own Accept-Encoding keeps
// the answer as sent.
TEST(TransportTest, InflatesTheGzipAnswersItAskedFor) {
  std::string json = "{\"items\":[";
  for (int i = 0; i < 40000; ++i) json += (i ? "," : "") + std::to_string(i);
  json += "]}";
  // The text has 228901 bytes and is cut at 114450, inside the array, so only both members
  // together give the document.
  const std::string half = json.substr(0, json.size() / 2);
  const std::string encoded = GzipOf(half) + GzipOf(json.substr(half.size()));
  // Set by the handler and read here after RoundTrip returns; declared before the server, so it
  // outlives the handler that refers to it.
  std::string asked;
  RawHttpServer server([&](const RawRequest& r) {
    asked = r.Header("Accept-Encoding");
    return GzipReply(r.target == "/missing" ? 404 : 200, encoded);
  });
  auto t = Transport::Shared(server.url(), {});

  HttpRequest req;
  req.compress = true;
  HttpResponse plain = t->RoundTrip(req, 5s);
  EXPECT_EQ(asked, "gzip");
  EXPECT_EQ(plain.body, json);
  // Both headers describe the compressed bytes and would be wrong beside the inflated body.
  EXPECT_EQ(plain.Header("Content-Encoding"), "");
  EXPECT_EQ(plain.Header("Content-Length"), "");

  CollectingSink sink;
  HttpResponse streamed = t->RoundTrip(req, 5s, &sink);
  EXPECT_EQ(streamed.status, 200);
  EXPECT_EQ(streamed.body, "");
  EXPECT_EQ(sink.got, json);

  // A refusal keeps its body for the caller, never the sink.
  req.target = "/missing";
  CollectingSink unused;
  EXPECT_EQ(t->RoundTrip(req, 5s, &unused).body, json);
  EXPECT_EQ(unused.got, "");

  req.target = "/";
  // compress is still true, so the caller's header is shown to win over it.
  req.headers = {{"Accept-Encoding", "gzip"}};
  HttpResponse raw = t->RoundTrip(req, 5s);
  EXPECT_EQ(raw.body, encoded);
  EXPECT_EQ(raw.Header("Content-Encoding"), "gzip");

  req.headers.clear();
  req.compress = false;
  t->RoundTrip(req, 5s);
  EXPECT_EQ(asked, "");
}

TEST(TransportTest, BrokenGzipAnswersGiveGoErrors) {
  const std::string good = GzipOf(std::string(1000, 'x'));
  std::string bad_crc = good;
  // A gzip member ends in 8 bytes, a 4-byte CRC and a 4-byte length, so this flips one bit of the
  // CRC and leaves the data intact.
  bad_crc[bad_crc.size() - 8] ^= 1;
  // Bytes after a complete member are taken as the header of another one, which is why the last
  // case reports an invalid header.
  struct Case {
    std::string name, body, want;
  } cases[] = {
      {"not gzip", "{\"kind\":\"Pod\"}", "gzip: invalid header"},
      {"cut short", good.substr(0, good.size() / 2), "unexpected EOF"},
      {"checksum", bad_crc, "gzip: invalid checksum"},
      {"garbage after a member", good + "??", "gzip: invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer server([&](const RawRequest&) { return GzipReply(200, c.body); });
    auto t = Transport::Shared(server.url(), {});
    HttpRequest req;
    req.compress = true;
    try {
      t->RoundTrip(req, 5s);
      ADD_FAILURE() << "no error";
    } catch (const TransportError& e) {
      EXPECT_EQ(std::string(e.what()), c.want);
    }
  }
  // A small body may not inflate past the limit.
  GzipReader reader(4096);
  // 100000 equal bytes compress to well under 4096, so it is the inflated size that meets the
  // limit.
  EXPECT_THROW(reader.Write(GzipOf(std::string(100000, 'x')), [](std::string_view) {}), GzipError);
  EXPECT_TRUE(reader.TooLarge());
}

// What the sink throws reaches the caller as it was thrown, and its connection is not
// used again (the rest of the answer is still on it).
TEST(TransportTest, ASinkFailureEndsTheRequestAndItsConnection) {
  const std::string body(1 << 20, 'x');
  RawHttpServer server([&](const RawRequest&) { return JsonReply(200, body); });
  auto t = Transport::Shared(server.url(), {});
  struct Refusing : BodySink {
    void Write(std::string_view) override { throw std::logic_error("no thanks"); }
  } refusing;
  HttpRequest req;
  EXPECT_THROW(t->RoundTrip(req, 5s, &refusing), std::logic_error);
  // On a reused connection this request would find leftover x bytes where its status line belongs.
  EXPECT_EQ(t->RoundTrip(req, 5s).body, body);
  EXPECT_EQ(server.connections(), 2);
}

TEST(TransportTest, ConnectionRefusedNamesTheAddress) {
  // The server lives only long enough to be given a port; after the block nothing listens there.
  int port;
  {
    RawHttpServer server([](const RawRequest&) { return RawReply{}; });
    port = server.port();
  }
  auto t = Transport::Shared("http://127.0.0.1:" + std::to_string(port), {});
  EXPECT_EQ(ErrorOf(*t, "/"),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
}

TEST(TransportTest, SilentServerEndsAtTheDeadline) {
  RawHttpServer server([](const RawRequest&) {
    std::this_thread::sleep_for(1500ms);
    return RawReply{"", true};
  });
  auto t = Transport::Shared(server.url(), {});
  EXPECT_EQ(ErrorOf(*t, "/", 200ms),
            "net/http: request canceled (Client.Timeout exceeded while awaiting headers)");
}

// The last line of defence against request smuggling: nothing that could end
// the request line or a header is written, whatever the layers above let through.
TEST(TransportTest, RefusesTargetsAndHeadersThatWouldChangeTheRequest) {
  RawHttpServer server([](const RawRequest&) { return JsonReply(200, "{}"); });
  auto t = Transport::Shared(server.url(), {});
  const std::string bad_target =
      "net/http: invalid request target: control character, space or non-ASCII byte";
  // Targets are limited to visible ASCII. A bad header value is reported by the header's name
  // alone, so a token in Authorization stays out of the message.
  struct Case {
    std::string method, target;
    Headers headers;
    std::string error;
  } cases[] = {
      {"GET", "/a b", {}, bad_target},
      {"GET", "/a HTTP/1.1\r\nHost: x\r\n\r\nDELETE /b", {}, bad_target},
      {"GET", "/caf\xc3\xa9", {}, bad_target},
      {"GET", "/a\tb", {}, bad_target},
      {"GET",
       "/",
       {{"X-Test", "v\r\nX-Injected: 1"}},
       "net/http: invalid header field value for \"X-Test\""},
      {"GET",
       "/",
       {{"Authorization", "Bearer a\nb"}},
       "net/http: invalid header field value for \"Authorization\""},
      {"GET", "/", {{"X Test", "v"}}, "net/http: invalid header field name"},
      {"GET /x HTTP/1.1\r\n", "/", {}, "net/http: invalid method"},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.method = c.method;
    req.target = c.target;
    req.headers = c.headers;
    try {
      t->RoundTrip(req, 5s);
      ADD_FAILURE() << "sent: " << c.target;
    } catch (const TransportError& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // The checks run before a connection is opened.
  EXPECT_EQ(server.connections(), 0);
  // Spaces and tabs inside a header value are fine.
  HttpRequest ok;
  ok.headers = {{"Accept", "application/json, */*"}, {"X-Tab", "a\tb"}};
  EXPECT_EQ(t->RoundTrip(ok, 5s).status, 200);
}

// Each rotated client certificate makes a new pool; one unused for a few minutes is
// dropped, unless a request is running on it.
TEST(TransportTest, PoolsIdleForMinutesAreDroppedButNotWhileInUse) {
  using Clock = std::chrono::steady_clock;
  // EvictIdle takes the time as an argument, so idleness is simulated by passing a later one,
  // without waiting.
  const auto later = [] { return Clock::now() + kPoolIdleLimit + 1min; };
  std::atomic<bool> release{false};
  RawHttpServer server([&](const RawRequest&) {
    while (!release) std::this_thread::sleep_for(5ms);
    return JsonReply(200, "{}");
  });
  Transport::EvictIdle(later());  // what earlier tests left
  // EvictIdle returns how many pools are left; counting from here keeps the test independent of
  // its predecessors.
  size_t base = Transport::EvictIdle(Clock::now());

  std::vector<std::shared_ptr<Transport>> rotated;
  for (int i = 1; i <= 3; ++i) {
    // Shared makes a pool without connecting, so nothing has to listen on ports 1 to 3.
    rotated.push_back(Transport::Shared("http://127.0.0.1:" + std::to_string(i), {}));
  }
  EXPECT_EQ(Transport::EvictIdle(Clock::now()), base + 3) << "fresh pools stay";

  auto busy = Transport::Shared(server.url(), {});
  std::thread request([&] { Get(*busy, "/slow", 60s); });
  // Eviction may be tried only once the request is running, or the pool would count as idle.
  for (auto give_up = Clock::now() + 30s; server.requests().empty();) {
    if (Clock::now() > give_up) {
      ADD_FAILURE() << "the request never reached the server";
      // Leaves the loop, not the test: the thread must still be released and joined, since
      // destroying a joinable std::thread ends the program.
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  // rotated still holds shared_ptrs to its three pools, so holding a pointer does not count as
  // use; a running request does.
  EXPECT_EQ(Transport::EvictIdle(later()), 1u) << "only the pool in use stays";
  release = true;
  request.join();

  EXPECT_EQ(Transport::Shared(server.url(), {}), busy);
  // rotated[0] keeps the old object alive, so the new one cannot get the same address by chance.
  EXPECT_NE(Transport::Shared("http://127.0.0.1:1", {}), rotated[0]) << "a new pool after eviction";
}

TEST(TransportTest, RejectsUnusableTlsMaterial) {
  TlsSettings bad_ca;
  bad_ca.ca_pem = "not a pem";
  EXPECT_THROW(Transport::Shared("https://127.0.0.1:1", bad_ca), TransportError);
  TlsSettings both;
  both.ca_pem = "x";
  both.insecure = true;
  EXPECT_THROW(Transport::Shared("https://127.0.0.1:2", both), TransportError);
  EXPECT_THROW(Transport::Shared("ftp://x", {}), TransportError);
  EXPECT_THROW(Transport::Shared("https://host:99999", {}), TransportError);
}

}  // namespace
}  // namespace kube
