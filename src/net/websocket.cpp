// Reads and writes have locks of their own so that one thread can block reading while
// another writes; the control frames the reader sends (ping, pong, close) go through the
// write lock. The reader's waits end at the next ping or the idle deadline, whichever
// comes first.
#include "net/websocket.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace net {
namespace {

// Close() waits this long for a writer to finish its frame before it just shuts.
constexpr std::chrono::milliseconds kCloseLockWait{std::chrono::seconds(1)};
// After a refused message: how long and how much of the peer's input is dropped before
// the socket is shut.
constexpr auto kDrainTime = std::chrono::seconds(1);
constexpr size_t kDrainBytes = size_t{4} << 20;

// A lock that can be waited for until a deadline. Built on a mutex and a condition
// variable rather than std::timed_mutex, whose timed wait ThreadSanitizer cannot follow.
class WriteLock {
 public:
  // Clock::time_point::max(): wait as long as it takes.
  bool LockUntil(Clock::time_point until) {
    std::unique_lock lock(mu_);
    auto free = [&] { return !held_; };
    if (until == Clock::time_point::max()) {
      cv_.wait(lock, free);
    } else if (!cv_.wait_until(lock, until, free)) {
      return false;
    }
    held_ = true;
    return true;
  }
  void Unlock() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

std::string Duration(Clock::duration d) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

}  // namespace

struct WebSocket::Impl {
  std::unique_ptr<Stream> owned;
  Stream& stream;
  const WebSocketOptions opts;
  const std::chrono::milliseconds idle_limit;

  // Each frame is written whole under this lock; pings wait for it only until the idle
  // deadline, so a writer stuck on a peer that reads nothing cannot stall the idle check.
  WriteLock write_lock;
  bool close_sent = false;  // guarded by write_lock

  std::mutex read_mu;  // one reader at a time; the members below belong to it
  std::string rbuf;
  std::vector<char> chunk;  // one read's bytes
  ws::FrameDecoder decoder;
  ws::MessageAssembler assembler;
  Clock::time_point last_heard;   // when the peer last sent anything
  Clock::time_point next_ping;    // when the next ping is due
  Clock::time_point first_ping;   // the oldest ping sent since last_heard
  bool ping_outstanding = false;  // first_ping is set

  mutable std::mutex error_mu;  // guards the two below
  std::string error;            // the first cause of an abnormal end
  std::optional<ws::CloseStatus> peer_close;

  Impl(std::unique_ptr<Stream> own, Stream& s, WebSocketOptions o)
      : owned(std::move(own)),
        stream(s),
        opts(std::move(o)),
        idle_limit(opts.idle_limit.count() > 0 ? opts.idle_limit : 2 * opts.ping_interval),
        decoder(opts.role, opts.max_message),
        assembler(opts.max_message) {
    rbuf = opts.pending;
    chunk.resize(std::max<size_t>(opts.read_buffer, 1));
    last_heard = Clock::now();
    next_ping = last_heard + opts.ping_interval;
  }

  bool pinging() const { return opts.ping_interval.count() > 0; }

  // Nothing from the peer for the idle limit, and a ping had at least one interval to be
  // answered (a late first Read() must not close a socket it never pinged).
  Clock::time_point IdleDeadline() const {
    if (!pinging()) return Clock::time_point::max();
    Clock::time_point d = last_heard + idle_limit;
    if (ping_outstanding) d = std::max(d, first_ping + opts.ping_interval);
    return d;
  }

  // Ends the socket; the first abnormal cause is kept unless it was already closed.
  void Fail(const std::string& text) {
    {
      std::lock_guard lock(error_mu);
      if (!stream.IsShut() && error.empty()) error = text;
    }
    stream.Shutdown();
  }

  // Writes one frame. `lock_until` bounds the wait for the write lock (max: no bound).
  bool SendFrame(ws::Opcode opcode, std::string_view payload,
                 Clock::time_point lock_until = Clock::time_point::max(),
                 std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
    if (timeout.count() == 0) timeout = opts.write_timeout;
    if (!write_lock.LockUntil(lock_until)) return false;
    struct Release {
      WriteLock& l;
      ~Release() { l.Unlock(); }
    } release{write_lock};
    if (close_sent || stream.IsShut()) return false;
    std::string frame = ws::EncodeFrame(opts.role, opcode, payload);
    if (opcode == ws::Opcode::kClose) close_sent = true;
    std::string err;
    if (!stream.WriteAll(frame, Clock::now() + timeout, &err)) {
      // Part of a frame may be out: the stream cannot be used any more.
      if (opcode != ws::Opcode::kClose) Fail("websocket: write: " + err);
      return false;
    }
    return true;
  }

  void SendPing() {
    auto deadline = IdleDeadline();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    auto timeout = std::clamp(left, std::chrono::milliseconds(1), opts.write_timeout);
    if (SendFrame(ws::Opcode::kPing, "", deadline, timeout) && !ping_outstanding) {
      ping_outstanding = true;
      first_ping = Clock::now();
    }
  }

