// The Kubernetes REST surface: discovery, /version and the resource verbs over a Store,
// plus a registry of handlers by path pattern that are consulted first (the service
// proxy to in-process sidecars and other special paths go there). Handle() is
// thread-safe; routes are registered before serving starts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "http_types.h"
#include "status.h"
#include "store.h"

namespace ksim {

using Handler = std::function<Response(const Request&)>;

class Router {
 public:
  // `pattern`: path segments where "*" matches one segment and a final "**" the rest;
  // `method` "*" matches every method.
  void Add(std::string method, std::string pattern, Handler handler);
  const Handler* Match(const std::string& method, const std::string& path) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

struct ApiOptions {
  std::string server_version = "v1.32.4";
  std::string server_address = "127.0.0.1:6443";
};

class Api {
 public:
  Api(Store& store, ApiOptions opts);
  Response Handle(const Request& req) const;
  // A GET of a collection with watch=true|1.
  static bool IsWatch(const Request& req);
  // Sets up `cur` and the first events of a watch; on failure returns the error answer
  // (status != 200) and the stream must not start.
  Response StartWatch(const Request& req, WatchCursor& cur, std::string& first) const;
  Router& router() { return router_; }
  Store& store() { return store_; }
  void SetServerAddress(std::string addr) { opts_.server_address = std::move(addr); }

 private:
  Response Version() const;
  Response Discovery(const Request& req, const std::vector<std::string>& seg) const;
  Response Resource(const Request& req, const std::string& group, const std::string& version,
                    const std::vector<std::string>& rest) const;
  std::string ResourceList(const std::string& group, const std::string& version) const;

  Store& store_;
  ApiOptions opts_;
  Router router_;
};

std::vector<std::string> SplitPath(const std::string& path);

}  // namespace ksim
