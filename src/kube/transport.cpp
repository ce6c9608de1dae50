/*
 * Sends HTTP/1.1 requests over plain or TLS connections and keeps finished connections for reuse.
 * Shared maps a server address and TLS settings to one process-wide transport; RoundTrip takes a
 * pooled connection or dials one, writes the request, reads the answer and may return the
 * connection to the pool. Upgrade always dials, and on status 101 hands the connection to a stream
 * with an I/O thread of its own. One deadline spans the network steps of a call. Network failures
 * are noted as a stage and an error code and worded in one place before they are thrown.
 */
#include "kube/transport.h"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "kube/gzip.h"
#include "util/text.h"

namespace kube {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kMaxIdle = 32;
constexpr auto kIdleTimeout = std::chrono::seconds(90);
// Describe names this limit as 64 KiB in its message, so the two change together.
constexpr uint32_t kHeaderLimit = 64 * 1024;
// Body bytes handed on at a time.
constexpr size_t kBodyPiece = 256 * 1024;

// The transport asks for gzip (and inflates it) only when the caller left the encoding
// to it, as Go's transport does.
bool TransportAsksGzip(const HttpRequest& req) {
  // WriteRequest and Exchange both ask this about the same request and must get the same answer:
  // the body is inflated only if the transport itself added the gzip header. A HEAD answer has no
  // body, and a Range counts bytes of the encoded form, so gzip would change what the caller gets.
  if (!req.compress || req.method == "HEAD") return false;
  for (const auto& [k, v] : req.headers) {
    if (util::IEquals(k, "Accept-Encoding") || util::IEquals(k, "Range")) return false;
  }
  return true;
}

std::string GoText(const beast::error_code& ec) {
  std::string s = ec.message();
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

bool IsIpLiteral(const std::string& host) {
  beast::error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

// Go's x509.HostnameError text for `cert` and the wanted name.
std::string HostnameErrorText(X509* cert, const std::string& host) {
  bool want_ip = IsIpLiteral(host);
  std::string valid;
  auto add = [&valid](const std::string& n) { valid += (valid.empty() ? "" : ", ") + n; };
  // Returns a decoded copy that GENERAL_NAMES_free must release, or null when there are no subject
  // alternative names to decode; valid then stays empty and one of the two texts for that case is
  // used.
  GENERAL_NAMES* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names) {
    for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
      const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
      if (n->type == GEN_DNS && !want_ip) {
        const unsigned char* d = ASN1_STRING_get0_data(n->d.dNSName);
        add(std::string(reinterpret_cast<const char*>(d), ASN1_STRING_length(n->d.dNSName)));
      } else if (n->type == GEN_IPADD && want_ip) {
        const unsigned char* d = ASN1_STRING_get0_data(n->d.iPAddress);
        int len = ASN1_STRING_length(n->d.iPAddress);
        if (len == 4) {
          add(fmt::format("{}.{}.{}.{}", d[0], d[1], d[2], d[3]));
        } else if (len == 16) {
          asio::ip::address_v6::bytes_type b;
          std::copy(d, d + 16, b.begin());
          add(asio::ip::address_v6(b).to_string());
        }
      }
    }
    GENERAL_NAMES_free(names);
  }
  if (valid.empty() && want_ip) {
    return "x509: cannot validate certificate for " + host +
           " because it doesn't contain any IP SANs";
  }
  if (valid.empty()) {
    return "x509: certificate is not valid for any names, but wanted to match " + host;
  }
  return "x509: certificate is valid for " + valid + ", not " + host;
}

std::string Sha256Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

bool IsTokenChar(unsigned char c) {
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return std::isalnum(c) || kExtra.find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return IsTokenChar(static_cast<unsigned char>(c));
  });
}

// The last line of defence: nothing that could end the request line or a header, or
// start another request, is written. Values are not echoed: a header may be a secret.
void CheckWireSafe(const HttpRequest& req) {
  if (!IsToken(req.method)) throw TransportError("net/http: invalid method");
  for (char ch : req.target) {
    auto c = static_cast<unsigned char>(ch);
    // The range check covers CR and LF along with space. An empty target passes, as WriteRequest
    // sends "/" for it.
    if (c <= 0x20 || c >= 0x7f) {
      throw TransportError(
          "net/http: invalid request target: control character, space or non-ASCII byte");
    }
  }
  for (const auto& [k, v] : req.headers) {
    if (!IsToken(k)) throw TransportError("net/http: invalid header field name");
    for (char ch : v) {
      auto c = static_cast<unsigned char>(ch);
      // Tab and bytes from 0x80 up are let through; CR, LF and NUL are not. The name in the
      // message has already passed IsToken.
      if ((c < 0x20 && c != '\t') || c == 0x7f) {
        throw TransportError("net/http: invalid header field value for \"" + k + "\"");
      }
    }
  }
}

// RoundTrip repeats only these methods after a pooled connection failed: a POST or PATCH may
// already have taken effect on the server, and sending it twice could apply it twice.
bool Idempotent(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS";
}

}  // namespace

