// The bridge between a browser terminal and a remote process, shared by the pod and the
// node terminals: the browser's messages, the connection with its input and output
// queues and its close signal, the reader and writer tasks, and the stream side the
// remote process reads from and writes to.
//
// Threads: FrontToInChan is the only reader of the WebSocket and OutChanToFront the only
// writer of data messages (each runs on a thread of its own for the connection's life);
// the process's input copier calls StreamRead, its output copiers write through a
// StreamWriter each. WsClose may be called from any of them, any number of times.
//
// Either side failing ends the whole terminal: the reader or writer losing the browser, or
// the process's copiers losing the process, close the connection, which wakes every other
// task; nothing is left waiting on a queue nobody serves.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "json/record.h"
#include "net/websocket.h"
#include "terminal/bridge.h"
#include "util/channel.h"
#include "util/signal.h"

namespace terminal {

// A browser message: {"type","input","rows","cols"}.
struct Message {
  std::string type;  // "resize", or anything else for input
  std::string input;
  int64_t rows = 0;
  int64_t cols = 0;
};
constexpr auto JsonFields(json::Tag<Message>) {
  using T = Message;
  return json::Fields{
      json::Field("type", &T::type),
      json::Field("input", &T::input),
      json::Field("rows", &T::rows),
      json::Field("cols", &T::cols),
  };
}
// Decodes a message as Go's json.Unmarshal would into that struct (json/go_body.h);
// throws json::GoBodyError with Go's wording for anything that is not such an object.
void DecodeMessage(std::string_view text, Message& out);

inline constexpr int kTextMessage = 1;
inline constexpr int kBinaryMessage = 2;

// An element of the queues: the WebSocket message type and its bytes.
struct WsMessage {
  int type = kTextMessage;
  std::string data;
};

// What a terminal's size changes go to: the node terminal's SSH session, or the pod
// terminal's queue of sizes for the exec stream. Called on the reader's thread.
class ResizableSession {
 public:
  virtual ~ResizableSession() = default;
  // False (the failure is logged) when the size could not be changed.
  virtual bool ChangeWindowSize(int rows, int cols) = 0;
};

inline constexpr size_t kQueueCapacity = 1000;  // messages
// Bytes of browser input held for the process; with the message limit below a browser
// holds at most this much of the server's memory in input, however fast it sends.
inline constexpr size_t kInputQueueBytes = size_t{4} << 20;
// The longest browser message a terminal socket takes (a paste of a few hundred KiB fits);
// longer ones close it with 1009.
inline constexpr size_t kMaxInputMessage = size_t{1} << 20;
// How long output still queued when the process ends may take to reach the browser
// before the socket is closed anyway (a browser that does not read).
inline constexpr std::chrono::milliseconds kOutputDrainLimit{2000};

// The browser's input on its way to the process, bounded by messages and by bytes: a full
// queue makes the sender wait (backpressure on the socket), it never drops input. A reader
// takes bytes, not messages: what does not fit its buffer stays at the front for the next
// read. Closing works as util::Channel's: senders give up, readers get what is queued and
// then the end. Thread safety: any number of senders and readers.
class InputQueue {
 public:
  InputQueue(size_t max_messages, size_t max_bytes)
      : max_messages_(max_messages), max_bytes_(max_bytes) {}
  InputQueue(const InputQueue&) = delete;
  InputQueue& operator=(const InputQueue&) = delete;

  // Waits for room; false (the message dropped) once closed or when `stop` fires first. A
  // message larger than the byte bound goes into an empty queue.
  bool Send(WsMessage m) { return SendImpl(std::move(m), nullptr); }
  bool Send(WsMessage m, const util::Signal& stop) { return SendImpl(std::move(m), &stop); }
  // Queues the message only when there is room now; on false it is left as it was.
  bool TrySend(WsMessage& m);
  // The next whole message (or what is left of one that a Read cut); nullopt when none.
  std::optional<WsMessage> TryReceive();
  // Waits for bytes and copies up to n of them into buf, from one message; the rest of that
  // message stays queued. Empty messages are passed over. 0 when `stop` fires first, or
  // when the queue is closed and empty.
  size_t Read(char* buf, size_t n, const util::Signal& stop);
  void Close();
  size_t Size() const;
  size_t Bytes() const;

