// A small blocking HTTP/1.1 and WebSocket client for tests, with a cookie jar. Every
// operation has a deadline, so a broken server fails a test instead of hanging it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/value.h"

namespace testing_support {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string Header(const std::string& name) const;  // first value, case-insensitive
  std::vector<std::string> Headers(const std::string& name) const;
  // The body parsed as JSON (throws json::ParseError).
  json::Value Json() const { return json::Parse(body); }
};

class HttpClient {
 public:
  HttpClient(std::string host, int port) : host_(std::move(host)), port_(port) {}

  HttpResponse Do(const std::string& method, const std::string& target,
                  const std::string& body = "",
                  std::vector<std::pair<std::string, std::string>> headers = {});
  HttpResponse Get(const std::string& target) { return Do("GET", target); }
  HttpResponse Post(const std::string& target, const std::string& body) {
    return Do("POST", target, body);
  }
  HttpResponse Put(const std::string& target, const std::string& body) {
    return Do("PUT", target, body);
  }
  HttpResponse Delete(const std::string& target) { return Do("DELETE", target); }

  // Cookie jar (name -> value), filled from Set-Cookie answers.
  std::map<std::string, std::string>& cookies() { return cookies_; }
  std::string CookieHeader() const;

  const std::string& host() const { return host_; }
  int port() const { return port_; }

 private:
  std::string host_;
  int port_;
  std::map<std::string, std::string> cookies_;
};

// A WebSocket client connection.
class WsClient {
 public:
  // Performs the handshake; on a refused upgrade returns nullptr and fills *refusal with
  // the HTTP answer.
  static std::unique_ptr<WsClient> Connect(const std::string& host, int port,
                                           const std::string& target,
                                           std::vector<std::pair<std::string, std::string>> headers,
                                           HttpResponse* refusal);
  ~WsClient();
  // Next text/binary message, or nullopt on close/timeout; *is_binary tells which.
  std::optional<std::string> Read(std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                  bool* is_binary = nullptr);
  bool SendText(const std::string& msg);
  bool SendBinary(const std::string& msg);
  void Close();  // sends a close frame and shuts the socket
  // The status code of the server's close frame, once Read has met one (0: none in it).
  std::optional<int> close_code() const { return close_code_; }

 private:
  WsClient() = default;
  bool Send(unsigned char opcode, const std::string& payload);
  int fd_ = -1;
  std::string buf_;
  std::optional<int> close_code_;
};

}  // namespace testing_support