// One connection with what it needs to run: its own io_context, driven by the thread that works
// with the Conn, one of the two streams, and bytes read but not yet parsed. ioc is declared first
// so that it is destroyed last, after the streams bound to it.
struct Conn {
  asio::io_context ioc;
  std::unique_ptr<beast::tcp_stream> plain;
  std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> secure;
  beast::flat_buffer buffer;
  std::unique_ptr<char[]> piece;  // kBodyPiece bytes, for reading bodies
  Clock::time_point idle_since;

  beast::tcp_stream& lowest() { return secure ? secure->next_layer() : *plain; }

  // A pooled connection the server has closed (or sent something unasked on) is stale.
  bool Stale() {
    if (buffer.size() > 0) return true;
    int fd = lowest().socket().native_handle();
    char c;
    // Peeks without blocking and leaves the byte in place. 0 means the peer closed, 1 that it sent
    // something with no request pending; only "would block" marks a quiet, open connection.
    ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || n > 0) return true;
    return !(errno == EAGAIN || errno == EWOULDBLOCK);
  }
};

// Where a failure happened, for the message and the retry decision.
enum class Stage { kResolve, kConnect, kHandshake, kWrite, kRead };

// A non-empty text takes the place of the wording Describe derives from stage and ec. sink_error
// is kept apart because RoundTrip rethrows it unchanged instead of wrapping it.
struct Failure {
  Stage stage;
  beast::error_code ec;
  bool got_some = false;  // part of the answer arrived
  std::string text;
  std::exception_ptr sink_error = nullptr;  // what the body sink threw
};

// The address, settings and ctx are filled in by Shared before the transport is handed out and
// only read afterwards, so they need no lock. mu guards idle alone; the counters are atomic.
struct Transport::Impl {
  bool tls = false;
  std::string host, port;
  TlsSettings settings;
  std::shared_ptr<ssl::context> ctx;
  std::mutex mu;
  std::vector<std::unique_ptr<Conn>> idle;
  std::atomic<uint64_t> opened{0}, requests{0};
  std::atomic<int> active{0};
  std::atomic<Clock::rep> last_used{Clock::now().time_since_epoch().count()};

  // Leaves out the scheme's default port and puts brackets round an IPv6 address: host "::1" with
  // port 6443 gives "[::1]:6443", while https on 443 gives the bare host.
  std::string HostHeader() const {
    std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if ((tls && port != "443") || (!tls && port != "80")) h += ":" + port;
    return h;
  }

  std::unique_ptr<Conn> TakeIdle() {
    std::lock_guard<std::mutex> lock(mu);
    // The oldest come first: drop those idle too long, not only the ones a request meets,
    // so that a pool shrinks back after a busy moment.
    const auto now = Clock::now();
    auto fresh = std::find_if(idle.begin(), idle.end(),
                              [&](const auto& c) { return now - c->idle_since < kIdleTimeout; });
    idle.erase(idle.begin(), fresh);
    // Takes from the back, so the most recently used connection is tried first. One that turns out
    // stale is closed as c goes out of scope, and the next is tried.
    while (!idle.empty()) {
      std::unique_ptr<Conn> c = std::move(idle.back());
      idle.pop_back();
      if (Clock::now() - c->idle_since < kIdleTimeout && !c->Stale()) return c;
    }
    return nullptr;
  }

  void PutIdle(std::unique_ptr<Conn> c) {
    c->idle_since = Clock::now();
    std::lock_guard<std::mutex> lock(mu);
    // When the pool is full, c still owns the connection and closes it on return.
    if (idle.size() < kMaxIdle) idle.push_back(std::move(c));
  }

  std::unique_ptr<Conn> Dial(Clock::time_point deadline, Failure* f);
  // Writes the request's head and body; false with *f on failure.
  bool WriteRequest(Conn& c, const HttpRequest& req, Clock::time_point deadline, bool keep_alive,
                    Failure* f);
  // False means either a failure or a good answer whose connection cannot be reused; the caller
  // tells them apart by *f and out->status.
  bool Exchange(Conn& c, const HttpRequest& req, Clock::time_point deadline, HttpResponse* out,
                BodySink* sink, Failure* f);
  std::string Describe(const Failure& f, Conn* c) const;
};

