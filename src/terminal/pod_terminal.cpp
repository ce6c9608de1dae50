/*
 * Runs a container shell through an exec stream whose callbacks read from and write to the browser
 * connection. WaitForTerminal picks the shells to try, and each attempt gets its own PtyHandler,
 * while the TerminalSizeQueue belongs to the connection and outlasts the attempts. Sizes pass from
 * ChangeWindowSize through that queue to whichever stream is running.
 */
#include "terminal/pod_terminal.h"

#include <algorithm>

#include "util/log.h"

namespace terminal {

bool IsAllowedShell(std::string_view shell) {
  return std::find(kAllowedShells.begin(), kAllowedShells.end(), shell) != kAllowedShells.end();
}

bool TerminalSizeQueue::ChangeWindowSize(int rows, int cols) {
  kube::TerminalSize size{static_cast<uint16_t>(cols), static_cast<uint16_t>(rows)};
  {
    // The lock covers only last_ and is released before Send, which can wait until a stream takes
    // the size. A starting stream calls Last() before Receive(), so holding mu_ across Send would
    // leave the two waiting for each other.
    std::lock_guard lock(mu_);
    last_ = size;
  }
  // Nobody takes it once the connection is closed; that is not a failure worth a log line.
  queue_.Send(size, closed_);
  return true;
}

std::optional<kube::TerminalSize> TerminalSizeQueue::Receive(const util::Signal& done) {
  return queue_.Receive(done);
}

std::optional<kube::TerminalSize> TerminalSizeQueue::Last() const {
  std::lock_guard lock(mu_);
  return last_;
}

std::optional<kube::TerminalSize> PtyHandler::Next(const util::Signal& done) {
  if (!terminalsize) {
    done.Wait();
    return std::nullopt;
  }
  if (!gave_last_) {
    gave_last_ = true;
    // Given once per handler, so a shell started after a failed one still learns the size. A size
    // whose Send is still waiting is also in last_, so the stream can get it twice.
    if (auto last = terminalsize->Last()) return last;
  }
  return terminalsize->Receive(done);
}

std::string StartContainerProcess(const kube::Client& client, WsConnection& conn,
                                  std::string_view ns, std::string_view pod,
                                  std::string_view container, std::string_view shell) {
  kube::PodExecOptions opts;
  opts.container = std::string(container);
  opts.command = {std::string(shell)};
  opts.stdin = opts.stdout = opts.stderr = opts.tty = true;
  PtyHandler handler(conn, dynamic_cast<TerminalSizeQueue*>(conn.Session.get()));
  kube::StreamOptions stream;
  stream.input = [&](char* buf, size_t n, const util::Signal& done) {
    return handler.Read(buf, n, done);
  };
  stream.output = [&](std::string_view d) { handler.Write(d); };
  stream.error_output = [&](std::string_view d) { handler.WriteError(d); };
  stream.tty = true;
  stream.terminal_sizes = [&](const util::Signal& done) { return handler.Next(done); };
  stream.end_with_stdin = true;
  std::string error;
  try {
    kube::Executor(kube::PodExecRequest(client, ns, pod, opts)).Stream(stream);
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Reached after a failure too, so output held in the writers is passed on before the next shell
  // or the close.
  handler.Flush();
  return error;
}

void WaitForTerminal(const kube::Client& client, WsConnection& conn, std::string_view ns,
                     std::string_view pod, std::string_view container, std::string_view shell) {
  LOG_INFO("this is terminal case");
  if (IsAllowedShell(shell)) {
    std::string err = StartContainerProcess(client, conn, ns, pod, container, shell);
    if (!err.empty()) LOG_INFO("terminal", shell, "ended:", err);
  } else {
    for (std::string_view s : kAllowedShells) {
      if (conn.CloseChan.Fired()) break;  // the browser has gone: nobody to start one for
      std::string err = StartContainerProcess(client, conn, ns, pod, container, s);
      // An empty error means the shell ran and ended normally; if bash fails, sh is next.
      if (err.empty()) break;
      LOG_INFO("terminal", s, "ended:", err);
    }
  }
  WsCloseAfterOutput(conn);
}

}  // namespace terminal
