// The steady mixed load of bench/soak.sh, closed-loop: each connection sends its next request
// as soon as the previous answer is in. Kinds and their connections (--mix):
//   login  POST /v1/user/login then GET /v1/user/logout, keeping its cookie as a browser does
//   user   GET /v1/user
//   log    GET /v1/log?current_page=P&per_page=10, P going round 1..--log-pages
//   view   the cluster views in turn (deployments, nodes, a node's pods, a deployment's pods,
//          namespaces, cluster info)
//   ws     a pod terminal opened, sized, `echo` typed and its output read, then closed: by the
//          client every other time, by typing `exit` the other times
// plus one pod terminal kept open the whole run ("term"), typed into every --term-every
// seconds. Every kind but login uses one session, logged in before the run.
//
//   bench_soak_load --port PORT --password PW --seconds N --pod NS/POD/CONTAINER --node NODE
//                   [--user admin] [--mix login=1,user=1,log=1,view=2,ws=1] [--term-every 5]
//                   [--log-pages 20] [--shell sh] [--pid SERVER_PID [--quiet-every 10]]
//
// The terminals run `sh` by default: kubesim starts a real local shell, and an interactive
// bash reads the host's ~/.bashrc, whose start-up cost would be measured instead of ours.
//
// Prints "start <unix time>" when the measured run begins, then a line a second
//   S <second> <answers> <errors> <websockets open>
// and at the end of each minute one line per route label (the kind, or kind:detail)
//   M <minute> <label> <answers> <errors> <p50 ms> <p90 ms> <p99 ms> <max ms>
// and, given the server's pid, the quiet samples (QuietSamples below), then "end". Terminal
// cycles are labelled ws:close (closed by the client) and ws:exit (the shell told to exit, the
// server closing). The first errors of each label are written to standard error. Exits 1 when
// the run cannot start (no login, no terminal).
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

constexpr auto kRequestTimeout = 30s;
constexpr auto kEchoTimeout = 15s;
constexpr int kErrorsShown = 5;  // error messages written per label
const auto kTuple = asio::as_tuple(use_awaitable);

struct Options {
  std::string host = "127.0.0.1";
  std::string port;
  std::string user = "admin";
  std::string password;
  int seconds = 0;
  std::string ns, pod, container;
  std::string node;
  std::string shell = "sh";
  std::map<std::string, int> mix = {{"login", 1}, {"user", 1}, {"log", 1}, {"view", 2}, {"ws", 1}};
  int term_every = 5;
  int pid = 0;  // the server's, for the quiet samples
  int quiet_every = 10;
  int log_pages = 20;
};

// Counts and latencies of one route label over the current minute.
struct Stat {
  uint64_t ok = 0, errors = 0;
  std::vector<float> ms;
  int shown = 0;
};

class Stats {
 public:
  void Record(const std::string& label, Clock::time_point since, bool ok,
              std::string_view why = {}) {
    if (!running_) return;
    Stat& s = stats_[label];
    ++second_answers_;
    if (ok) {
      ++s.ok;
      s.ms.push_back(std::chrono::duration<float, std::milli>(Clock::now() - since).count());
      return;
    }
    ++s.errors;
    ++second_errors_;
    if (s.shown++ < kErrorsShown) {
      std::fprintf(stderr, "error %s: %.*s\n", label.c_str(), static_cast<int>(why.size()),
                   why.data());
    }
  }
  void Start() { running_ = true; }
  void Stop() { running_ = false; }

  void PrintSecond(int second, int ws_open) {
    std::printf("S %d %llu %llu %d\n", second, static_cast<unsigned long long>(second_answers_),
                static_cast<unsigned long long>(second_errors_), ws_open);
    second_answers_ = second_errors_ = 0;
    std::fflush(stdout);
  }

  void PrintMinute(int minute) {
    for (auto& [label, s] : stats_) {
      std::sort(s.ms.begin(), s.ms.end());
      auto q = [&s](double p) -> double {
        if (s.ms.empty()) return 0;
        return s.ms[std::min(s.ms.size() - 1, static_cast<size_t>(p * s.ms.size()))];
      };
      std::printf("M %d %s %llu %llu %.1f %.1f %.1f %.1f\n", minute, label.c_str(),
                  static_cast<unsigned long long>(s.ok), static_cast<unsigned long long>(s.errors),
                  q(0.5), q(0.9), q(0.99), s.ms.empty() ? 0.0 : s.ms.back());
      s.ok = s.errors = 0;
      s.ms.clear();
    }
    std::fflush(stdout);
  }