std::unique_ptr<Conn> Transport::Impl::Dial(Clock::time_point deadline, Failure* f) {
  auto c = std::make_unique<Conn>();
  std::vector<tcp::endpoint> eps;
  beast::error_code ec;
  auto addr = asio::ip::make_address(host, ec);
  uint16_t port_num = static_cast<uint16_t>(std::stoi(port));
  if (!ec) {
    eps.emplace_back(addr, port_num);
  } else {
    tcp::resolver resolver(c->ioc);
    bool done = false;
    resolver.async_resolve(host, port, [&](beast::error_code e, tcp::resolver::results_type r) {
      done = true;
      ec = e;
      for (const auto& entry : r) eps.push_back(entry.endpoint());
    });
    c->ioc.run_until(deadline);
    if (!done) {
      // The handler refers to locals of this function, so after a timeout the resolver is
      // cancelled and the context run until the handler has finished; returning earlier would
      // leave it with dangling references.
      resolver.cancel();
      c->ioc.restart();
      c->ioc.run();
      *f = {Stage::kResolve, beast::error::timeout, false, ""};
      return nullptr;
    }
    if (ec || eps.empty()) {
      *f = {Stage::kResolve, ec, false, ""};
      return nullptr;
    }
  }
  if (tls) {
    c->secure = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(c->ioc, *ctx);
  } else {
    c->plain = std::make_unique<beast::tcp_stream>(c->ioc);
  }
  beast::tcp_stream& s = c->lowest();
  // Beast applies this deadline only to asynchronous operations, hence the pattern used here and
  // below: start one operation, run the context until it completes, then look at ec.
  s.expires_at(deadline);
  ec = {};
  s.async_connect(eps, [&](beast::error_code e, const tcp::endpoint&) { ec = e; });
  // run() leaves the context stopped when it runs out of work; without restart() the next run()
  // would return at once and ec would look like success.
  c->ioc.restart();
  c->ioc.run();
  if (ec) {
    *f = {Stage::kConnect, ec, false, ""};
    return nullptr;
  }
  s.socket().set_option(tcp::no_delay(true), ec);
  opened++;
  if (!tls) return c;

  SSL* ssl_handle = c->secure->native_handle();
  // A server_name from the settings replaces the host for SNI and for certificate checks, while
  // the connection itself still goes to host.
  const std::string& name = settings.server_name.empty() ? host : settings.server_name;
  if (!IsIpLiteral(name)) SSL_set_tlsext_host_name(ssl_handle, name.c_str());
  if (!settings.insecure) {
    c->secure->set_verify_mode(ssl::verify_peer);
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl_handle);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (IsIpLiteral(name)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str());
    } else {
      X509_VERIFY_PARAM_set1_host(param, name.c_str(), name.size());
    }
  } else {
    c->secure->set_verify_mode(ssl::verify_none);
  }
  // The peer certificate is gone once the handshake fails; note its names while verifying.
  std::string hostname_error;
  // Only records the text for a name mismatch. Returning preverified unchanged leaves OpenSSL's
  // verdict as it is; returning true would accept a certificate that failed.
  c->secure->set_verify_callback(
      [&hostname_error, &name](bool preverified, ssl::verify_context& vc) {
        if (!preverified) {
          X509_STORE_CTX* store = vc.native_handle();
          int err = X509_STORE_CTX_get_error(store);
          if (err == X509_V_ERR_HOSTNAME_MISMATCH || err == X509_V_ERR_IP_ADDRESS_MISMATCH) {
            if (X509* cert = X509_STORE_CTX_get_current_cert(store)) {
              hostname_error = HostnameErrorText(cert, name);
            }
          }
        }
        return preverified;
      });
  ec = {};
  c->secure->async_handshake(ssl::stream_base::client, [&](beast::error_code e) { ec = e; });
  c->ioc.restart();
  c->ioc.run();
  if (ec) {
    *f = {Stage::kHandshake, ec, false, ""};
    long vr = SSL_get_verify_result(ssl_handle);
    // A failed verification says more than the handshake's own error code, so it sets the text.
    // With result X509_V_OK the text stays empty and Describe words ec; in insecure mode the
    // result is ignored, since nothing was required of the certificate.
    if (!settings.insecure && vr != X509_V_OK) {
      switch (vr) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH: {
          f->text = "tls: failed to verify certificate: " +
                    (hostname_error.empty() ? "x509: certificate is not valid for " + name
                                            : hostname_error);
          break;
        }
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:  // an issuer of the same name, another key
          f->text =
              "tls: failed to verify certificate: x509: certificate signed by unknown authority";
          break;
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
          f->text =
              "tls: failed to verify certificate: x509: certificate has expired or is not yet "
              "valid";
          break;
        default:
          f->text = fmt::format("tls: failed to verify certificate: x509: {}",
                                X509_verify_cert_error_string(vr));
      }
    }
    return nullptr;
  }
  return c;
}

bool Transport::Impl::WriteRequest(Conn& c, const HttpRequest& req, Clock::time_point deadline,
                                   bool keep_alive, Failure* f) {
  http::request<http::string_body> msg;
  msg.method_string(req.method);
  msg.target(req.target.empty() ? "/" : req.target);
  msg.version(11);
  msg.set(http::field::host, HostHeader());
  for (const auto& [k, v] : req.headers) msg.insert(k, v);
  if (TransportAsksGzip(req)) msg.set(http::field::accept_encoding, "gzip");
  msg.body() = req.body;
  // prepare_payload sets Content-Length. The three methods get it even with an empty body, as
  // "Content-Length: 0", so the server knows that no body follows; a GET without a body goes out
  // without the field.
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT" || req.method == "PATCH") {
    msg.prepare_payload();
  }
  // Upgrade passes false so that the Connection header it was given is left untouched.
  if (keep_alive) msg.keep_alive(true);

  beast::tcp_stream& s = c.lowest();
  s.expires_at(deadline);
  beast::error_code ec;
  auto on_write = [&](beast::error_code e, size_t) { ec = e; };
  if (c.secure) {
    http::async_write(*c.secure, msg, on_write);
  } else {
    http::async_write(*c.plain, msg, on_write);
  }
  c.ioc.restart();
  c.ioc.run();
  if (ec) {
    *f = {Stage::kWrite, ec, false, ""};
    return false;
  }
  return true;
}

