// The bridge between a browser terminal and a remote process, shared by the pod and the
// node terminals: the browser's messages, the connection with its input and output
// queues and its close signal, the reader and writer tasks, and the stream side the
// remote process reads from and writes to.
//
// Threads: FrontToInChan is the only reader of the WebSocket and OutChanToFront the only
// writer of data messages (each runs on a thread of its own for the connection's life);
// the process's input copier calls StreamRead, its output copiers write through a
// StreamWriter each. WsClose may be called from any of them, any number of times.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "net/websocket.h"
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
// Decodes a message as Go's json.Unmarshal would into that struct; false with *error
// (Go's wording) for anything that is not such an object.
bool DecodeMessage(std::string_view text, Message* out, std::string* error);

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

inline constexpr size_t kQueueCapacity = 1000;  // messages, not bytes

struct WsConnection {
  explicit WsConnection(net::WebSocket& socket, std::shared_ptr<ResizableSession> session = nullptr)
      : WsSocket(socket), Session(std::move(session)) {}
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  net::WebSocket& WsSocket;
  util::Channel<WsMessage> InChan{kQueueCapacity};   // browser -> process
  util::Channel<WsMessage> OutChan{kQueueCapacity};  // process -> browser
  std::mutex Mutex;                                  // guards IsClosed and firing CloseChan
  bool IsClosed = false;
  util::Signal CloseChan;
  std::shared_ptr<ResizableSession> Session;  // set before the tasks start
};

// Reader task: WebSocket messages to InChan (resizes to the session) until reading fails.
void FrontToInChan(WsConnection& c);
// Writer task: OutChan to the WebSocket until the close signal.
void OutChanToFront(WsConnection& c);
// Closes the socket and fires the close signal once; any thread, any number of times.
void WsClose(WsConnection& c);

// Stream read: the next input message's bytes into buf (cut to n, the rest dropped);
// 0 at the end of input: once the connection is closed, or when `also_stop` fires. Empty
// input messages are skipped, as 0 means the end.
size_t StreamRead(WsConnection& c, char* buf, size_t n, const util::Signal* also_stop = nullptr);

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
