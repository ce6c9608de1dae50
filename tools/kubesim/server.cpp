/*
 * Accepts TLS connections and runs one coroutine per connection, which reads requests in turn and
 * answers them until either side ends it. Each request is converted, authenticated, passed through
 * the fault rules and then answered by a watch stream, an upgrade handler or Api::Handle; the
 * first stage that answers keeps the later ones from running. The coroutines share one io_context
 * run by a group of threads and read the options, credentials and upgrade routes without a lock,
 * so all of these must be in place before Run.
 */
#include "server.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <chrono>
#include <iostream>
#include <thread>

#include "base64.h"
#include "gzip.h"
#include "upgrade.h"

namespace ksim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr size_t kBodyLimit = 64 * 1024 * 1024;

std::string UrlDecode(std::string_view s, bool plus_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // Decodes an escape only when two hex digits follow; otherwise the '%' is copied as it stands,
    // so "100%" and "%zz" come out unchanged. The digit check also keeps stoi from throwing.
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (plus_space && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

Request ToRequest(const HttpRequest& req) {
  Request r;
  r.method = std::string(req.method_string());
  std::string_view target = req.target();
  size_t q = target.find('?');
  r.path = UrlDecode(target.substr(0, q), false);
  if (q != std::string_view::npos) {
    std::string_view qs = target.substr(q + 1);
    // When a separator is missing, find gives npos and substr takes all that is left, so "watch"
    // becomes a key with an empty value. '+' means a blank in the query but stays a plus in the
    // path.
    while (!qs.empty()) {
      size_t amp = qs.find('&');
      std::string_view kv = qs.substr(0, amp);
      size_t eq = kv.find('=');
      r.query.emplace(UrlDecode(kv.substr(0, eq), true), eq == std::string_view::npos
                                                             ? std::string()
                                                             : UrlDecode(kv.substr(eq + 1), true));
      if (amp == std::string_view::npos) break;
      qs.remove_prefix(amp + 1);
    }
  }
  r.body = req.body();
  r.content_type = std::string(req[http::field::content_type]);
  r.accept = std::string(req[http::field::accept]);
  return r;
}

bool Anonymous(const std::string& path) {
  return path == "/version" || path == "/healthz" || path == "/livez" || path == "/readyz";
}

}  // namespace

// Members are built in the order declared, and the acceptor needs ioc to exist first. api and
// faults are held by reference and must outlive the server.
struct Server::Impl {
  ServerOptions opts;
  Api& api;
  Faults& faults;
  asio::io_context ioc;
  asio::ssl::context ssl{asio::ssl::context::tls_server};
  tcp::acceptor acceptor{ioc};
  UpgradeRoutes upgrades;
  std::set<std::string> basic_headers;  // precomputed "Basic xxx" values

  Impl(ServerOptions o, Api& a, Faults& f) : opts(std::move(o)), api(a), faults(f) {
    ssl.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1);
    ssl.use_certificate_chain_file(opts.pki.server_cert);
    ssl.use_private_key_file(opts.pki.server_key, asio::ssl::context::pem);
    ssl.load_verify_file(opts.pki.ca_cert);
    // Ask for a client certificate but accept connections without one (token users).
    ssl.set_verify_mode(asio::ssl::verify_peer);
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(opts.pki.ca_cert.c_str());
    // SSL_CTX_set_client_CA_list takes ownership of the list, so it is not freed here. The names
    // tell clients which authorities' certificates are acceptable.
    if (names) SSL_CTX_set_client_CA_list(ssl.native_handle(), names);
    for (const auto& [u, p] : opts.basic_users)
      basic_headers.insert("Basic " + Base64Encode(u + ":" + p));
    tcp::endpoint ep(asio::ip::make_address(opts.addr), opts.port);
    acceptor.open(ep.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(ep);
    acceptor.listen();
  }

  // Returns the user name, or an empty string for a refusal. A Bearer or Basic header decides
  // alone; the certificate counts only when neither scheme is present.
  std::string Authenticate(const HttpRequest& req, bool cert_ok) const {
    std::string auth(req[http::field::authorization]);
    if (auth.rfind("Bearer ", 0) == 0) {
      std::string tok = auth.substr(7);
      while (!tok.empty() && tok.back() == ' ') tok.pop_back();
      if (opts.tokens.count(tok)) return "token-user";
      return "";  // a wrong token is refused even with a certificate, as the real server does
    }
    if (auth.rfind("Basic ", 0) == 0) {
      if (basic_headers.count(auth)) return "basic-user";
      return "";
    }
    return cert_ok ? "kubesim-admin" : "";
  }

  // A watch answer: chunked, one JSON event per line, polled from the store's change log
  // until timeoutSeconds (default 30 minutes) pass.
  asio::awaitable<void> StreamWatch(TlsStream& stream, const HttpRequest& req, const Request& r,
                                    WatchCursor& cur, std::string first) {
    http::response<http::empty_body> head{http::status::ok, req.version()};
    head.set(http::field::content_type, "application/json");
    head.set(http::field::cache_control, "no-cache, private");
    head.chunked(true);
    head.keep_alive(req.keep_alive());
    http::response_serializer<http::empty_body> sr{head};
    beast::get_lowest_layer(stream).expires_after(30s);
    co_await http::async_write_header(stream, sr, asio::use_awaitable);
    int timeout_s = 1800;
    if (std::string t = r.Query("timeoutSeconds"); !t.empty())
      timeout_s = std::clamp(std::atoi(t.c_str()), 1, 3600);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    std::string chunk = std::move(first);
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
      // An empty poll must send nothing, since a chunk of length zero would end the body for the
      // client.
      if (!chunk.empty()) {
        beast::get_lowest_layer(stream).expires_after(30s);
        co_await asio::async_write(stream, http::make_chunk(asio::buffer(chunk)),
                                   asio::use_awaitable);
      }
      // Checked after the write, so events delivered by the last poll still go out before the
      // stream ends.
      if (cur.done || std::chrono::steady_clock::now() >= deadline) break;
      timer.expires_after(100ms);
      co_await timer.async_wait(asio::use_awaitable);
      chunk = api.store().PollWatch(cur);
    }
    beast::get_lowest_layer(stream).expires_after(30s);
    co_await asio::async_write(stream, http::make_chunk_last(), asio::use_awaitable);
  }

  asio::awaitable<void> Session(tcp::socket sock) {
    TlsStream stream(std::move(sock), ssl);
    try {
      beast::get_lowest_layer(stream).expires_after(30s);
      co_await stream.async_handshake(asio::ssl::stream_base::server, asio::use_awaitable);
      // SSL_get_verify_result also reports X509_V_OK when no certificate was sent, hence the test
      // for peer. The get1 call returns a reference that has to be freed. The result is worked out
      // once and holds for the whole connection.
      X509* peer = SSL_get1_peer_certificate(stream.native_handle());
      bool cert_ok = peer && SSL_get_verify_result(stream.native_handle()) == X509_V_OK;
      if (peer) X509_free(peer);
      // Kept outside the loop because a read may pull in the start of the next request. A parser
      // handles a single message, so that one is made anew each time.
      beast::flat_buffer buf;
      for (;;) {
        http::request_parser<http::string_body> parser;
        parser.body_limit(kBodyLimit);
        beast::get_lowest_layer(stream).expires_after(300s);
        co_await http::async_read(stream, buf, parser, asio::use_awaitable);
        HttpRequest req = parser.release();
        Request r = ToRequest(req);
        Response res;
        bool handled = false;
        if (!Anonymous(r.path)) r.user = Authenticate(req, cert_ok);
        // Refused requests skip the fault rules, while the anonymous paths still go through them.
        if (!Anonymous(r.path) && r.user.empty()) {
          res = StatusResponse(Unauthorized());
          handled = true;
        }
        if (!handled) {
          Faults::Outcome f = faults.Match(r.method, r.path);
          if (f.delay_ms > 0) {
            // Waiting on a timer suspends only this session and leaves the thread free for others.
            // A rule with a delay but no response goes on to normal handling.
            asio::steady_timer t(co_await asio::this_coro::executor,
                                 std::chrono::milliseconds(f.delay_ms));
            co_await t.async_wait(asio::use_awaitable);
          }
          if (f.response) {
            res = std::move(*f.response);
            handled = true;
          }
        }
        if (!handled && Api::IsWatch(r)) {
          WatchCursor cur;
          std::string first;
          Response start = api.StartWatch(r, cur, first);
          // StartWatch runs before anything is written, so a refusal can still go out as an
          // ordinary response. A finished stream has already been answered, so the loop moves on
          // without reaching the writer below.
          if (start.status == 200) {
            bool keep = req.keep_alive();
            co_await StreamWatch(stream, req, r, cur, std::move(first));
            if (!keep) break;
            continue;
          }
          res = std::move(start);
          handled = true;
        }
        if (!handled && beast::websocket::is_upgrade(req)) {
          for (size_t i = 0; i < upgrades.routes.size(); ++i) {
            // A one-route Router is built just to reuse its pattern matching; the first route that
            // matches wins.
            if (Router one;
                (one.Add("*", upgrades.routes[i].first, nullptr), one.Match(r.method, r.path))) {
              // Clears the request deadline, which would otherwise cut a long-lived socket. The
              // handler then runs the exchange, and the session ends when it returns.
              beast::get_lowest_layer(stream).expires_never();
              co_await upgrades.routes[i].second(stream, std::move(req), r);
              co_return;
            }
          }
        }
        if (!handled) res = api.Handle(r);
        if (opts.verbose) {
          std::cerr << "kubesim: " << r.method << " " << req.target() << " -> " << res.status
                    << "\n";
        }
        http::response<http::string_body> out{static_cast<http::status>(res.status), req.version()};
        out.set(http::field::content_type, res.content_type);
        out.set(http::field::cache_control, "no-cache, private");
        for (const auto& [k, v] : res.headers) out.set(k, v);
        out.keep_alive(req.keep_alive());
        if (res.body.size() > kGzipThreshold && AcceptsGzip(req[http::field::accept_encoding])) {
          out.set(http::field::content_encoding, "gzip");
          out.set(http::field::vary, "Accept-Encoding");
          res.body = Gzip(res.body);
        }
        out.body() = std::move(res.body);
        // Must follow compression and the body move, because it derives Content-Length from the
        // final body.
        out.prepare_payload();
        beast::get_lowest_layer(stream).expires_after(120s);
        co_await http::async_write(stream, out, asio::use_awaitable);
        if (!req.keep_alive()) break;
      }
      beast::get_lowest_layer(stream).expires_after(5s);
      co_await stream.async_shutdown(asio::use_awaitable);
    } catch (const std::exception&) {
      // Client went away, timed out or failed the handshake: nothing to answer.
    }
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      auto [ec, sock] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) {
        // as_tuple turns errors into values, so a failed accept does not end the loop; only a
        // cancelled one does.
        if (ec == asio::error::operation_aborted) co_return;
        continue;
      }
      asio::co_spawn(ioc, Session(std::move(sock)), asio::detached);
    }
  }
};

Server::Server(ServerOptions opts, Api& api, Faults& faults)
    : impl_(std::make_unique<Impl>(std::move(opts), api, faults)) {}
Server::~Server() = default;

unsigned short Server::Port() const { return impl_->acceptor.local_endpoint().port(); }
UpgradeRoutes& Server::upgrades() { return impl_->upgrades; }

void Server::Run() {
  asio::signal_set signals(impl_->ioc, SIGINT, SIGTERM);
  signals.async_wait([this](auto, auto) { impl_->ioc.stop(); });
  asio::co_spawn(impl_->ioc, impl_->Accept(), asio::detached);
  std::vector<std::thread> pool;
  // The calling thread is one of the workers, so threads = 4 starts three more. stop() makes each
  // run() return without waiting for open sessions to finish, and then the joins complete.
  for (int i = 1; i < impl_->opts.threads; ++i) pool.emplace_back([this] { impl_->ioc.run(); });
  impl_->ioc.run();
  for (auto& t : pool) t.join();
}

void Server::Stop() { impl_->ioc.stop(); }

}  // namespace ksim