namespace {

// Reads the rest of an answer whose head has arrived, handing each piece of the body to
// `take` as it comes. Synchronously: the asynchronous read returns to the reactor after
// every handler of its composed operations (dozens of epoll_wait calls per TLS record),
// which halves the speed of a large body. The socket is non-blocking meanwhile; a read that
// would block waits in poll() until the deadline, which ends the read with
// beast::error::timeout as the asynchronous read would. What `take` throws ends the read.
template <class Parser, class Take>
beast::error_code ReadRest(Conn& c, Parser& parser, Clock::time_point deadline, Take&& take) {
  auto& socket = c.lowest().socket();
  beast::error_code ec;
  socket.non_blocking(true, ec);
  if (ec) return ec;
  // Puts the socket back into blocking mode however the function is left, also when take throws.
  struct Blocking {
    decltype(socket)& s;
    ~Blocking() {
      beast::error_code ignored;
      s.non_blocking(false, ignored);
    }
  } restore{socket};
  // Allocated at the first body and kept with the connection, so later requests on it reuse the
  // buffer.
  if (!c.piece) c.piece = std::make_unique<char[]>(kBodyPiece);
  while (!parser.is_done()) {
    auto& body = parser.get().body();
    body.data = c.piece.get();
    body.size = kBodyPiece;
    body.more = true;
    if (c.secure) {
      http::read_some(*c.secure, c.buffer, parser, ec);
    } else {
      http::read_some(*c.plain, c.buffer, parser, ec);
    }
    // The size field now holds the room left over, so the difference is what arrived. It is handed
    // on before ec is examined, so bytes that came together with an error or a full buffer are not
    // lost.
    if (const size_t got = kBodyPiece - body.size; got > 0) take(c.piece.get(), got);
    if (ec == http::error::need_buffer) ec = {};
    if (ec != asio::error::would_block && ec != asio::error::try_again) {
      if (ec) break;
      // Reads on until the stream itself would block: the TLS layer may hold bytes already taken
      // off the socket, for which poll() would wait in vain.
      continue;
    }
    ec = {};
    // Rounded up so that a remaining 0.4 ms becomes 1 and not 0, which would count as timed out
    // too early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ec = beast::error::timeout;
      break;
    }
    pollfd p{socket.native_handle(), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, INT_MAX)));
    if (ready == 0) {
      ec = beast::error::timeout;
      break;
    }
    if (ready < 0 && errno != EINTR) {
      ec = beast::error_code(errno, boost::system::system_category());
      break;
    }
  }
  return ec;
}

std::string BodyLimitText() {
  return fmt::format("response body exceeds the limit of {} MiB", kMaxBodyBytes >> 20);
}

}  // namespace