  // Labels appear in every minute's lines once used, so a route that stops answering shows.
  void Declare(const std::string& label) { stats_[label]; }

 private:
  bool running_ = false;
  std::map<std::string, Stat> stats_;
  uint64_t second_answers_ = 0, second_errors_ = 0;
};

struct Answer {
  bool ok = false;
  std::string why;  // when not ok
  std::string body;
};

// One keep-alive HTTP connection with its own session cookie; reconnects after a failure.
class HttpConn {
 public:
  HttpConn(asio::any_io_executor ex, tcp::endpoint ep) : ex_(ex), ep_(ep) {}

  awaitable<Answer> Send(http::verb verb, const std::string& target, std::string body = {}) {
    Answer a;
    if (!stream_) {
      stream_ = std::make_unique<beast::tcp_stream>(ex_);
      stream_->expires_after(kRequestTimeout);
      auto [ec] = co_await stream_->async_connect(ep_, kTuple);
      if (ec) co_return Fail("connect: " + ec.message());
    }
    http::request<http::string_body> req{verb, target, 11};
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::user_agent, "bench_soak_load");
    if (!cookie.empty()) req.set(http::field::cookie, cookie);
    if (!body.empty()) {
      req.set(http::field::content_type, "application/json");
      req.body() = std::move(body);
    }
    req.prepare_payload();
    stream_->expires_after(kRequestTimeout);
    auto [wec, wn] = co_await http::async_write(*stream_, req, kTuple);
    if (wec) co_return Fail("write: " + wec.message());
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 << 20);
    auto [rec, rn] = co_await http::async_read(*stream_, buffer_, parser, kTuple);
    if (rec) co_return Fail("read: " + rec.message());
    http::response<http::string_body> res = parser.release();
    if (auto it = res.find(http::field::set_cookie); it != res.end()) {
      std::string_view v = it->value();
      cookie = std::string(v.substr(0, v.find(';')));
    }
    if (!res.keep_alive()) Reset();
    a.body = std::move(res.body());
    // Answers are the envelope {"code":200,...} with status 200 when they succeed.
    if (res.result_int() != 200) {
      a.why = "HTTP " + std::to_string(res.result_int()) + ": " + a.body.substr(0, 160);
    } else if (a.body.rfind("{\"code\":200,", 0) != 0) {
      a.why = a.body.substr(0, 160);
    } else {
      a.ok = true;
    }
    co_return a;
  }

  std::string cookie;  // "name=value" of the session, sent with every request

 private:
  Answer Fail(std::string why) {
    Reset();
    return Answer{false, std::move(why), {}};
  }
  void Reset() {
    if (stream_) stream_->socket().close();
    stream_.reset();
    buffer_.clear();
  }

  asio::any_io_executor ex_;
  tcp::endpoint ep_;
  std::unique_ptr<beast::tcp_stream> stream_;
  beast::flat_buffer buffer_;
};