 private:
  bool SendImpl(WsMessage m, const util::Signal* stop);
  bool Room(size_t size) const;  // under mu_

  const size_t max_messages_;
  const size_t max_bytes_;
  mutable std::mutex mu_;
  std::condition_variable not_empty_;
  std::condition_variable not_full_;
  std::deque<WsMessage> queue_;
  size_t front_taken_ = 0;  // bytes of queue_.front() already read
  size_t bytes_ = 0;        // unread bytes queued
  bool closed_ = false;
};

struct WsConnection {
  explicit WsConnection(net::WebSocket& socket, std::shared_ptr<ResizableSession> session = nullptr)
      : WsSocket(socket), Session(std::move(session)) {}
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  net::WebSocket& WsSocket;
  InputQueue InChan{kQueueCapacity, kInputQueueBytes};  // browser -> process
  util::Channel<WsMessage> OutChan{kQueueCapacity};     // process -> browser
  std::mutex Mutex;                                     // guards IsClosed and firing CloseChan
  bool IsClosed = false;
  util::Signal CloseChan;
  std::shared_ptr<ResizableSession> Session;  // set before the tasks start
};

// Reader task: WebSocket messages to InChan (resizes to the session) until reading fails;
// waits while InChan is full.
void FrontToInChan(WsConnection& c);
// Writer task: OutChan to the WebSocket until the close signal, or until OutChan is closed
// and empty; a failed send closes the connection. Closes the connection when it ends.
void OutChanToFront(WsConnection& c);
// Closes the socket and fires the close signal once; any thread, any number of times.
void WsClose(WsConnection& c);
// The end of the process's side: no more output comes, what is queued goes to the
// browser within `limit`, then the connection closes (at once when the browser has gone).
// Needs OutChanToFront running.
void WsCloseAfterOutput(WsConnection& c, std::chrono::milliseconds limit = kOutputDrainLimit);

// Stream read: the next input bytes into buf, at most n from one message; the rest of a
// longer message comes with the next reads. 0 at the end of input: once the connection is
// closed, or when `also_stop` fires. Empty input messages are skipped, as 0 means the end.
size_t StreamRead(WsConnection& c, char* buf, size_t n, const util::Signal* also_stop = nullptr);

// The name a terminal's Bridge logs under; the bridge closes a terminal with WsClose.
inline constexpr const char* kBridgeName = "terminal";

// Runs a terminal on the calling thread: starts the reader and writer tasks, runs
// `process` (the remote side, which reads StreamRead and writes through StreamWriters until
// it ends or the connection closes), then sends the remaining output (WsCloseAfterOutput)
// and joins both tasks. When a task cannot be started the process does not run and the
// connection is closed. Returns when everything has ended.
void ServeTerminal(WsConnection& c, const std::function<void()>& process,
                   Bridge::Starter starter = nullptr);

// Stream write for one output stream of the process: queues the bytes for the browser
// (dropped once the connection is closed). Browsers fail a connection on a text message
// that is not UTF-8, so a character cut at the end of a write is held back until the next
// one, and a chunk that is still not valid UTF-8 goes as a binary message; the bytes are
// never changed. Not thread-safe: one writer per output stream.
class StreamWriter {
 public:
  explicit StreamWriter(WsConnection& c) : c_(c) {}
  // Reports every byte as written.
  size_t Write(std::string_view data);
  // Sends a held-back incomplete character (at the end of the process's output).
  void Flush();

 private:
  void Queue(std::string chunk, int type);
  WsConnection& c_;
  std::string held_;
};

}  // namespace terminal
