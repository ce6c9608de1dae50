// The route table: method + path pattern -> action. Patterns are segments of fixed
// text, ":name" (one segment) or ":name([0-9]+)" (one segment of digits). Matching
// prefers a fixed segment and backtracks to a parameter at the same position when the
// fixed branch yields no complete route. Leading/trailing "/" are ignored; case matters.
// Built at start-up, read-only afterwards.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/context.h"

namespace web {

using ActionFn = std::function<void(Context&)>;

struct Route {
  std::string method;
  std::string pattern;
  std::string controller;  // "UserController"
  std::string action;      // "Login"
  ActionFn fn;
};

struct RouteMatch {
  const Route* route = nullptr;
  std::map<std::string, std::string> params;  // ":name" -> decoded segment
};

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  void Add(std::string method, std::string pattern, std::string controller, std::string action,
           ActionFn fn);
  // Raw (undecoded) path; each segment is percent-decoded after splitting, so an encoded
  // "/" stays inside its segment.
  std::optional<RouteMatch> Match(std::string_view method, std::string_view path) const;
  const std::vector<std::unique_ptr<Route>>& routes() const { return routes_; }
  // What answers a request no route matches (unset: an empty 404).
  void SetNotFound(ActionFn fn) { not_found_ = std::move(fn); }
  const ActionFn& not_found() const { return not_found_; }

 private:
  struct Node;
  std::vector<std::unique_ptr<Route>> routes_;
  std::map<std::string, std::unique_ptr<Node>> roots_;  // per method
  ActionFn not_found_;
};

std::vector<std::string> SplitPath(std::string_view path);
// The segments a request path is matched by: split first, then each percent-decoded, so
// an encoded "/" stays inside its segment.
std::vector<std::string> DecodedSegments(std::string_view raw_path);

}  // namespace web