bool Transport::Impl::Exchange(Conn& c, const HttpRequest& req, Clock::time_point deadline,
                               HttpResponse* out, BodySink* sink, Failure* f) {
  if (!WriteRequest(c, req, deadline, true, f)) return false;
  beast::tcp_stream& s = c.lowest();
  beast::error_code ec;

  // buffer_body lets ReadRest supply the memory, so a body can pass to the sink piece by piece
  // without being held whole.
  http::response_parser<http::buffer_body> parser;
  // Counts the body as sent, before inflating; the GzipReader below is given the same limit of its
  // own.
  parser.body_limit(kMaxBodyBytes);
  parser.header_limit(kHeaderLimit);
  // A HEAD answer may announce a Content-Length but carries no body; without skip the parser would
  // wait for one.
  if (req.method == "HEAD") parser.skip(true);
  s.expires_at(deadline);
  auto on_read = [&](beast::error_code e, size_t) { ec = e; };
  if (c.secure) {
    http::async_read_header(*c.secure, c.buffer, parser, on_read);
  } else {
    http::async_read_header(*c.plain, c.buffer, parser, on_read);
  }
  c.ioc.restart();
  c.ioc.run();

  std::optional<GzipReader> gzip;
  if (!ec) {
    const auto& head = parser.get();
    out->status = static_cast<int>(head.result_int());
    // The sink gets bodies of 2xx answers only; an error's body is collected in out->body, where
    // the caller can read the Status it may hold.
    if (out->status < 200 || out->status > 299) sink = nullptr;
    if (TransportAsksGzip(req) && util::IEquals(head[http::field::content_encoding], "gzip")) {
      gzip.emplace(kMaxBodyBytes);
    }
    for (const auto& field : head) {
      // Both describe the compressed body, and the caller receives the inflated one.
      if (gzip && (field.name() == http::field::content_encoding ||
                   field.name() == http::field::content_length)) {
        continue;
      }
      out->headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    if (!sink && !gzip && parser.content_length()) {
      out->body.reserve(static_cast<size_t>(*parser.content_length()));
    }
  }
  // Notes an exception of the sink in f before passing it on, so that the handler below can tell
  // it from other exceptions and RoundTrip can rethrow it as it was.
  auto deliver = [&](std::string_view piece) {
    if (!sink) {
      out->body.append(piece);
      return;
    }
    try {
      sink->Write(piece);
    } catch (...) {
      f->sink_error = std::current_exception();
      throw;
    }
  };
  try {
    if (!ec && !parser.is_done()) {
      ec = ReadRest(c, parser, deadline, [&](const char* p, size_t n) {
        if (gzip) {
          gzip->Write({p, n}, deliver);
        } else {
          deliver({p, n});
        }
      });
    }
    if (!ec && gzip) gzip->Finish();
  } catch (const GzipError& e) {
    *f = {Stage::kRead, {}, true, gzip && gzip->TooLarge() ? BodyLimitText() : e.what()};
    return false;
  } catch (...) {
    // Reports the sink's failure through f with a false return, so RoundTrip does not pool the
    // connection, whose body may be only partly read.
    if (f->sink_error) {
      f->stage = Stage::kRead;
      f->got_some = true;
      return false;
    }
    throw;
  }
  if (ec) {
    *f = {Stage::kRead, ec, parser.got_some() || c.buffer.size() > 0, ""};
    f->got_some = parser.got_some();
    return false;
  }
  // The deadline belonged to this request and must not stay set on a pooled connection.
  s.expires_never();
  return parser.get().keep_alive();
}

std::string Transport::Impl::Describe(const Failure& f, Conn*) const {
  if (!f.text.empty()) return f.text;
  const beast::error_code& ec = f.ec;
  std::string addr = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  switch (f.stage) {
    case Stage::kResolve:
      if (ec == beast::error::timeout) return fmt::format("dial tcp: lookup {}: i/o timeout", host);
      return fmt::format("dial tcp: lookup {}: no such host", host);
    case Stage::kConnect:
      if (ec == beast::error::timeout) return fmt::format("dial tcp {}: i/o timeout", addr);
      return fmt::format("dial tcp {}: connect: {}", addr, GoText(ec));
    case Stage::kHandshake:
      if (ec == beast::error::timeout) return "net/http: TLS handshake timeout";
      if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        return "remote error: tls: connection closed during handshake (EOF)";
      }
      return "tls: handshake failed: " + GoText(ec);
    case Stage::kWrite:
      if (ec == beast::error::timeout) {
        return "net/http: request canceled (Client.Timeout exceeded while sending the request)";
      }
      return "write tcp " + addr + ": " + GoText(ec);
    case Stage::kRead:
      if (ec == beast::error::timeout) {
        // got_some separates a timeout in the middle of an answer from one before its first byte,
        // and each has its own text.
        return f.got_some ? "context deadline exceeded (Client.Timeout or context cancellation "
                            "while reading body)"
                          : "net/http: request canceled (Client.Timeout exceeded while awaiting "
                            "headers)";
      }
      if (ec == http::error::body_limit) return BodyLimitText();
      if (ec == http::error::header_limit) return "response headers exceed the limit of 64 KiB";
      if (ec == http::error::end_of_stream ||
          ((ec == asio::error::eof || ec == ssl::error::stream_truncated) && !f.got_some)) {
        return "EOF";
      }
      if (ec == http::error::partial_message || ec == asio::error::eof ||
          ec == ssl::error::stream_truncated) {
        return "unexpected error when reading response body. Please retry. Original error: "
               "unexpected EOF";
      }
      // Any other error of Beast's HTTP category is a parse failure; bad_version serves only to
      // obtain that category.
      if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
        return "net/http: HTTP/1.x transport connection broken: malformed HTTP response (" +
               GoText(ec) + ")";
      }
      return "read tcp " + addr + ": " + GoText(ec);
  }
  return GoText(ec);
}

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (util::IEquals(k, name)) return v;
  }
  return "";
}

Transport::Transport(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because the unique_ptr to Impl needs the complete type to delete it.
Transport::~Transport() = default;

bool Transport::tls() const { return impl_->tls; }
const std::string& Transport::host() const { return impl_->host; }
const std::string& Transport::port() const { return impl_->port; }

TransportStats Transport::Stats() const {
  TransportStats s;
  s.connections_opened = impl_->opened.load();
  s.requests = impl_->requests.load();
  std::lock_guard<std::mutex> lock(impl_->mu);
  s.idle = impl_->idle.size();
  return s;
}

void Transport::CloseIdle() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->idle.clear();
}

namespace {

// The process-wide transports by server and TLS settings.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Transport>> pools;

  // Expects mu to be held. CloseIdle then takes the transport's own lock, so the order is registry
  // first, transport second; taking them the other way round could deadlock.
  void EvictLocked(Clock::time_point now) {
    for (auto it = pools.begin(); it != pools.end();) {
      if (it->second->IdleSince(now - kPoolIdleLimit)) {
        it->second->CloseIdle();  // clients still holding it reconnect when they use it
        it = pools.erase(it);
      } else {
        ++it;
      }
    }
  }
};

Registry& SharedRegistry() {
  static auto* registry = new Registry();  // never destroyed: used until exit
  return *registry;
}

}  // namespace

// A running RoundTrip keeps the transport in use however long it takes; last_used alone would only
// tell when an earlier one ended.
bool Transport::IdleSince(Clock::time_point t) const {
  return impl_->active.load() == 0 &&
         Clock::time_point(Clock::duration(impl_->last_used.load())) < t;
}

