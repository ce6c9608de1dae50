#include "terminal/ws_connection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "json/value.h"
#include "net/websocket_codec.h"
#include "util/log.h"
#include "util/text.h"

namespace terminal {
namespace {

// Go's json.Unmarshal into a string field.
bool TakeString(const json::Value& v, const char* field, std::string* out, std::string* error) {
  if (v.is_null()) return true;
  if (!v.is_string()) {
    *error = std::string("json: cannot unmarshal ") + json::GoTypeName(v) +
             " into Go struct field Message." + field + " of type string";
    return false;
  }
  *out = v.as_string();
  return true;
}

// ... and into an integer field.
bool TakeInt(const json::Value& v, const char* field, int64_t* out, std::string* error) {
  if (v.is_null()) return true;
  bool integral = v.type() == json::Value::Type::kInt ||
                  (v.type() == json::Value::Type::kUint && v.as_int() >= 0);
  if (!integral) {
    *error = std::string("json: cannot unmarshal ") +
             (v.is_number() ? "number" : json::GoTypeName(v)) + " into Go struct field Message." +
             field + " of type int";
    return false;
  }
  *out = v.as_int();
  return true;
}

}  // namespace

bool DecodeMessage(std::string_view text, Message* out, std::string* error) {
  *out = {};
  std::optional<json::Value> v = json::TryParse(text, error);
  if (!v) return false;
  if (v->is_null()) return true;
  if (!v->is_object()) {
    *error = std::string("json: cannot unmarshal ") + json::GoTypeName(*v) +
             " into Go value of type Message";
    return false;
  }
  // Go matches keys without regard to case; the last one wins.
  for (const auto& [key, value] : v->as_object()) {
    bool ok = true;
    if (util::IEquals(key, "type")) {
      ok = TakeString(value, "type", &out->type, error);
    } else if (util::IEquals(key, "input")) {
      ok = TakeString(value, "input", &out->input, error);
    } else if (util::IEquals(key, "rows")) {
      ok = TakeInt(value, "rows", &out->rows, error);
    } else if (util::IEquals(key, "cols")) {
      ok = TakeInt(value, "cols", &out->cols, error);
    }
    if (!ok) return false;
  }
  return true;
}

void WsClose(WsConnection& c) {
  c.WsSocket.Close();
  std::lock_guard lock(c.Mutex);
  if (c.IsClosed) return;
  c.IsClosed = true;
  c.CloseChan.Fire();
  // Wakes an input read that waits on a signal of its own (the exec stream's).
  c.InChan.Close();
}

void FrontToInChan(WsConnection& c) {
  while (true) {
    bool binary = false;
    std::optional<std::string> raw = c.WsSocket.Read(&binary);
    if (!raw) {
      WsClose(c);
      return;
    }
    Message msg;
    std::string error;
    if (!DecodeMessage(*raw, &msg, &error)) {
      LOG_ERROR("unmarshal websocket message failed", error);
      continue;
    }
    if (msg.type == "resize") {
      if (msg.cols <= 0 || msg.rows <= 0) continue;
      if (c.Session) {
        int rows = static_cast<int>(std::min<int64_t>(msg.rows, 65535));
        int cols = static_cast<int>(std::min<int64_t>(msg.cols, 65535));
        if (!c.Session->ChangeWindowSize(rows, cols)) {
          LOG_ERROR("ssh pty change windows size failed");
        }
      }
      continue;
    }
    c.InChan.Send(WsMessage{binary ? kBinaryMessage : kTextMessage, std::move(msg.input)},
                  c.CloseChan);
  }
}

void OutChanToFront(WsConnection& c) {
  while (std::optional<WsMessage> m = c.OutChan.Receive(c.CloseChan)) {
    // A failed send is left to the reader, which notices the broken connection.
    if (m->type == kBinaryMessage) {
      c.WsSocket.WriteBinary(m->data);
    } else {
      c.WsSocket.WriteText(m->data);
    }
  }
  WsClose(c);
}

size_t StreamRead(WsConnection& c, char* buf, size_t n, const util::Signal* also_stop) {
  while (true) {
    std::optional<WsMessage> m =
        also_stop ? c.InChan.Receive(*also_stop) : c.InChan.Receive(c.CloseChan);
    if (!m || c.CloseChan.Fired()) return 0;
    if (m->data.empty()) continue;
    size_t k = std::min(n, m->data.size());
    std::memcpy(buf, m->data.data(), k);
    return k;
  }
}

size_t StreamWriter::Write(std::string_view data) {
  std::string chunk = std::move(held_);
  held_.clear();
  chunk.append(data);
  size_t tail = net::ws::IncompleteUtf8Tail(chunk);
  held_.assign(chunk, chunk.size() - tail, tail);
  chunk.resize(chunk.size() - tail);
  if (!chunk.empty()) {
    int type = net::ws::IsValidUtf8(chunk) ? kTextMessage : kBinaryMessage;
    Queue(std::move(chunk), type);
  }
  return data.size();
}

void StreamWriter::Flush() {
  if (held_.empty()) return;
  Queue(std::move(held_), kBinaryMessage);
  held_.clear();
}

void StreamWriter::Queue(std::string chunk, int type) {
  c_.OutChan.Send(WsMessage{type, std::move(chunk)}, c_.CloseChan);
}

}  // namespace terminal
