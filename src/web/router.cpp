/*
 * Stores routes in one tree per method and finds the route for a path. Add walks the pattern's
 * segments, creating nodes as needed, and marks the last node as a leaf. Match walks the same tree
 * with the decoded segments of the request path. Nodes point to Route objects that routes_ owns.
 */
#include "web/router.h"

#include <stdexcept>

#include "web/request.h"

namespace web {

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>> fixed;
  struct ParamEdge {
    std::string name;  // ":id"
    bool digits = false;
    std::unique_ptr<Node> next;
  };
  // Tried in the order they were added; ":id" and ":id([0-9]+)" are separate edges.
  std::vector<ParamEdge> params;
  const Route* leaf = nullptr;
};

// Defined here, where Node is complete, because destroying a unique_ptr to it needs the full type.
Router::Router() = default;
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

// Inner empty segments are kept: "/a//b/" gives "a", "", "b", while "/" gives no segments and so
// stands for the root node.
std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t p = path.find('/', start);
    out.emplace_back(
        path.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

std::vector<std::string> DecodedSegments(std::string_view raw_path) {
  std::vector<std::string> segs = SplitPath(raw_path);
  for (auto& s : segs) s = PercentDecode(s);
  return segs;
}

void Router::Add(std::string method, std::string pattern, std::string controller,
                 std::string action, ActionFn fn) {
  auto route = std::make_unique<Route>(
      Route{method, pattern, std::move(controller), std::move(action), std::move(fn)});
  auto& root = roots_[method];
  if (!root) root = std::make_unique<Node>();
  Node* n = root.get();
  for (const std::string& seg : SplitPath(pattern)) {
    if (!seg.empty() && seg[0] == ':') {
      std::string name = seg;
      bool digits = false;
      if (size_t paren = seg.find('('); paren != std::string::npos) {
        name = seg.substr(0, paren);
        // No regular expressions are run: this exact suffix is the one constraint accepted, and
        // another stops start-up with an exception.
        if (seg.substr(paren) != "([0-9]+)")
          throw std::invalid_argument("unsupported pattern: " + seg);
        digits = true;
      }
      Node* next = nullptr;
      for (auto& e : n->params) {
        if (e.name == name && e.digits == digits) next = e.next.get();
      }
      if (!next) {
        n->params.push_back({name, digits, std::make_unique<Node>()});
        next = n->params.back().next.get();
      }
      n = next;
    } else {
      auto& child = n->fixed[seg];
      if (!child) child = std::make_unique<Node>();
      n = child.get();
    }
  }
  if (n->leaf) throw std::invalid_argument("duplicate route: " + method + " " + pattern);
  // The Route lives on the heap, so this pointer stays good when routes_ grows or the router is
  // moved.
  n->leaf = route.get();
  routes_.push_back(std::move(route));
}

namespace {

bool AllDigits(std::string_view s) {
  // Reached by an inner empty segment, as in "/a//b", which a digits parameter must not take.
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::optional<RouteMatch> Router::Match(std::string_view method, std::string_view path) const {
  auto it = roots_.find(std::string(method));
  if (it == roots_.end()) return std::nullopt;
  std::vector<std::string> segs = DecodedSegments(path);
  RouteMatch m;
  std::function<bool(const Node*, size_t)> walk = [&](const Node* n, size_t i) -> bool {
    if (i == segs.size()) {
      if (!n->leaf) return false;
      m.route = n->leaf;
      return true;
    }
    // With "/user/list" and "/user/:id/edit", the path "/user/list/edit" enters "list", finds no
    // "edit" there, and falls through to ":id" = "list".
    if (auto f = n->fixed.find(segs[i]); f != n->fixed.end() && walk(f->second.get(), i + 1)) {
      return true;
    }
    for (const auto& e : n->params) {
      if (e.digits && !AllDigits(segs[i])) continue;
      if (walk(e.next.get(), i + 1)) {
        // Filled in only while a successful walk returns, so abandoned branches leave nothing
        // behind. If a pattern repeats a name, the leftmost segment is written last and wins.
        m.params[e.name] = segs[i];
        return true;
      }
    }
    return false;
  };
  if (!walk(it->second.get(), 0)) return std::nullopt;
  return m;
}

}  // namespace web
