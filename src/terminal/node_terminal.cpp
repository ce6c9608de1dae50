/*
 * Bridges a shell on an SSH channel to a browser connection with two threads: the calling one
 * copies shell output out, and a Bridge task copies input in. StartNodeProcess starts the shell,
 * then lets SshWindow apply the size it held back, and only then begins copying. The connection's
 * CloseChan ends the output loop, while shell_done ends the input copier.
 */
#include "terminal/node_terminal.h"

#include <chrono>
#include <exception>

#include "util/log.h"

namespace terminal {
namespace {

using namespace std::chrono_literals;

// How long one read of the shell's output waits before looking whether the browser has
// gone; only the delay of noticing a closed tab depends on it.
constexpr auto kReadSlice = 200ms;
constexpr size_t kBufferSize = 32 * 1024;

}  // namespace

std::string NodeTerminalModes() { return ssh::TerminalModes({.echo = true, .speed = 14400}); }

bool SshWindow::ChangeWindowSize(int rows, int cols) {
  std::lock_guard lock(mu_);
  if (!started_) {
    // Overwrites an earlier size: if 24x80 and then 50x120 arrive before the shell starts, only
    // 50x120 is sent.
    pending_ = {rows, cols};
    return true;
  }
  return Resize(rows, cols);
}

void SshWindow::ShellStarted() {
  std::lock_guard lock(mu_);
  started_ = true;
  if (pending_ && !Resize(pending_->first, pending_->second)) {
    LOG_ERROR("ssh pty change windows size failed");
  }
  pending_.reset();
}

bool SshWindow::Resize(int rows, int cols) {
  try {
    // The session takes width first, so 24 rows by 80 columns goes out as Resize(80, 24).
    session_.Resize(cols, rows);
    return true;
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    return false;
  }
}

void CopyInput(WsConnection& conn, const util::Signal& stop,
               const std::function<void(std::string_view)>& write) {
  std::string buf(kBufferSize, '\0');
  while (size_t n = StreamRead(conn, buf.data(), buf.size(), &stop)) {
    try {
      write(std::string_view(buf.data(), n));
    } catch (const std::exception& e) {
      LOG_ERROR("ssh write failed", e.what());
      WsClose(conn);
      return;
    }
  }
}

void StartNodeProcess(ssh::Session& session, WsConnection& conn) {
  try {
    session.RequestPty(kNodeTermType, kNodeTermCols, kNodeTermRows, NodeTerminalModes());
  } catch (const std::exception& e) {
    LOG_ERROR("ssh request pty failed", e.what());
  }
  NodePtyHandler handler(conn);
  try {
    session.StartShell();
  } catch (const std::exception& e) {
    LOG_ERROR("ssh start shell failed", e.what());
    return;
  }
  if (auto* window = dynamic_cast<SshWindow*>(conn.Session.get())) window->ShellStarted();

  util::Signal shell_done;
  Bridge input(kBridgeName, [&conn] { WsClose(conn); });
  if (!input.Start([&] {
        CopyInput(conn, shell_done, [&](std::string_view data) { session.Write(data); });
      })) {
    return;  // the connection is closed; the caller hangs the shell up
  }

  std::string buf(kBufferSize, '\0');
  while (!conn.CloseChan.Fired()) {
    long n = 0;
    try {
      n = session.Read(buf.data(), buf.size(), kReadSlice);
    } catch (const std::exception& e) {
      LOG_ERROR("ssh read failed", e.what());
      break;
    }
    // A timeout gives -1, which neither test matches, so the loop goes round and looks at
    // CloseChan again.
    if (n == 0) break;  // the shell has ended
    if (n > 0) handler.Write(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  handler.Flush();
  // Must fire before the join: the copier may be waiting in StreamRead for input that never comes,
  // and Join would wait with it.
  shell_done.Fire();
  input.Join();
}

}  // namespace terminal
