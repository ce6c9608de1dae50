// Inflating a gzip-encoded body piece by piece as it arrives, as Go's gzip reader does
// (several members one after another are one stream).
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace kube {

class GzipError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class GzipReader {
 public:
  // Output beyond `limit` bytes in all fails with GzipError "body_limit" (see TooLarge), so a
  // small body cannot inflate into gigabytes.
  explicit GzipReader(size_t limit);
  ~GzipReader();
  GzipReader(const GzipReader&) = delete;
  GzipReader& operator=(const GzipReader&) = delete;

  // Inflates `in`, handing what comes out to `out` (pieces of up to 256 KiB). Throws
  // GzipError with Go's texts ("gzip: invalid header", "gzip: invalid checksum",
  // "flate: corrupt input") for a broken stream.
  void Write(std::string_view in, const std::function<void(std::string_view)>& out);
  // The input has ended: throws GzipError "unexpected EOF" when a member is incomplete.
  void Finish() const;
  // Whether the last failure was the output limit.
  bool TooLarge() const { return too_large_; }

 private:
  struct Stream;
  std::unique_ptr<Stream> z_;
  size_t limit_;
  size_t produced_ = 0;
  bool in_member_ = false;  // a member has started and not ended
  bool too_large_ = false;
};

}  // namespace kube
