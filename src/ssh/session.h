// SSH sessions over libssh2 (`SshConnect`): TCP connect with a deadline, host-key check
// against a known_hosts file, password or private-key login, and a
// session channel with a pseudo-terminal already requested.
//
// Errors: every failure throws std::runtime_error naming the failed step; nothing stays
// open after a throw. Thread safety: one Session may be used by two threads at once (one
// reading, one writing, as a terminal bridge does); calls are serialised internally and
// never hold the lock while waiting on the socket.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ssh {

// Offered when the caller gives no cipher list, in this order: no RC4, 3DES or CBC mode.
const std::vector<std::string>& DefaultCiphers();

// Terminal modes sent with the pseudo-terminal request, encoded as the SSH protocol
// encodes them (opcode byte, uint32 big-endian value, ..., TTY_OP_END 0): echo, then
// input and output speed.
struct TerminalModeOptions {
  bool echo = false;  // off for commands whose output is captured, on for interactive shells
  uint32_t speed = 14400;
};
std::string TerminalModes(const TerminalModeOptions& opts);
// SshConnect's modes: echo off, speeds 14400.
inline std::string TerminalModes() { return TerminalModes(TerminalModeOptions{}); }

struct ExecResult {
  std::string output;    // standard output and error as the pseudo-terminal merged them
  int exit_status = -1;  // -1 when the server sent none
};

class Session {
 public:
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs one command on the channel (a channel takes one exec or one shell). Output is
  // cut at max_output bytes (the rest is read and dropped). Throws on failure or timeout.
  ExecResult Exec(const std::string& command,
                  std::chrono::milliseconds timeout = std::chrono::seconds(60),
                  size_t max_output = 1 << 20);

  // Starts a login shell on the channel, for interactive use with Read/Write/Resize.
  void StartShell();
  // Reads what the remote side printed: >0 bytes read, 0 at end of stream. Waits at most
  // `timeout`; throws std::runtime_error on failure, returns -1 on timeout.
  long Read(char* buf, size_t len, std::chrono::milliseconds timeout);
  // Writes all of `data` within `timeout`; throws on failure or timeout.
  void Write(std::string_view data, std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Window change of the pseudo-terminal.
  void Resize(int width, int height);
  // Requests a pseudo-terminal on a channel that has none yet (see ConnectOptions).
  void RequestPty(const std::string& term, int width, int height, const std::string& modes);
  // True once the remote side closed its end of the channel.
  bool Eof();

  struct Impl;
  explicit Session(std::unique_ptr<Impl> impl);

 private:
  std::unique_ptr<Impl> impl_;
};

struct ConnectOptions {
  std::string user;
  std::string password;  // login password, or the key's pass phrase with a key
  std::string host;
  int port = 22;
  std::string key_file;              // read when key_data is empty
  std::string key_data;              // the private key itself (takes precedence over key_file)
  std::vector<std::string> ciphers;  // empty: DefaultCiphers()
  std::string known_hosts_file;      // empty: every host is unknown
  // The pseudo-terminal of SshConnect ("xterm", 80 rows by 40 columns, TerminalModes());
  // false leaves the channel without one (RequestPty later).
  bool request_pty = true;
};

// Connects as the options say; errors and deadline as SshConnect.
std::unique_ptr<Session> Connect(const ConnectOptions& opts);

// Connects to host:port as `user`. With a key file the file's private key logs in, with
// `password` as its pass phrase when not empty (password login is then not tried);
// without one, `password` logs in. An empty cipher list means DefaultCiphers(); names
// libssh2 does not know are left out and the connection fails only when none is left.
// Connect, handshake and login share a 30-second deadline. The host key must match the
// file `known_hosts_file` (the configuration's "known_hosts_file"; no file: every host
// unknown).
std::unique_ptr<Session> SshConnect(const std::string& user, const std::string& password,
                                    const std::string& host, const std::string& key_file, int port,
                                    const std::vector<std::string>& ciphers,
                                    const std::string& known_hosts_file);

}  // namespace ssh