std::shared_ptr<Transport> Transport::Shared(const std::string& server, const TlsSettings& tls) {
  // Parse scheme://authority[/path].
  auto impl = std::make_unique<Impl>();
  std::string rest;
  if (server.rfind("https://", 0) == 0) {
    impl->tls = true;
    rest = server.substr(8);
  } else if (server.rfind("http://", 0) == 0) {
    rest = server.substr(7);
  } else {
    throw TransportError(fmt::format("unsupported server address \"{}\"", server));
  }
  // Path, query and fragment are dropped, so addresses that differ only there share a transport.
  // With none of these present, find_first_of gives npos and the whole rest is taken.
  std::string authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty())
    throw TransportError(fmt::format("no host in server address \"{}\"", server));
  std::string host, port;
  // The brackets keep the colons of an IPv6 address apart from the port: "[::1]:6443" gives host
  // "::1" and port "6443".
  if (authority[0] == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) {
      throw TransportError(fmt::format("invalid server address \"{}\"", server));
    }
    host = authority.substr(1, close - 1);
    if (close + 1 < authority.size() && authority[close + 1] == ':')
      port = authority.substr(close + 2);
  } else {
    size_t colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string::npos) port = authority.substr(colon + 1);
  }
  if (port.empty()) port = impl->tls ? "443" : "80";
  // The digit and length tests come first so that std::stoi cannot throw: at most five digits
  // reach it, and 65536 is refused by value.
  if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
      std::stoi(port) > 65535 || host.empty()) {
    throw TransportError(fmt::format("invalid server address \"{}\"", server));
  }
  impl->host = host;
  impl->port = port;
  impl->settings = tls;

  // Clients share a transport only when the address and these TLS settings match. The fields are
  // joined with NUL bytes, which keeps "ab" + "c" apart from "a" + "bc", and hashed, so the
  // private key does not appear in the map's keys. For http the settings play no part.
  std::string key =
      fmt::format("{}://{}:{}|{}", impl->tls ? "https" : "http", host, port,
                  impl->tls ? Sha256Hex(tls.ca_pem + '\0' + tls.cert_pem + '\0' + tls.key_pem +
                                        '\0' + (tls.insecure ? "1" : "0") + '\0' + tls.server_name)
                            : std::string());

  Registry& registry = SharedRegistry();
  // Held until the new transport is registered, so two threads asking for the same server and
  // settings get the same transport. An exception in between registers nothing.
  std::lock_guard<std::mutex> lock(registry.mu);
  registry.EvictLocked(Clock::now());
  if (auto it = registry.pools.find(key); it != registry.pools.end()) return it->second;

  if (impl->tls) {
    ERR_clear_error();
    auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
    beast::error_code ec;
    if (tls.insecure && !tls.ca_pem.empty()) {
      throw TransportError(
          "specifying a root certificates file with the insecure flag is not allowed");
    }
    if (!tls.ca_pem.empty()) {
      ctx->add_certificate_authority(asio::buffer(tls.ca_pem), ec);
      if (ec) {
        throw TransportError(
            "unable to load root certificates: unable to parse bytes as PEM block");
      }
    } else {
      ctx->set_default_verify_paths(ec);
    }
    // One of the two is enough to enter, so a certificate without a key, or a key without a
    // certificate, ends in an error instead of a connection without client authentication.
    if (!tls.cert_pem.empty() || !tls.key_pem.empty()) {
      ctx->use_certificate_chain(asio::buffer(tls.cert_pem), ec);
      if (ec) throw TransportError("tls: failed to find any PEM data in certificate input");
      ctx->use_private_key(asio::buffer(tls.key_pem), ssl::context::pem, ec);
      if (ec) throw TransportError("tls: failed to find any PEM data in key input");
      if (SSL_CTX_check_private_key(ctx->native_handle()) != 1) {
        ERR_clear_error();
        throw TransportError("tls: private key does not match public key");
      }
    }
    impl->ctx = std::move(ctx);
  }
  std::shared_ptr<Transport> t(new Transport(std::move(impl)));
  registry.pools[key] = t;
  return t;
}

size_t Transport::EvictIdle(Clock::time_point now) {
  Registry& registry = SharedRegistry();
  std::lock_guard<std::mutex> lock(registry.mu);
  registry.EvictLocked(now);
  return registry.pools.size();
}

