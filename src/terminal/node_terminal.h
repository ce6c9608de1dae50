// The node terminal: a login shell on a node over SSH (the server's own key), bridged to
// the browser by a WsConnection whose session is the SSH channel's window, so the browser's
// size changes reach the shell.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ssh/session.h"
#include "terminal/ws_connection.h"

namespace terminal {

// The pseudo-terminal a node shell starts with; echo on, as a person types into it.
inline constexpr const char* kNodeTermType = "linux";
inline constexpr int kNodeTermRows = 80;
inline constexpr int kNodeTermCols = 60;
std::string NodeTerminalModes();

// The connection's session for a node terminal: window changes of the SSH channel. The
// channel must outlive the connection's reader task. A browser sends its size as soon as
// the socket opens, while the pseudo-terminal and shell requests may still be waiting for
// their answers; a window change among them made the shell request fail. So sizes are only
// kept until ShellStarted, which applies the last one.
class SshWindow : public ResizableSession {
 public:
  explicit SshWindow(ssh::Session& session) : session_(session) {}
  bool ChangeWindowSize(int rows, int cols) override;
  void ShellStarted();

 private:
  bool Resize(int rows, int cols);  // under mu_

  ssh::Session& session_;
  std::mutex mu_;
  bool started_ = false;
  std::optional<std::pair<int, int>> pending_;  // rows, cols
};

// The stream adapter of one node shell: input from the connection, output to it. The
// pseudo-terminal merges standard error into standard output, so one writer serves both.
class NodePtyHandler {
 public:
  explicit NodePtyHandler(WsConnection& conn) : wsConn(conn), out_(conn) {}
  size_t Read(char* buf, size_t n, const util::Signal& stop) {
    return StreamRead(wsConn, buf, n, &stop);
  }
  void Write(std::string_view data) { out_.Write(data); }
  void Flush() { out_.Flush(); }

  WsConnection& wsConn;

 private:
  StreamWriter out_;
};

// The input copier of a node shell: the browser's input to `write` (which throws on
// failure, such as an SSH write that timed out) until the end of input or until `stop`
// fires. A failed write ends the terminal by closing the connection: the shell would no
// longer get what is typed, Ctrl-C included, and a browser whose input nobody takes would
// not even be noticed leaving.
void CopyInput(WsConnection& conn, const util::Signal& stop,
               const std::function<void(std::string_view)>& write);

// Requests the pseudo-terminal (a refusal is logged and the shell starts anyway), starts the
// user's login shell on the session's channel and bridges it to the connection. Returns when
// the shell ends, the SSH connection breaks, or the browser has gone (then the caller's
// closing of the channel hangs the shell up: a pseudo-terminal does not pass an end of input
// on to it). Closes the connection only when the input side fails (or its copier cannot be
// started); the input copier is joined before it returns.
void StartNodeProcess(ssh::Session& session, WsConnection& conn);

}  // namespace terminal
