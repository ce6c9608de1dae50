// The pod terminal: a shell in a container through the exec subresource, bridged to the
// browser by a WsConnection. The browser's terminal sizes reach the shell through the
// connection's session (a TerminalSizeQueue) and the exec stream's resize channel.
#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kube/client.h"
#include "kube/exec.h"
#include "terminal/ws_connection.h"
#include "util/channel.h"

namespace terminal {

// In the order they are tried when the browser asks for another shell.
inline constexpr std::array<std::string_view, 4> kAllowedShells = {"bash", "sh", "powershell",
                                                                   "cmd"};
bool IsAllowedShell(std::string_view shell);

// The terminal-size queue of a pod terminal, unbuffered: the reader task waits until the
// running exec stream takes a size (or the connection closes). It also keeps the last
// size, so each new shell starts at the browser's size.
class TerminalSizeQueue : public ResizableSession {
 public:
  explicit TerminalSizeQueue(const util::Signal& closed) : closed_(closed) {}
  bool ChangeWindowSize(int rows, int cols) override;
  // The next size; nullopt when `done` fires first.
  std::optional<kube::TerminalSize> Receive(const util::Signal& done);
  std::optional<kube::TerminalSize> Last() const;

 private:
  const util::Signal& closed_;
  util::Channel<kube::TerminalSize> queue_{0};
  mutable std::mutex mu_;
  std::optional<kube::TerminalSize> last_;
};

// The stream adapter of one exec: input from the connection, output to it, sizes from the
// queue (the last known one first).
class PtyHandler {
 public:
  PtyHandler(WsConnection& conn, TerminalSizeQueue* sizes)
      : wsConn(conn), terminalsize(sizes), out_(conn), err_(conn) {}
  size_t Read(char* buf, size_t n, const util::Signal& done) {
    return StreamRead(wsConn, buf, n, &done);
  }
  void Write(std::string_view data) { out_.Write(data); }
  void WriteError(std::string_view data) { err_.Write(data); }
  std::optional<kube::TerminalSize> Next(const util::Signal& done);
  void Flush() {
    out_.Flush();
    err_.Flush();
  }

  WsConnection& wsConn;
  TerminalSizeQueue* terminalsize;  // may be null: sizes never change

 private:
  StreamWriter out_, err_;
  bool gave_last_ = false;
};

// Runs `shell` in the container with a terminal, bridged to the connection, until the
// shell ends or the stream fails; "" or the error's text.
std::string StartContainerProcess(const kube::Client& client, WsConnection& conn,
                                  std::string_view ns, std::string_view pod,
                                  std::string_view container, std::string_view shell);

// An allowed shell runs alone; anything else tries the allowed shells in order until one
// ends without error (none once the browser has gone). Closes the connection at the end,
// after the output still queued (WsCloseAfterOutput; needs OutChanToFront running).
void WaitForTerminal(const kube::Client& client, WsConnection& conn, std::string_view ns,
                     std::string_view pod, std::string_view container, std::string_view shell);

}  // namespace terminal
