// HTTP/1.1 over TLS (or plain TCP) to one API server, with a keep-alive connection pool.
// Transports are shared process-wide, one per server and TLS settings, so clients built
// per request reuse connections. Every stage (resolve, connect, handshake, write, read)
// runs under the request's deadline; bodies are limited to kMaxBodyBytes. A stale pooled
// connection is retried once for idempotent requests. A shared transport unused for
// kPoolIdleLimit is dropped from the registry (its idle connections closed), so rotated
// client certificates do not leave pools behind. A request whose method, target or
// header would break the request line or add a header is refused before anything is
// written. Thread-safe.
// Failures throw TransportError with a Go-like text ("dial tcp 127.0.0.1:1: connect:
// connection refused", "tls: failed to verify certificate: x509: ...", "EOF", ...).
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/stream.h"

namespace kube {

inline constexpr size_t kMaxBodyBytes = size_t{512} << 20;
inline constexpr std::chrono::minutes kPoolIdleLimit{5};

class TransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TlsSettings {
  std::string ca_pem;  // empty: the system's trusted roots
  std::string cert_pem;
  std::string key_pem;
  bool insecure = false;
  std::string server_name;  // SNI and the verified name; empty: the URL's host
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string target;  // path and query, e.g. "/api/v1/pods?limit=5"
  Headers headers;
  std::string body;
  // Ask for a gzip-encoded answer ("Accept-Encoding: gzip", unless the headers already
  // name an encoding) and inflate it while reading; the answer then comes without its
  // Content-Encoding and Content-Length, as if it had been sent plain.
  bool compress = false;
};

// Takes the body of a successful (2xx) answer piece by piece as it is read, inflated, so
// that a large list never has to be held whole.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // An exception thrown here ends the request (its connection is closed) and reaches the
  // caller of RoundTrip unchanged.
  virtual void Write(std::string_view piece) = 0;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  // First header of that name (case-insensitive), "" when absent.
  std::string Header(std::string_view name) const;
};

// The answer to a request that asks to switch protocols (a WebSocket upgrade).
struct UpgradeResult {
  HttpResponse response;  // status and headers; the body too when it was refused
  // On "101 Switching Protocols": the connection, now the new protocol's, holding any bytes
  // that came behind the answer. Null otherwise.
  std::unique_ptr<net::Stream> stream;
};

struct TransportStats {
  uint64_t connections_opened = 0;
  uint64_t requests = 0;
  size_t idle = 0;
};

class Transport {
 public:
  // The shared transport for `server` ("https://host:port" or "http://host:port"; a path
  // is ignored). Throws TransportError when the TLS material is unusable (bad PEM).
  static std::shared_ptr<Transport> Shared(const std::string& server, const TlsSettings& tls);

  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // With a sink, a 2xx answer's body goes to the sink (the returned body stays empty);
  // other answers keep theirs.
  HttpResponse RoundTrip(const HttpRequest& req, std::chrono::steady_clock::duration timeout,
                         BodySink* sink = nullptr);
  // Sends `req` on a new connection of its own (set up like every other: the same TLS
  // verification and client certificate) and reads the answer's head within `timeout`.
  // The connection never joins the pool. The returned stream runs its I/O on a thread of
  // its own and may be read and written from two threads at once.
  UpgradeResult Upgrade(const HttpRequest& req, std::chrono::steady_clock::duration timeout);

  bool tls() const;
  const std::string& host() const;  // as in the URL (no brackets for IPv6)
  const std::string& port() const;
  TransportStats Stats() const;
  // Closes idle pooled connections (tests use it to force a fresh connection).
  void CloseIdle();

  // Drops the shared transports that have served no request since `now` -
  // kPoolIdleLimit and serve none now; returns how many stay shared. Shared() runs it on
  // every call with the current time.
  static size_t EvictIdle(std::chrono::steady_clock::time_point now);
  // True when no request is in flight and the last one ended before `t`.
  bool IdleSince(std::chrono::steady_clock::time_point t) const;

  struct Impl;

 private:
  explicit Transport(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kube
