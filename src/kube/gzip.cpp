#include "kube/gzip.h"

#include <zlib.h>

#include <string>
#include <vector>

namespace kube {

struct GzipReader::Stream {
  z_stream z{};
  std::vector<unsigned char> out = std::vector<unsigned char>(256 * 1024);
  Stream() {
    // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) throw GzipError("gzip: cannot start inflating");
  }
  ~Stream() { inflateEnd(&z); }
};

GzipReader::GzipReader(size_t limit) : z_(std::make_unique<Stream>()), limit_(limit) {}
GzipReader::~GzipReader() = default;

void GzipReader::Write(std::string_view in, const std::function<void(std::string_view)>& out) {
  z_stream& z = z_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  for (;;) {
    if (!in_member_) {
      if (z.avail_in == 0) return;
      // Between members: the next one starts here.
      if (inflateReset(&z) != Z_OK) throw GzipError("gzip: invalid header");
      in_member_ = true;
    }
    z.next_out = z_->out.data();
    z.avail_out = static_cast<uInt>(z_->out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    const size_t got = z_->out.size() - z.avail_out;
    if (got > 0) {
      produced_ += got;
      if (produced_ > limit_) {
        too_large_ = true;
        throw GzipError("body_limit");
      }
      out(std::string_view(reinterpret_cast<const char*>(z_->out.data()), got));
    }
    if (rc == Z_STREAM_END) {
      in_member_ = false;
      continue;
    }
    // A full output buffer may hide more output: inflate again until it is not full.
    if (rc == Z_OK) {
      if (z.avail_in == 0 && z.avail_out != 0) return;
      continue;
    }
    if (rc == Z_BUF_ERROR) return;  // all input taken; the rest comes with the next piece
    const std::string msg = z.msg ? z.msg : "";
    if (msg == "incorrect header check" || msg == "unknown compression method" ||
        msg == "unknown header flags set") {
      throw GzipError("gzip: invalid header");
    }
    if (msg == "incorrect data check" || msg == "incorrect length check") {
      throw GzipError("gzip: invalid checksum");
    }
    throw GzipError("flate: corrupt input");
  }
}

void GzipReader::Finish() const {
  if (in_member_) throw GzipError("unexpected EOF");
}

}  // namespace kube
