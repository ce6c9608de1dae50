/*
 * Reads a whole file into a string in chunks until end of file, reporting a failure through an
 * optional error text.
 */
#include "util/file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/text.h"

namespace util {

std::string ReadFile(const std::string& path, std::string* error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = "open " + path + ": " + ErrnoText(errno);
    return {};
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (error) *error = "read " + path + ": " + ErrnoText(errno);
      // Drops partial content, so a failed read returns "" just as a failed open does.
      out.clear();
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace util