HttpResponse Transport::RoundTrip(const HttpRequest& req, Clock::duration timeout, BodySink* sink) {
  CheckWireSafe(req);
  Impl& im = *impl_;
  im.requests++;
  // In use until the answer is read, then idle from that moment on.
  im.active++;
  // Runs on return and on exceptions alike. last_used is written before active drops; the other
  // way round, IdleSince could see no active request together with the old time and evict a
  // transport just used.
  struct Done {
    Impl& im;
    ~Done() {
      im.last_used = Clock::now().time_since_epoch().count();
      im.active--;
    }
  } done{im};
  Clock::time_point deadline = Clock::now() + timeout;
  for (int attempt = 0;; ++attempt) {
    bool reused = false;
    // Only the first attempt may use the pool. The second always dials, so reused stays false and
    // it cannot be followed by a third.
    std::unique_ptr<Conn> c = attempt == 0 ? im.TakeIdle() : nullptr;
    Failure f{};
    if (c) {
      reused = true;
    } else {
      c = im.Dial(deadline, &f);
      if (!c) throw TransportError(im.Describe(f, nullptr));
    }
    HttpResponse res;
    bool ok = false;
    bool keep = false;
    try {
      keep = im.Exchange(*c, req, deadline, &res, sink, &f);
      // Exchange's result alone does not tell success, since it is false for an answer with
      // "Connection: close" too; an untouched f and a status do.
      ok = f.ec == beast::error_code{} && f.text.empty() && !f.sink_error && res.status != 0;
    } catch (const std::exception& e) {
      f = {Stage::kWrite, {}, false, e.what()};
    }
    if (ok) {
      // Bytes left after the answer were not asked for and would be read as the start of the next
      // answer, so such a connection is closed.
      if (keep && c->buffer.size() == 0) im.PutIdle(std::move(c));
      return res;
    }
    if (f.sink_error) std::rethrow_exception(f.sink_error);
    // A pooled connection the server dropped meanwhile: try once on a new one.
    bool stale = reused && !f.got_some && f.ec != beast::error::timeout &&
                 (f.stage == Stage::kWrite || f.stage == Stage::kRead);
    // The server may have closed the connection just as the request went out. res is new in each
    // round, so nothing of the failed attempt remains in the answer.
    if (stale && Idempotent(req.method) && Clock::now() < deadline) continue;
    throw TransportError(im.Describe(f, c.get()));
  }
}

namespace {

// An upgraded connection. The Beast streams are not safe for calls from two threads, so
// all their I/O runs on one thread of the stream's own; ReadSome and WriteAll hand their
// work to it and wait. A read that times out stays outstanding and its bytes go to the
// next ReadSome, so timeouts (the WebSocket's ping wake-ups) never lose data.
class UpgradedStream final : public net::Stream {
 public:
  UpgradedStream(std::shared_ptr<ssl::context> ctx, std::unique_ptr<Conn> c)
      : ctx_(std::move(ctx)), c_(std::move(c)), work_(asio::make_work_guard(c_->ioc)) {
    c_->lowest().expires_never();
    auto leftover = c_->buffer.data();
    // Bytes that came right behind the 101 header are already in the buffer; they are handed out
    // first.
    pending_.assign(static_cast<const char*>(leftover.data()), leftover.size());
    c_->buffer.consume(c_->buffer.size());
    c_->ioc.restart();
    // Started in the body and not in the initialiser list, because members declared after io_ must
    // exist before the thread uses them.
    io_ = std::thread([this] { c_->ioc.run(); });
  }

  ~UpgradedStream() override {
    // The order matters: Shutdown closes the socket, which ends outstanding operations, dropping
    // the work guard lets run() return, and only then can join() finish. After it no handler can
    // touch the members being destroyed.
    Shutdown();
    work_.reset();
    io_.join();
  }

  net::Io ReadSome(char* buf, size_t n, net::Clock::time_point deadline, size_t* got,
                   std::string* error) override {
    std::unique_lock lock(mu_);
    *got = 0;
    auto ready = [&] { return !pending_.empty() || read_failed_ || shut_; };
    // At most one read is outstanding. After a timeout reading_ is still true, so the next call
    // waits for the same read instead of starting a second one into rbuf_.
    if (!ready() && !reading_) {
      reading_ = true;
      asio::post(c_->ioc, [this] { StartRead(); });
    }
    if (deadline == net::Clock::time_point::max()) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_until(lock, deadline, ready)) {
      if (error) *error = "i/o timeout";
      return net::Io::kTimeout;
    }
    // Tested before shut_ and the read error, so bytes that arrived before the end are still
    // delivered. With n = 4 and 10 bytes pending, 4 are returned and 6 stay for the next call.
    if (!pending_.empty()) {
      *got = std::min(n, pending_.size());
      pending_.copy(buf, *got);
      pending_.erase(0, *got);
      return net::Io::kOk;
    }
    if (shut_) {
      if (error) *error = "use of closed network connection";
      return net::Io::kError;
    }
    if (read_ec_ == asio::error::eof || read_ec_ == ssl::error::stream_truncated) {
      return net::Io::kEof;
    }
    if (error) *error = GoText(read_ec_);
    return net::Io::kError;
  }

  bool WriteAll(std::string_view data, net::Clock::time_point deadline,
                std::string* error) override {
    std::unique_lock lock(mu_);
    if (shut_) {
      if (error) *error = "use of closed network connection";
      return false;
    }
    // The data is copied, so the caller's buffer need not outlive a timeout. There is one wbuf_
    // and one write_done_, and the lock is released while waiting, so two calls must not overlap.
    wbuf_.assign(data);
    write_done_ = false;
    asio::post(c_->ioc, [this] { StartWrite(); });
    auto done = [&] { return write_done_ || shut_; };
    bool finished = deadline == net::Clock::time_point::max()
                        ? (cv_.wait(lock, done), true)
                        : cv_.wait_until(lock, deadline, done);
    if (!finished || !write_done_) {
      // Shutdown takes mu_ itself, so it has to be released first. Once shut_ is set, later calls
      // return before touching wbuf_, which the I/O thread may still be using.
      lock.unlock();
      if (error) *error = finished ? "use of closed network connection" : "i/o timeout";
      Shutdown();  // part of the data may be out: the stream is unusable
      return false;
    }
    if (write_ec_) {
      if (error) *error = GoText(write_ec_);
      return false;
    }
    return true;
  }

