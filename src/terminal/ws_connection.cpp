/*
 * Carries bytes between a browser's WebSocket and a remote process, with one queue for each
 * direction. The reader task decodes browser messages and either resizes the session or queues
 * input, which the process takes through StreamRead; output passes through a StreamWriter and
 * OutChan to the writer task. Whichever side ends first, WsClose fires the shared signal and
 * closes the input queue, so blocked tasks wake.
 */
#include "terminal/ws_connection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "json/go_body.h"
#include "net/websocket_codec.h"
#include "util/log.h"
#include "util/text.h"

namespace terminal {

bool InputQueue::Room(size_t size) const {
  // Without this a message larger than max_bytes_ would wait forever. Otherwise the byte bound is
  // inclusive: with 3 MiB queued of 4, a 1 MiB message still enters.
  if (queue_.empty()) return true;
  return queue_.size() < max_messages_ && bytes_ + size <= max_bytes_;
}

bool InputQueue::SendImpl(WsMessage m, const util::Signal* stop) {
  util::SignalWatch watch(stop, &mu_, &not_full_);
  std::unique_lock lock(mu_);
  not_full_.wait(lock, [&] { return closed_ || watch.Fired() || Room(m.data.size()); });
  if (closed_ || watch.Fired()) return false;
  bytes_ += m.data.size();
  queue_.push_back(std::move(m));
  // Wakes all readers, as each may watch its own stop signal: a single woken reader that is
  // stopping would leave the message unserved.
  not_empty_.notify_all();
  return true;
}

bool InputQueue::TrySend(WsMessage& m) {
  std::lock_guard lock(mu_);
  if (closed_ || !Room(m.data.size())) return false;
  bytes_ += m.data.size();
  queue_.push_back(std::move(m));
  not_empty_.notify_all();
  return true;
}

std::optional<WsMessage> InputQueue::TryReceive() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return std::nullopt;
  WsMessage m = std::move(queue_.front());
  queue_.pop_front();
  // Read has already taken the consumed bytes off bytes_, so they are cut first: of "hello" with 2
  // read, "llo" is returned and 3 subtracted.
  m.data.erase(0, front_taken_);
  front_taken_ = 0;
  bytes_ -= m.data.size();
  not_full_.notify_all();
  return m;
}

size_t InputQueue::Read(char* buf, size_t n, const util::Signal& stop) {
  util::SignalWatch watch(&stop, &mu_, &not_empty_);
  std::unique_lock lock(mu_);
  while (true) {
    not_empty_.wait(lock, [&] { return watch.Fired() || !queue_.empty() || closed_; });
    if (watch.Fired() || queue_.empty()) return 0;
    const std::string& data = queue_.front().data;
    size_t k = std::min(n, data.size() - front_taken_);
    std::memcpy(buf, data.data() + front_taken_, k);
    front_taken_ += k;
    bytes_ -= k;
    if (front_taken_ == data.size()) {
      queue_.pop_front();
      front_taken_ = 0;
    }
    not_full_.notify_all();
    // With n above 0, k is 0 only for an empty message, popped just now; the loop goes on, since
    // returning 0 would mean the end.
    if (k > 0 || n == 0) return k;
  }
}

void InputQueue::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  not_empty_.notify_all();
  not_full_.notify_all();
}

size_t InputQueue::Size() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

size_t InputQueue::Bytes() const {
  std::lock_guard lock(mu_);
  return bytes_;
}

void DecodeMessage(std::string_view text, Message& out) {
  out = {};
  json::DecodeGoBody(text, "Message", out);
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
    try {
      DecodeMessage(*raw, msg);
    } catch (const json::GoBodyError& e) {
      LOG_ERROR("unmarshal websocket message failed", e.what());
      continue;
    }
    if (msg.type == "resize") {
      if (msg.cols <= 0 || msg.rows <= 0) continue;
      if (c.Session) {
        // Clamped while still 64-bit, so a huge value cannot be mangled by the cast to int: 70000
        // becomes 65535.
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
    bool sent =
        m->type == kBinaryMessage ? c.WsSocket.WriteBinary(m->data) : c.WsSocket.WriteText(m->data);
    // The browser is gone or does not read: end the terminal rather than let the process
    // block on a queue nobody empties.
    if (!sent) break;
  }
  // Needed after a normal drain too: it fires the signal WsCloseAfterOutput waits for, which would
  // otherwise wait out its whole limit.
  WsClose(c);
}

void WsCloseAfterOutput(WsConnection& c, std::chrono::milliseconds limit) {
  // The writer ends by itself (and closes) once the closed queue is empty.
  c.OutChan.Close();
  if (!c.CloseChan.WaitFor(limit)) LOG_INFO("terminal output not taken by the browser in time");
  WsClose(c);
}

size_t StreamRead(WsConnection& c, char* buf, size_t n, const util::Signal* also_stop) {
  if (n == 0) return 0;
  size_t k = c.InChan.Read(buf, n, also_stop ? *also_stop : c.CloseChan);
  // A closed InChan still hands out queued bytes; once the signal has fired they are discarded and
  // the caller sees the end.
  return c.CloseChan.Fired() ? 0 : k;
}

void ServeTerminal(WsConnection& c, const std::function<void()>& process, Bridge::Starter starter) {
  Bridge tasks(
      kBridgeName, [&c] { WsClose(c); }, std::move(starter));
  if (tasks.Start([&c] { FrontToInChan(c); }) && tasks.Start([&c] { OutChanToFront(c); })) {
    process();
    WsCloseAfterOutput(c);
  }
  // Must come before Join: when only the reader could be started, this is what ends it.
  WsClose(c);
  tasks.Join();
}

size_t StreamWriter::Write(std::string_view data) {
  std::string chunk = std::move(held_);
  held_.clear();
  chunk.append(data);
  size_t tail = net::ws::IncompleteUtf8Tail(chunk);
  // Copied out before the resize cuts it off. Writing 61 C3 queues 61 and holds C3; a following A9
  // completes the character and both bytes go out together.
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
