/*
 * Builds the pods/exec request and runs one command session over a WebSocket. Stream() upgrades
 * the request, checks the handshake and the chosen subprotocol, then lets up to two threads write
 * stdin and terminal sizes while the caller's thread reads messages and passes stdout and stderr
 * to the callbacks. The threads share the socket, the done signal and the ended_by_us flag, and
 * are joined before the outcome is judged. Our own ending decides first, then the Status text,
 * then how the peer closed.
 */
#include "kube/exec.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "json/value.h"
#include "net/websocket.h"
#include "util/text.h"

namespace kube {
namespace {

// The first byte of a message, in either direction, is its channel; the payload follows.
constexpr unsigned char kChannelStdin = 0, kChannelStdout = 1, kChannelStderr = 2,
                        kChannelError = 3, kChannelResize = 4, kChannelClose = 255;
constexpr size_t kStdinChunk = 32 * 1024;
// As the Go client: a ping every 5 s, and a connection silent for a minute is dead.
constexpr auto kPingInterval = std::chrono::seconds(5);
constexpr auto kIdleLimit = std::chrono::seconds(61);

StatusError ProtocolFailure(const std::string& what) {
  return StatusError::Transport("error reading from error stream: " + what);
}

// The Status of the error channel: nothing thrown for Success.
void RaiseStatus(std::string_view text) {
  std::string err;
  std::optional<json::Value> v = json::TryParse(text, &err);
  if (!v || !v->is_object()) throw ProtocolFailure("error decoding status: " + err);
  Status st;
  st.status = v->GetString("status");
  st.message = v->GetString("message");
  st.reason = v->GetString("reason");
  if (const json::Value* c = v->Find("code"); c && c->is_number())
    st.code = static_cast<int>(c->as_int());
  if (st.status == "Success") return;
  if (st.status != "Failure") throw ProtocolFailure("unknown status " + ("\"" + st.status + "\""));
  if (st.reason == "NonZeroExitCode") {
    const json::Value* causes = nullptr;
    if (const json::Value* d = v->Find("details"); d && d->is_object()) causes = d->Find("causes");
    if (causes && causes->is_array()) {
      for (const json::Value& c : causes->as_array()) {
        // The first ExitCode cause decides, since both paths below throw: a message of "3" ends as
        // ExitError(3).
        if (c.GetString("reason") != "ExitCode") continue;
        std::string m = c.GetString("message");
        char* end = nullptr;
        long code = std::strtol(m.c_str(), &end, 10);
        // strtol stops at the first non-digit, so "12x" is caught by the check on end; an empty
        // text leaves end at the terminator and needs its own test.
        if (m.empty() || *end != '\0' || code < 0 || code > 255) {
          throw ProtocolFailure("invalid exit code value " + ("\"" + m + "\""));
        }
        throw ExitError(static_cast<int>(code));
      }
    }
    throw ProtocolFailure("no ExitCode cause in " + std::string(text));
  }
  // A Failure without a usable code is raised as a 500, so callers never see status code 0.
  if (st.code == 0) st.code = 500;
  throw StatusError(std::move(st));
}

}  // namespace

Request PodExecRequest(const Client& client, std::string_view ns, std::string_view pod,
                       const PodExecOptions& o) {
  Request r = client.CoreV1().Get().Namespace(ns).Resource("pods").Name(pod).SubResource("exec");
  if (!o.container.empty()) r.Param("container", o.container);
  for (const std::string& c : o.command) r.Param("command", c);
  // A false option is left out of the query rather than sent as "false".
  auto flag = [&](const char* k, bool v) {
    if (v) r.Param(k, "true");
  };
  flag("stdin", o.stdin);
  flag("stdout", o.stdout);
  flag("stderr", o.stderr);
  flag("tty", o.tty);
  return r;
}

void Executor::Stream(const StreamOptions& options) {
  // Kept for the whole handshake: the server's Sec-WebSocket-Accept is checked against this same
  // key below.
  const std::string key = net::ws::NewHandshakeKey();
  request_.SetHeader("Connection", "Upgrade")
      .SetHeader("Upgrade", "websocket")
      .SetHeader("Sec-WebSocket-Version", "13")
      .SetHeader("Sec-WebSocket-Key", key)
      .SetHeader("Sec-WebSocket-Protocol", fmt::format("{}, {}", kExecProtocolV5, kExecProtocolV4));
  UpgradeResult up = request_.Upgrade();
  if (up.response.status != 101 || !up.stream) {
    throw StatusError::FromResponse(up.response.status, up.response.body, "GET");
  }
  if (up.response.Header("Sec-WebSocket-Accept") != net::ws::AcceptKey(key)) {
    throw StatusError::Transport("unable to upgrade connection: bad Sec-WebSocket-Accept");
  }
  protocol_ = std::string(util::TrimSpace(up.response.Header("Sec-WebSocket-Protocol")));
  // A missing subprotocol header fails here too, because the empty string matches neither name.
  if (protocol_ != kExecProtocolV5 && protocol_ != kExecProtocolV4) {
    throw StatusError::Transport(
        fmt::format("unable to upgrade connection: the server chose the subprotocol {}, not "
                    "one of [{} {}]",
                    ("\"" + protocol_ + "\""), kExecProtocolV5, kExecProtocolV4));
  }
  const bool v5 = protocol_ == kExecProtocolV5;

  net::WebSocketOptions wo;
  wo.role = net::ws::Role::kClient;
  wo.ping_interval = kPingInterval;
  wo.idle_limit = kIdleLimit;
  net::WebSocket ws(std::move(up.stream), std::move(wo));

  util::Signal done;
  // Written by the stdin thread and read by the caller's thread, hence atomic.
  std::atomic<bool> ended_by_us{false};
  std::thread input;
  std::thread sizes;
  // However this function is left (a thread that cannot be started, a callback that
  // throws), the socket is closed and both threads are joined before they go out of
  // scope: a joinable std::thread destroyed would end the process.
  struct Joiner {
    net::WebSocket& ws;
    util::Signal& done;
    std::thread& a;
    std::thread& b;
    void Finish() {
      // Close and Fire come before the joins: a thread may be in a socket write or in a callback
      // that waits for done, and joining first could wait forever.
      ws.Close();
      done.Fire();
      if (a.joinable()) a.join();
      if (b.joinable()) b.join();
    }
    // After a normal end this is the second Finish(); the joinable() checks make it skip the
    // joins.
    ~Joiner() { Finish(); }
  } joiner{ws, done, input, sizes};
  try {
    if (options.input) {
      input = std::thread([&] {
        // The extra byte in front holds the channel number, so a chunk is sent without being
        // copied again.
        std::string buf(kStdinChunk + 1, '\0');
        while (true) {
          size_t n = options.input(buf.data() + 1, kStdinChunk, done);
          if (n == 0) break;
          buf[0] = static_cast<char>(kChannelStdin);
          if (!ws.WriteBinary(std::string_view(buf.data(), n + 1))) return;
        }
        if (done.Fired()) return;
        // Two bytes, 255 and then 0: close channel 0. v4 has no such message, so there the end of
        // input is not announced.
        if (v5) ws.WriteBinary(std::string{static_cast<char>(kChannelClose), kChannelStdin});
        if (options.end_with_stdin) {
          // Set before Close(), so that the reader, once the closed socket ends its loop, finds
          // the flag already true.
          ended_by_us = true;
          ws.Close();
        }
      });
    }
    if (options.tty && options.terminal_sizes) {
      sizes = std::thread([&] {
        while (std::optional<TerminalSize> sz = options.terminal_sizes(done)) {
          std::string msg(1, static_cast<char>(kChannelResize));
          // Doubled braces are literal ones in fmt: 80 by 24 gives {"Width":80,"Height":24}.
          msg += fmt::format(R"({{"Width":{},"Height":{}}})", sz->width, sz->height);
          if (!ws.WriteBinary(msg)) return;
        }
      });
    }
  } catch (const std::system_error& e) {
    throw StatusError::Transport(std::string("exec: cannot start a thread: ") + e.what());
  }

  std::string status;
  bool got_status = false;
  while (std::optional<std::string> m = ws.Read()) {
    if (m->empty()) continue;
    auto channel = static_cast<unsigned char>((*m)[0]);
    std::string_view data = std::string_view(*m).substr(1);
    if (channel == kChannelStdout && options.output) {
      options.output(data);
    } else if (channel == kChannelStderr && options.error_output) {
      options.error_output(data);
    } else if (channel == kChannelError) {
      // The Status may arrive in several messages, so it is only collected here and parsed after
      // the loop.
      status.append(data);
      got_status = got_status || !data.empty();
    }
  }
  joiner.Finish();

  if (ended_by_us) return;
  if (got_status) {
    RaiseStatus(status);
    return;
  }
  std::optional<net::ws::CloseStatus> close = ws.peer_close();
  // With no Status at all, a normal close or one with code 0 still counts as success.
  if (close && (close->code == net::ws::kCloseNormal || close->code == 0)) return;
  if (close) {
    throw StatusError::Transport(fmt::format("websocket: close {} {}", close->code, close->reason));
  }
  throw StatusError::Transport(ws.error().empty() ? "websocket: connection closed" : ws.error());
}

}  // namespace kube