  void Shutdown() override {
    {
      std::lock_guard lock(mu_);
      if (shut_) return;
      shut_ = true;
    }
    cv_.notify_all();
    // Done on the I/O thread, where the streams' other operations run; outstanding reads and
    // writes then complete with an error.
    asio::post(c_->ioc, [this] {
      beast::error_code ec;
      c_->lowest().socket().shutdown(tcp::socket::shutdown_both, ec);
      c_->lowest().socket().close(ec);
    });
  }

  bool IsShut() const override {
    std::lock_guard lock(mu_);
    return shut_;
  }

 private:
  // These two run on the I/O thread.
  void StartRead() {
    auto on_read = [this](beast::error_code ec, size_t n) {
      {
        std::lock_guard lock(mu_);
        reading_ = false;
        if (ec) {
          // Never reset: ready() stays true from here on, so no further read is started after a
          // failure.
          read_failed_ = true;
          read_ec_ = ec;
        } else {
          pending_.append(rbuf_.data(), n);
        }
      }
      // A reader and a writer may be waiting on the same condition variable, so both are woken and
      // check their own predicate.
      cv_.notify_all();
    };
    if (c_->secure) {
      c_->secure->async_read_some(asio::buffer(rbuf_), on_read);
    } else {
      c_->plain->async_read_some(asio::buffer(rbuf_), on_read);
    }
  }

  void StartWrite() {
    auto on_write = [this](beast::error_code ec, size_t) {
      {
        std::lock_guard lock(mu_);
        write_done_ = true;
        write_ec_ = ec;
      }
      cv_.notify_all();
    };
    if (c_->secure) {
      asio::async_write(*c_->secure, asio::buffer(wbuf_), on_write);
    } else {
      asio::async_write(*c_->plain, asio::buffer(wbuf_), on_write);
    }
  }

  std::shared_ptr<ssl::context> ctx_;  // the TLS settings the connection was made with
  std::unique_ptr<Conn> c_;
  // Keeps run() from returning while no operation is outstanding.
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::thread io_;

  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string pending_;  // bytes read and not yet handed out
  bool reading_ = false;
  bool read_failed_ = false;
  beast::error_code read_ec_;
  std::array<char, 16 * 1024> rbuf_{};  // the I/O thread's while a read is outstanding
  std::string wbuf_;                    // the I/O thread's while a write is outstanding
  bool write_done_ = true;
  beast::error_code write_ec_;
  bool shut_ = false;
};

}  // namespace

UpgradeResult Transport::Upgrade(const HttpRequest& req, Clock::duration timeout) {
  CheckWireSafe(req);
  Impl& im = *impl_;
  im.requests++;
  Clock::time_point deadline = Clock::now() + timeout;
  Failure f{};
  // Always a new connection, and no retry: on 101 it leaves the transport for good.
  std::unique_ptr<Conn> c = im.Dial(deadline, &f);
  if (!c) throw TransportError(im.Describe(f, nullptr));
  if (!im.WriteRequest(*c, req, deadline, false, &f)) throw TransportError(im.Describe(f, c.get()));

  http::response_parser<http::string_body> parser;
  parser.body_limit(1 << 20);  // a refusal is a short Status
  parser.header_limit(kHeaderLimit);
  beast::error_code ec;
  auto on_read = [&](beast::error_code e, size_t) { ec = e; };
  c->lowest().expires_at(deadline);
  if (c->secure) {
    http::async_read_header(*c->secure, c->buffer, parser, on_read);
  } else {
    http::async_read_header(*c->plain, c->buffer, parser, on_read);
  }
  c->ioc.restart();
  c->ioc.run();
  if (ec) {
    f = {Stage::kRead, ec, parser.got_some(), ""};
    throw TransportError(im.Describe(f, c.get()));
  }
  UpgradeResult out;
  const auto& head = parser.get();
  out.response.status = static_cast<int>(head.result_int());
  for (const auto& field : head) {
    out.response.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (out.response.status == 101) {
    // The stream takes its own share of ctx and the whole Conn, so it can outlive this transport.
    out.stream = std::make_unique<UpgradedStream>(im.ctx, std::move(c));
    return out;
  }
  // A refusal: its body (usually a Status) tells why; the connection is dropped after it.
  if (!parser.is_done()) {
    if (c->secure) {
      http::async_read(*c->secure, c->buffer, parser, on_read);
    } else {
      http::async_read(*c->plain, c->buffer, parser, on_read);
    }
    c->ioc.restart();
    c->ioc.run();
  }
  out.response.body = parser.get().body();
  return out;
}

}  // namespace kube
