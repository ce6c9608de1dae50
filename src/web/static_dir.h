// A directory of static files served under a URL prefix ("dev" run mode's API
// documentation at /swagger). Served after the cross-origin filter and before routing,
// without the session check: these are files, not actions.
//
// A request path is taken apart as the router does (decoded segments); the prefix must
// match whole segments, and a segment that is empty, "." or "..", or holds "/" or NUL
// finds nothing, as does a name whose real path (symbolic links resolved) leaves the
// directory. Read-only after construction; thread-safe.
#pragma once

#include <string>
#include <vector>

#include "web/request.h"

namespace web {

class StaticDir {
 public:
  // `prefix` like "/swagger"; `dir` relative to the working directory or absolute.
  // `listings`: a directory without an index.html answers a list of its entries.
  StaticDir(std::string prefix, std::string dir, bool listings);

  // True when it answered (a file, a listing, a redirect to the directory's "/" form);
  // false leaves the request to routing (another path or method, or nothing there).
  bool Serve(const Request& req, Response& resp) const;

  // Files larger than this are not served.
  static constexpr long long kMaxFile = 64ll << 20;

 private:
  std::vector<std::string> prefix_;
  std::string dir_;
  bool listings_;
};

}  // namespace web