std::string JsonText(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Input(std::string_view text) {
  return "{\"type\":\"input\",\"input\":" + JsonText(text) + "}";
}

using Ws = websocket::stream<beast::tcp_stream>;

class Load {
 public:
  Load(asio::io_context& ioc, Options opt) : ioc_(ioc), opt_(std::move(opt)) {
    ep_ = tcp::endpoint(asio::ip::make_address(opt_.host),
                        static_cast<unsigned short>(std::stoi(opt_.port)));
    term_path_ = "/v1/cluster/pod/" + opt_.ns + "/" + opt_.pod + "/" + opt_.container + "/" +
                 opt_.shell + "/ws";
    views_ = {
        {"view:deploy", "/v1/deployment?itemsPerPage=10&page=1&sortBy=d,creationTimestamp"},
        {"view:node", "/v1/node?itemsPerPage=10&page=1"},
        {"view:nodepod", "/v1/node/" + opt_.node + "/pod?itemsPerPage=10&page=1"},
        {"view:deppod", "/v1/deployment/" + opt_.ns + "/" + DeploymentOf(opt_.pod) +
                            "/pod?itemsPerPage=10&page=1"},
        {"view:ns", "/v1/namespace"},
        {"view:info", "/v1/cluster/info"},
    };
  }

  awaitable<void> Main() {
    // The shared session and the long-lived terminal come first: without them no run.
    {
      // Its connection goes at once, not after the server's idle limit, inside the run.
      HttpConn admin(ioc_.get_executor(), ep_);
      Answer a = co_await admin.Send(http::verb::post, "/v1/user/login", LoginBody());
      if (!a.ok || admin.cookie.empty()) {
        std::fprintf(stderr, "login failed: %s\n", a.why.c_str());
        std::exit(1);
      }
      cookie_ = admin.cookie;
    }
    std::string why;
    bool opened = co_await OpenTerm(&why);
    if (!opened) {
      std::fprintf(stderr, "the long-lived terminal did not open: %s\n", why.c_str());
      std::exit(1);
    }
    std::printf(
        "start %.3f\n",
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
    std::fflush(stdout);
    stats_.Start();
    start_ = Clock::now();
    auto ex = ioc_.get_executor();
    auto spawn = [&](awaitable<void> task) { asio::co_spawn(ex, std::move(task), asio::detached); };
    for (int i = 0; i < Conns("login"); ++i) spawn(LoginLoop());
    for (int i = 0; i < Conns("user"); ++i) spawn(UserLoop());
    for (int i = 0; i < Conns("log"); ++i) spawn(LogLoop(i));
    for (int i = 0; i < Conns("view"); ++i) spawn(ViewLoop(i));
    for (int i = 0; i < Conns("ws"); ++i) spawn(WsLoop(i));
    spawn(TermTicker());
    if (opt_.pid > 0) spawn(QuietSamples());
    for (const auto& [kind, conns] : opt_.mix) {
      if (conns == 0) continue;
      if (kind == "view") {
        for (const auto& v : views_) stats_.Declare(v.first);
      } else if (kind == "ws") {
        stats_.Declare("ws:close");
        stats_.Declare("ws:exit");
      } else {
        stats_.Declare(kind);
      }
      if (kind == "login") stats_.Declare("logout");
    }
    stats_.Declare("term");

    asio::steady_timer tick(ex);
    for (int s = 1; s <= opt_.seconds; ++s) {
      tick.expires_at(start_ + std::chrono::seconds(s));
      co_await tick.async_wait(kTuple);
      stats_.PrintSecond(s, ws_open_);
      if (s % 60 == 0 || s == opt_.seconds) stats_.PrintMinute((s + 59) / 60);
    }
    stats_.Stop();
    std::printf("end\n");
    std::fflush(stdout);
    ioc_.stop();
  }

 private:
  static std::string DeploymentOf(const std::string& pod) {
    // A synthetic pod is named <deployment>-<template hash>-<suffix>.
    size_t b = pod.rfind('-');
    size_t a = b == std::string::npos ? b : pod.rfind('-', b - 1);
    return a == std::string::npos ? pod : pod.substr(0, a);
  }
  int Conns(const std::string& kind) const {
    auto it = opt_.mix.find(kind);
    return it == opt_.mix.end() ? 0 : it->second;
  }
  std::string LoginBody() const {
    return "{\"username\":" + JsonText(opt_.user) + ",\"password\":" + JsonText(opt_.password) +
           "}";
  }
  awaitable<void> Pause(std::chrono::milliseconds d) {
    asio::steady_timer t(ioc_.get_executor(), d);
    co_await t.async_wait(kTuple);
  }

  // One HTTP request, recorded under label; a failure waits a little so that a server that
  // is gone is not spun against.
  awaitable<void> Timed(HttpConn& c, const std::string& label, http::verb verb,
                        const std::string& target, std::string body = {}) {
    auto t0 = Clock::now();
    Answer a = co_await c.Send(verb, target, std::move(body));
    stats_.Record(label, t0, a.ok, a.why);
    if (!a.ok) co_await Pause(100ms);
  }

  awaitable<void> LoginLoop() {
    HttpConn c(ioc_.get_executor(), ep_);
    while (true) {
      co_await Timed(c, "login", http::verb::post, "/v1/user/login", LoginBody());
      co_await Timed(c, "logout", http::verb::get, "/v1/user/logout");
    }
  }
  awaitable<void> UserLoop() {
    HttpConn c(ioc_.get_executor(), ep_);
    c.cookie = cookie_;
    while (true) co_await Timed(c, "user", http::verb::get, "/v1/user");
  }
  awaitable<void> LogLoop(int first) {
    HttpConn c(ioc_.get_executor(), ep_);
    c.cookie = cookie_;
    for (int i = first;; ++i) {
      co_await Timed(
          c, "log", http::verb::get,
          "/v1/log?current_page=" + std::to_string(i % opt_.log_pages + 1) + "&per_page=10");
    }
  }
  awaitable<void> ViewLoop(int first) {
    HttpConn c(ioc_.get_executor(), ep_);
    c.cookie = cookie_;
    for (size_t i = first;; ++i) {
      const auto& [label, target] = views_[i % views_.size()];
      co_await Timed(c, label, http::verb::get, target);
    }
  }

  // Opens a terminal WebSocket and waits for the shell's first output (its prompt).
  awaitable<bool> OpenWs(Ws& ws, std::string& out, std::string* why) {
    auto& tcp_layer = beast::get_lowest_layer(ws);
    tcp_layer.expires_after(kRequestTimeout);
    auto [cec] = co_await tcp_layer.async_connect(ep_, kTuple);
    if (cec) {
      *why = "connect: " + cec.message();
      co_return false;
    }
    ws.set_option(
        websocket::stream_base::decorator([cookie = cookie_](websocket::request_type& req) {
          req.set(http::field::cookie, cookie);
        }));
    websocket::response_type res;
    auto [hec] = co_await ws.async_handshake(res, opt_.host, term_path_, kTuple);
    if (hec) {
      *why = "handshake: " + hec.message() + " (HTTP " + std::to_string(res.result_int()) + " " +
             res.body().substr(0, 120) + ")";
      co_return false;
    }
    bool prompt = co_await ReadUntil(ws, out, "", why);
    co_return prompt;
  }

  // Reads messages into out until it holds needle (any output when needle is empty).
  awaitable<bool> ReadUntil(Ws& ws, std::string& out, const std::string& needle, std::string* why) {
    beast::flat_buffer buf;
    while (needle.empty() ? out.empty() : out.find(needle) == std::string::npos) {
      beast::get_lowest_layer(ws).expires_after(kEchoTimeout);
      auto [ec, n] = co_await ws.async_read(buf, kTuple);
      if (ec) {
        *why = "read: " + ec.message() + " (waiting for \"" + needle + "\")";
        co_return false;
      }
      out += beast::buffers_to_string(buf.data());
      buf.clear();
    }
    co_return true;
  }

  awaitable<bool> Write(Ws& ws, const std::string& text, std::string* why) {
    beast::get_lowest_layer(ws).expires_after(kRequestTimeout);
    auto [ec, n] = co_await ws.async_write(asio::buffer(text), kTuple);
    if (ec) {
      *why = "write: " + ec.message();
      co_return false;
    }
    co_return true;
  }

  // One terminal's life; *why on failure.
  awaitable<bool> WsCycle(uint64_t n, std::string* why) {
    Ws ws(ioc_.get_executor());
    std::string out;
    ++ws_open_;
    struct Closed {
      int& open;
      ~Closed() { --open; }
    } closed{ws_open_};
    // GCC 12 miscompiles co_await inside conditions: every result is taken apart first.
    bool ok = co_await OpenWs(ws, out, why);
    if (!ok) co_return false;
    ok = co_await Write(ws, R"({"type":"resize","rows":40,"cols":120})", why);
    if (!ok) co_return false;
    // The shell prints the sum, the terminal echoes the expression: only the output matches.
    std::string marker = "soak-" + std::to_string(n + 1);
    ok = co_await Write(ws, Input("echo soak-$((" + std::to_string(n) + "+1))\r"), why);
    if (!ok) co_return false;
    ok = co_await ReadUntil(ws, out, marker, why);
    if (!ok) co_return false;
    beast::get_lowest_layer(ws).expires_after(kEchoTimeout);
    if (n % 2) {
      // The shell ends: the server closes once its output is sent.
      ok = co_await Write(ws, Input("exit\r"), why);
      if (!ok) co_return false;
      beast::flat_buffer buf;
      while (true) {
        beast::get_lowest_layer(ws).expires_after(kEchoTimeout);
        auto [ec, k] = co_await ws.async_read(buf, kTuple);
        buf.clear();
        // The server shuts the socket right after its close frame, so the client's answer
        // to it may fail: the frame having come is what counts.
        if (ec == websocket::error::closed || ws.reason().code != websocket::close_code::none) {
          break;
        }
        if (ec) {
          *why = "waiting for the close after exit: " + ec.message();
          co_return false;
        }
      }
    } else {
      auto [ec] = co_await ws.async_close(websocket::close_code::normal, kTuple);
      if (ec) {
        *why = "close: " + ec.message();
        co_return false;
      }
    }
    co_return true;
  }

  awaitable<void> WsLoop(int first) {
    for (uint64_t n = first * 1000000000ull;; ++n) {
      while (hold_) co_await Pause(10ms);
      auto t0 = Clock::now();
      std::string why;
      ++cycling_;
      bool ok = co_await WsCycle(n, &why);
      --cycling_;
      stats_.Record(n % 2 ? "ws:exit" : "ws:close", t0, ok, why);
      if (!ok) co_await Pause(100ms);
    }
  }

  struct ProcSample {
    long rss_kib = 0;
    int threads = 0;
    int fds = 0;
  };
  ProcSample ReadProc() const {
    ProcSample p;
    std::string dir = "/proc/" + std::to_string(opt_.pid);
    std::ifstream status(dir + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) p.rss_kib = std::atol(line.c_str() + 6);
      if (line.rfind("Threads:", 0) == 0) p.threads = std::atoi(line.c_str() + 8);
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      ++p.fds;
    }
    return p;
  }

  // Every --quiet-every seconds the terminal cycles pause, and once the last one has ended
  // and the server's threads and descriptors have settled they are read: with only the
  // long-lived terminal open, samples of different minutes compare like with like.
  //   Q <seconds since start> <RSS KiB> <threads> <descriptors>
  awaitable<void> QuietSamples() {
    while (true) {
      co_await Pause(std::chrono::seconds(opt_.quiet_every));
      hold_ = true;
      while (cycling_ > 0) co_await Pause(10ms);
      ProcSample last = ReadProc();
      for (int i = 0; i < 30; ++i) {
        co_await Pause(100ms);
        ProcSample now = ReadProc();
        bool settled = now.threads == last.threads && now.fds == last.fds;
        last = now;
        if (i >= 2 && settled) break;
      }
      hold_ = false;
      std::printf("Q %.1f %ld %d %d\n",
                  std::chrono::duration<double>(Clock::now() - start_).count(), last.rss_kib,
                  last.threads, last.fds);
      std::fflush(stdout);
    }
  }

  // The long-lived terminal: a reader that appends its output and wakes the ticker.
  awaitable<bool> OpenTerm(std::string* why) {
    term_ = std::make_shared<Ws>(ioc_.get_executor());
    term_out_.clear();
    bool ok = co_await OpenWs(*term_, term_out_, why);
    if (!ok) co_return false;
    beast::get_lowest_layer(*term_).expires_never();
    term_alive_ = true;
    ++ws_open_;
    asio::co_spawn(ioc_.get_executor(), TermReader(term_), asio::detached);
    co_return true;
  }
  awaitable<void> TermReader(std::shared_ptr<Ws> ws) {
    beast::flat_buffer buf;
    while (true) {
      auto [ec, n] = co_await ws->async_read(buf, kTuple);
      if (ec) {
        term_error_ = "read: " + ec.message();
        break;
      }
      term_out_ += beast::buffers_to_string(buf.data());
      buf.clear();
      if (term_wake_) term_wake_->cancel();
    }
    term_alive_ = false;
    --ws_open_;
    if (term_wake_) term_wake_->cancel();
  }
  awaitable<void> TermTicker() {
    asio::steady_timer wake(ioc_.get_executor());
    term_wake_ = &wake;
    for (uint64_t n = 1;; ++n) {
      co_await Pause(std::chrono::seconds(opt_.term_every));
      std::string why;
      if (!term_alive_) {
        // It broke (reported when it did): a new one takes its place.
        bool opened = co_await OpenTerm(&why);
        if (!opened) {
          stats_.Record("term", Clock::now(), false, "reopen: " + why);
          continue;
        }
      }
      term_out_.clear();
      std::string marker = "tick-" + std::to_string(n + 1);
      auto t0 = Clock::now();
      bool sent =
          co_await Write(*term_, Input("echo tick-$((" + std::to_string(n) + "+1))\r"), &why);
      if (!sent) {
        beast::get_lowest_layer(*term_).expires_never();
        stats_.Record("term", t0, false, why);
        continue;
      }
      beast::get_lowest_layer(*term_).expires_never();
      auto deadline = t0 + kEchoTimeout;
      while (term_alive_ && term_out_.find(marker) == std::string::npos &&
             Clock::now() < deadline) {
        wake.expires_at(deadline);
        co_await wake.async_wait(kTuple);
      }
      bool ok = term_out_.find(marker) != std::string::npos;
      if (!ok) why = term_alive_ ? "no echo in time" : "closed: " + term_error_;
      stats_.Record("term", t0, ok, why);
    }
  }

  asio::io_context& ioc_;
  Options opt_;
  tcp::endpoint ep_;
  std::string term_path_;
  std::vector<std::pair<std::string, std::string>> views_;
  std::string cookie_;
  Stats stats_;
  int ws_open_ = 0;
  int cycling_ = 0;    // terminal cycles under way
  bool hold_ = false;  // no new cycle while set
  Clock::time_point start_;
  std::shared_ptr<Ws> term_;
  std::string term_out_;
  std::string term_error_;
  bool term_alive_ = false;
  asio::steady_timer* term_wake_ = nullptr;
};

bool ParseMix(const std::string& text, std::map<std::string, int>* mix) {
  mix->clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    size_t eq = item.find('=');
    if (eq == std::string::npos) return false;
    std::string kind = item.substr(0, eq);
    if (kind != "login" && kind != "user" && kind != "log" && kind != "view" && kind != "ws") {
      return false;
    }
    (*mix)[kind] = std::max(0, std::atoi(item.c_str() + eq + 1));
    pos = end + 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::string pod;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i], v = argv[i + 1];
    if (k == "--port") {
      opt.port = v;
    } else if (k == "--user") {
      opt.user = v;
    } else if (k == "--password") {
      opt.password = v;
    } else if (k == "--seconds") {
      opt.seconds = std::atoi(v.c_str());
    } else if (k == "--pod") {
      pod = v;
    } else if (k == "--node") {
      opt.node = v;
    } else if (k == "--shell") {
      opt.shell = v;
    } else if (k == "--pid") {
      opt.pid = std::atoi(v.c_str());
    } else if (k == "--quiet-every") {
      opt.quiet_every = std::max(1, std::atoi(v.c_str()));
    } else if (k == "--term-every") {
      opt.term_every = std::max(1, std::atoi(v.c_str()));
    } else if (k == "--log-pages") {
      opt.log_pages = std::max(1, std::atoi(v.c_str()));
    } else if (k == "--mix") {
      if (!ParseMix(v, &opt.mix)) {
        std::fprintf(stderr, "bad --mix %s (kind=connections,... of login user log view ws)\n",
                     v.c_str());
        return 2;
      }
    } else {
      std::fprintf(stderr, "unknown option %s\n", k.c_str());
      return 2;
    }
  }
  size_t a = pod.find('/'), b = a == std::string::npos ? a : pod.find('/', a + 1);
  if (opt.port.empty() || opt.seconds <= 0 || b == std::string::npos || opt.node.empty()) {
    std::fprintf(
        stderr,
        "usage: %s --port PORT --password PW --seconds N --pod NS/POD/CONTAINER "
        "--node NODE [--user U] [--mix login=1,user=1,log=1,view=2,ws=1] "
        "[--term-every S] [--log-pages N] [--shell sh] [--pid SERVER_PID [--quiet-every S]]\n",
        argv[0]);
    return 2;
  }
  opt.ns = pod.substr(0, a);
  opt.pod = pod.substr(a + 1, b - a - 1);
  opt.container = pod.substr(b + 1);

  asio::io_context ioc(1);
  Load load(ioc, std::move(opt));
  asio::co_spawn(ioc, load.Main(), [](std::exception_ptr e) {
    if (!e) return;
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      std::fprintf(stderr, "load driver failed: %s\n", x.what());
      std::exit(1);
    }
  });
  ioc.run();
  return 0;
}
