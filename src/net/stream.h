// A byte stream with deadlines: the one interface the WebSocket protocol runs over, so the
// same code serves a browser on an accepted socket and the API server on a TLS
// connection, and tests can script the bytes.
//
// Thread safety: ReadSome from one thread, WriteAll from one other thread (callers
// serialise their own writes), Shutdown from any thread at any time.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace net {

using Clock = std::chrono::steady_clock;

enum class Io { kOk, kEof, kTimeout, kError };

class Stream {
 public:
  virtual ~Stream() = default;

  // Reads up to n bytes, waiting until `deadline` at most (Clock::time_point::max(): no
  // limit). kOk: *got >= 1 bytes read; kEof: the peer finished sending; kTimeout: nothing
  // came in time (the stream stays usable); kError: *error says why.
  virtual Io ReadSome(char* buf, size_t n, Clock::time_point deadline, size_t* got,
                      std::string* error) = 0;
  // Writes all bytes by `deadline` or fails. A failure may leave part of the data written:
  // the caller must give the stream up.
  virtual bool WriteAll(std::string_view data, Clock::time_point deadline, std::string* error) = 0;
  // Ends the stream in both directions and wakes blocked calls (they fail); idempotent.
  virtual void Shutdown() = 0;
  virtual bool IsShut() const = 0;
};

// Reads and drops what the peer still sends until it finishes, fails, `deadline` passes or
// `max_bytes` have come: before shutting a stream whose peer may still be sending, so the
// shutdown does not reset the connection before the peer has read the last answer.
inline void Discard(Stream& stream, Clock::time_point deadline, size_t max_bytes) {
  char sink[16 * 1024];
  size_t seen = 0;
  while (seen < max_bytes) {
    size_t got = 0;
    std::string error;
    if (stream.ReadSome(sink, sizeof sink, deadline, &got, &error) != Io::kOk) break;
    seen += got;
  }
}

}  // namespace net
