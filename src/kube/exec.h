// Running a command in a container through the pods/exec subresource, over the
// WebSocket channel protocol (v5.channel.k8s.io, else v4.channel.k8s.io), the way the Go
// client's WebSocket executor does: channel 0 stdin, 1 stdout, 2 stderr, 3 the final
// Status, 4 terminal sizes, and in v5 255 to signal the end of stdin. The connection is
// the client's own (its credentials, its verified TLS), opened by Request::Upgrade.
//
// Thread safety: one Stream() per Executor; the callbacks run on threads of the stream
// (stdin and terminal sizes on one each, stdout and stderr on the caller's thread).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kube/client.h"
#include "util/signal.h"

namespace kube {

inline constexpr std::string_view kExecProtocolV5 = "v5.channel.k8s.io";
inline constexpr std::string_view kExecProtocolV4 = "v4.channel.k8s.io";

// The pod exec options of core/v1, sent as query parameters.
struct PodExecOptions {
  std::string container;
  std::vector<std::string> command;  // one `command=` per element
  bool stdin = false;
  bool stdout = false;
  bool stderr = false;
  bool tty = false;
};

// GET .../namespaces/<ns>/pods/<pod>/exec?<options>, built (and escaped) by the client.
Request PodExecRequest(const Client& client, std::string_view ns, std::string_view pod,
                       const PodExecOptions& options);

struct TerminalSize {
  uint16_t width = 0;
  uint16_t height = 0;
};

// Where the remote process's input comes from and its output goes.
struct StreamOptions {
  // Standard input: up to n bytes into buf, 0 at its end; must return (0) once `done`
  // fires. Null: the process gets no input.
  std::function<size_t(char* buf, size_t n, const util::Signal& done)> input;
  // Standard output and error, called in arrival order; may block (that holds the
  // stream back). Null: dropped.
  std::function<void(std::string_view)> output;
  std::function<void(std::string_view)> error_output;
  bool tty = false;
  // The next terminal size, nullopt when there are no more; must return once `done`
  // fires. Null: the size never changes.
  std::function<std::optional<TerminalSize>(const util::Signal& done)> terminal_sizes;
  // The end of standard input ends the session: the server is told (v5) and the
  // connection closed at once, as for a terminal whose viewer has gone. Stream() then
  // returns normally.
  bool end_with_stdin = false;
};

// The command ran and ended with a non-zero exit code.
class ExitError : public std::runtime_error {
 public:
  explicit ExitError(int code)
      : std::runtime_error("command terminated with exit code " + std::to_string(code)),
        code_(code) {}
  int exit_code() const { return code_; }

 private:
  int code_;
};

class Executor {
 public:
  explicit Executor(Request request) : request_(std::move(request)) {}

  // Runs the session until the remote process ends or the stream fails. Returns normally
  // when the command succeeded; throws ExitError for a non-zero exit code and StatusError
  // for every other failure (a refused upgrade with the server's Status, a Failure Status
  // on the error channel, a protocol the client did not offer, a broken connection).
  void Stream(const StreamOptions& options);

  // The protocol the server chose, once Stream() has connected.
  const std::string& protocol() const { return protocol_; }

 private:
  Request request_;
  std::string protocol_;
};

}  // namespace kube
