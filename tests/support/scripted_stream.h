// An in-memory net::Stream for wire-code tests, after Beast's test stream: the bytes to
// read are scripted (and may be pushed later from another thread), every read hands out
// at most `max_read` bytes, and the operation numbered `fail_at` (reads and writes counted
// together from 0) fails. What is written is kept for the test to decode.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>

#include "net/stream.h"

namespace testing_support {

struct ScriptedStreamOptions {
  size_t max_read = std::numeric_limits<size_t>::max();
  long fail_at = -1;  // -1: no operation fails
  // When the script runs dry: end of stream (true), or wait for more (false).
  bool eof_when_dry = true;
};

class ScriptedStream : public net::Stream {
 public:
  using Options = ScriptedStreamOptions;

  explicit ScriptedStream(std::string input = "", Options opts = {})
      : opts_(opts), in_(std::move(input)) {}

  void Push(const std::string& bytes) {
    std::lock_guard lock(mu_);
    in_ += bytes;
    cv_.notify_all();
  }
  // No more bytes will come: reads then see the end of the stream.
  void Finish() {
    std::lock_guard lock(mu_);
    opts_.eof_when_dry = true;
    cv_.notify_all();
  }
  std::string Written() const {
    std::lock_guard lock(mu_);
    return out_;
  }
  // Operations counted so far (a run that never reached `fail_at` did not fail).
  long Operations() const {
    std::lock_guard lock(mu_);
    return ops_;
  }

  net::Io ReadSome(char* buf, size_t n, net::Clock::time_point deadline, size_t* got,
                   std::string* error) override {
    std::unique_lock lock(mu_);
    *got = 0;
    if (ops_++ == opts_.fail_at) return Fail(error, "scripted read failure");
    auto ready = [&] { return shut_ || pos_ < in_.size() || opts_.eof_when_dry; };
    if (deadline == net::Clock::time_point::max()) {
      cv_.wait(lock, ready);
    } else if (!cv_.wait_until(lock, deadline, ready)) {
      if (error) *error = "i/o timeout";
      return net::Io::kTimeout;
    }
    if (shut_) {
      if (error) *error = "use of closed network connection";
      return net::Io::kError;
    }
    if (pos_ == in_.size()) return net::Io::kEof;
    *got = std::min({n, opts_.max_read, in_.size() - pos_});
    in_.copy(buf, *got, pos_);
    pos_ += *got;
    return net::Io::kOk;
  }

  bool WriteAll(std::string_view data, net::Clock::time_point, std::string* error) override {
    std::lock_guard lock(mu_);
    if (ops_++ == opts_.fail_at) {
      Fail(error, "scripted write failure");
      return false;
    }
    if (shut_) {
      if (error) *error = "use of closed network connection";
      return false;
    }
    out_.append(data);
    return true;
  }

  void Shutdown() override {
    std::lock_guard lock(mu_);
    shut_ = true;
    cv_.notify_all();
  }
  bool IsShut() const override {
    std::lock_guard lock(mu_);
    return shut_;
  }

 private:
  net::Io Fail(std::string* error, const char* text) {
    if (error) *error = text;
    return net::Io::kError;
  }

  mutable std::mutex mu_;
  std::condition_variable cv_;
  Options opts_;
  std::string in_;
  size_t pos_ = 0;  // next byte of in_ to hand out
  std::string out_;
  long ops_ = 0;
  bool shut_ = false;
};

}  // namespace testing_support
