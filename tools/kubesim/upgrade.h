// Routes for requests that switch protocols (the pods/exec WebSocket). Including this
// header pulls in Boost.Beast; only the files implementing such handlers need it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <functional>
#include <string>
#include <vector>

#include "http_types.h"

namespace ksim {

using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
// Takes over the connection after authentication; the connection is closed when it returns.
using UpgradeHandler =
    std::function<boost::asio::awaitable<void>(TlsStream&, HttpRequest, const Request&)>;

struct UpgradeRoutes {
  // `pattern` as for Router::Add, matched against the path of requests carrying
  // "Upgrade: websocket".
  void Add(std::string pattern, UpgradeHandler h) {
    routes.emplace_back(std::move(pattern), std::move(h));
  }
  std::vector<std::pair<std::string, UpgradeHandler>> routes;
};

}  // namespace ksim