  // Reads more bytes into rbuf, pinging and watching the idle deadline meanwhile. The
  // deadline is looked at only when nothing came, so bytes that arrived while the caller
  // was busy elsewhere still count.
  bool ReadMore() {
    while (true) {
      if (pinging()) {
        Clock::time_point now = Clock::now();
        if (now >= next_ping) {
          SendPing();
          next_ping = now + opts.ping_interval;
        }
      }
      size_t got = 0;
      std::string err;
      auto wake = pinging() ? std::min(next_ping, IdleDeadline()) : Clock::time_point::max();
      switch (stream.ReadSome(chunk.data(), chunk.size(), wake, &got, &err)) {
        case Io::kOk:
          rbuf.append(chunk.data(), got);
          last_heard = Clock::now();
          ping_outstanding = false;
          return true;
        case Io::kTimeout:
          if (pinging() && Clock::now() >= IdleDeadline()) {
            Fail("websocket: no answer from the peer for " + Duration(Clock::now() - last_heard));
            return false;
          }
          break;
        case Io::kEof:
          Fail("websocket: close 1006 (abnormal closure): unexpected EOF");
          return false;
        case Io::kError:
          Fail("websocket: read: " + err);
          return false;
      }
    }
  }

  // A close frame, unless a writer has been stuck on the lock for long: then the socket
  // is just shut.
  void SendClose(std::string_view payload) {
    SendFrame(ws::Opcode::kClose, payload, Clock::now() + kCloseLockWait, kCloseLockWait);
    stream.Shutdown();
  }

  void ProtocolFailure(const ws::ProtocolError& e) {
    bool sent = SendFrame(ws::Opcode::kClose, ws::ClosePayload(e.close_code),
                          Clock::now() + kCloseLockWait, kCloseLockWait);
    // What the peer is still sending (the rest of a refused message) is dropped for a
    // moment: a socket shut with unread bytes is reset, and the reset can overtake the
    // close frame that says why.
    if (sent) Discard(stream, Clock::now() + kDrainTime, kDrainBytes);
    Fail(e.text);
  }
};

WebSocket::WebSocket(Stream& stream, WebSocketOptions opts)
    : impl_(std::make_unique<Impl>(nullptr, stream, std::move(opts))) {}

WebSocket::WebSocket(std::unique_ptr<Stream> stream, WebSocketOptions opts) {
  Stream& s = *stream;
  impl_ = std::make_unique<Impl>(std::move(stream), s, std::move(opts));
}

WebSocket::~WebSocket() { Close(); }

bool WebSocket::WriteText(std::string_view msg) { return impl_->SendFrame(ws::Opcode::kText, msg); }
bool WebSocket::WriteBinary(std::string_view msg) {
  return impl_->SendFrame(ws::Opcode::kBinary, msg);
}

std::optional<std::string> WebSocket::Read(bool* is_binary) {
  Impl& im = *impl_;
  std::lock_guard lock(im.read_mu);
  while (true) {
    ws::Frame frame;
    ws::ProtocolError perr;
    switch (im.decoder.Next(im.rbuf, &frame, &perr)) {
      case ws::FrameDecoder::Result::kNeedMore:
        if (im.stream.IsShut() || !im.ReadMore()) return std::nullopt;
        continue;
      case ws::FrameDecoder::Result::kError:
        im.ProtocolFailure(perr);
        return std::nullopt;
      case ws::FrameDecoder::Result::kFrame:
        break;
    }
    switch (frame.opcode) {
      case ws::Opcode::kClose: {  // answer it and end
        ws::CloseStatus status;
        bool valid = ws::ParseClosePayload(frame.payload, &status);
        {
          std::lock_guard elock(im.error_mu);
          im.peer_close = status;
        }
        if (!valid) {
          im.ProtocolFailure({ws::kCloseProtocolError, "websocket: invalid close frame"});
        } else {
          im.SendClose(status.code ? ws::ClosePayload(status.code) : std::string());
        }
        return std::nullopt;
      }
      case ws::Opcode::kPing:
        im.SendFrame(ws::Opcode::kPong, frame.payload, Clock::now() + im.opts.write_timeout);
        continue;
      case ws::Opcode::kPong:
        continue;
      default:
        break;
    }
    std::string message;
    ws::Opcode type;
    switch (im.assembler.Add(std::move(frame), &message, &type, &perr)) {
      case ws::MessageAssembler::Result::kPartial:
        continue;
      case ws::MessageAssembler::Result::kError:
        im.ProtocolFailure(perr);
        return std::nullopt;
      case ws::MessageAssembler::Result::kMessage:
        if (is_binary) *is_binary = type == ws::Opcode::kBinary;
        return message;
    }
  }
}

void WebSocket::Close() {
  if (!impl_) return;
  impl_->SendClose(ws::ClosePayload(ws::kCloseNormal));
}

std::string WebSocket::error() const {
  std::lock_guard lock(impl_->error_mu);
  return impl_->error;
}

std::optional<ws::CloseStatus> WebSocket::peer_close() const {
  std::lock_guard lock(impl_->error_mu);
  return impl_->peer_close;
}

}  // namespace net
