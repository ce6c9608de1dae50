// The handshake of the server side (RFC 6455 4.2) with the origin check; framing, pings
// and closing are net::WebSocket's.
#include "web/websocket.h"

#include <chrono>

#include "net/websocket_codec.h"
#include "util/config.h"
#include "util/log.h"
#include "util/text.h"
#include "web/connection.h"
#include "web/context.h"
#include "web/globals.h"
#include "web/origin.h"

namespace web {
namespace {

constexpr std::chrono::milliseconds kWriteTimeout{std::chrono::seconds(30)};
constexpr size_t kReadBuffer = 1024;  // the upgrade's read buffer size

// The header is a comma-separated list: "keep-alive, Upgrade" is split, trimmed and compared
// without regard to case, so it holds "upgrade".
bool HeaderHasToken(const std::string& value, std::string_view token) {
  for (const auto& part : util::Split(value, ',')) {
    if (util::IEquals(util::TrimSpace(part), token)) return true;
  }
  return false;
}

void Refuse(Context& ctx, int status, const std::string& text) {
  ctx.resp.status = status;
  ctx.resp.content_type = "text/plain; charset=utf-8";
  ctx.resp.body = text + "\n";
  ctx.resp.SetHeader("Sec-Websocket-Version", "13");
}

}  // namespace

// Writes nothing to the connection: the first test that fails fills ctx.resp with the refusal and
// returns false, so an ordinary HTTP answer can still be sent. `error` may be null.
bool CheckUpgrade(Context& ctx, std::string* error) {
  const Request& req = ctx.req;
  auto fail = [&](int status, const std::string& text) {
    Refuse(ctx, status, text);
    if (error) *error = text;
    return false;
  };
  if (req.method != "GET")
    return fail(
        405,
        "websocket: the client is not using the websocket protocol: request method is not GET");
  if (!HeaderHasToken(req.Header("Connection"), "upgrade")) {
    return fail(400,
                "websocket: the client is not using the websocket protocol: 'upgrade' token not "
                "found in 'Connection' header");
  }
  if (!HeaderHasToken(req.Header("Upgrade"), "websocket")) {
    return fail(400,
                "websocket: the client is not using the websocket protocol: 'websocket' token not "
                "found in 'Upgrade' header");
  }
  if (req.Header("Sec-WebSocket-Version") != "13") {
    return fail(400,
                "websocket: unsupported version: 13 not found in 'Sec-Websocket-Version' header");
  }
  // A browser lets a page of any site open a WebSocket without a cross-origin check of its own, so
  // the server has to test the origin.
  if (!OriginAllowed(req)) {
    return fail(403, "websocket: request origin not allowed by Upgrader.CheckOrigin");
  }
  if (util::TrimSpace(req.Header("Sec-WebSocket-Key")).empty())
    return fail(
        400,
        "websocket: not a websocket handshake: 'Sec-WebSocket-Key' header is missing or blank");
  if (!ctx.conn) return fail(500, "websocket: no connection to upgrade");
  return true;
}

std::unique_ptr<WebSocket> Upgrade(Context& ctx, std::string* error, UpgradeOptions upgrade) {
  if (!CheckUpgrade(ctx, error)) return nullptr;
  std::string key = std::string(util::TrimSpace(ctx.req.Header("Sec-WebSocket-Key")));
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      net::ws::AcceptKey(key) + "\r\n";
  // The answer is built by hand and not from ctx.resp, so a session cookie would be lost unless
  // copied here; other headers set so far are left out.
  for (const auto& [k, v] : ctx.resp.headers) {
    if (k == "Set-Cookie") answer += k + ": " + v + "\r\n";
  }
  answer += "\r\n";
  std::string write_error;
  if (!ctx.conn->WriteAll(answer, kWriteTimeout, &write_error)) {
    if (error) *error = "websocket: write handshake: " + write_error;
    // Part of the handshake may have gone out already, so no HTTP answer can follow on this
    // connection.
    ctx.upgraded = true;
    return nullptr;
  }
  ctx.upgraded = true;
  net::WebSocketOptions opts;
  // RFC 6455 has clients mask their frames and servers not, so the WebSocket must know which end
  // it is.
  opts.role = net::ws::Role::kServer;
  opts.ping_interval = G().ws_ping_interval;
  opts.write_timeout = kWriteTimeout;
  opts.read_buffer = kReadBuffer;
  opts.max_message = upgrade.max_message;
  opts.pending = std::move(ctx.conn->pending);
  return std::make_unique<WebSocket>(*ctx.conn, std::move(opts));
}

}  // namespace web
