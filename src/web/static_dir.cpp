/*
 * Answers GET and HEAD requests from a directory on disk. Serve matches the decoded path against
 * the prefix, resolves the rest to a real path below the root, and then redirects, lists the
 * directory or loads a file whole into the response. When it returns false the response is
 * untouched, so routing can go on with it.
 */
#include "web/static_dir.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "web/router.h"

namespace web {
namespace fs = std::filesystem;
namespace {

std::string ContentType(const fs::path& p) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".json", "application/json"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".yaml", "text/yaml; charset=utf-8"},
      {".yml", "text/yaml; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  };
  std::string ext = p.extension().string();
  for (const auto& [e, type] : kTypes) {
    // The match is exact and sees only the last extension: "a.min.js" is JavaScript, "A.JS" goes
    // out as plain bytes.
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// A name as one path segment of a relative link.
std::string EscapeSegment(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      // A space (0x20) becomes "%20" from its two halves. A colon is encoded too, or "a:b" would
      // read as a link with a scheme.
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Tested on decoded text, where "%2e%2e" has become ".." and "%2F" a slash that would add a path
// level.
bool UsableSegment(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos &&
         s.find('\0') == std::string::npos;
}

// `p` is `root` or lies inside it, compared component by component.
bool Inside(const fs::path& root, const fs::path& p) {
  // "/srv/docs-old" is not inside "/srv/docs", though the text begins the same. Both paths must be
  // canonical, since ".." and links are not resolved here.
  auto [r, q] = std::mismatch(root.begin(), root.end(), p.begin(), p.end());
  return r == root.end();
}

bool ReadFile(const fs::path& p, std::string* out) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  // The size is tested before anything is read; a file of exactly kMaxFile (67108864 bytes) still
  // passes. *out is set only on success.
  if (ec || static_cast<long long>(size) > StaticDir::kMaxFile) return false;
  std::ifstream f(p, std::ios::binary);
  if (!f) return false;
  std::stringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return true;
}

std::string Listing(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    // The slash marks a directory for the link and the shown name; it is taken off before
    // escaping, which would turn it into "%2F".
    if (e.is_directory(ec)) name += "/";
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::string out = "<pre>\n";
  for (const auto& n : names) {
    bool is_dir = n.back() == '/';
    std::string base = is_dir ? n.substr(0, n.size() - 1) : n;
    out +=
        "<a href=\"" + EscapeSegment(base) + (is_dir ? "/" : "") + "\">" + HtmlEscape(n) + "</a>\n";
  }
  out += "</pre>\n";
  return out;
}

}  // namespace

StaticDir::StaticDir(std::string prefix, std::string dir, bool listings)
    : prefix_(SplitPath(prefix)), dir_(std::move(dir)), listings_(listings) {}

bool StaticDir::Serve(const Request& req, Response& resp) const {
  if (req.method != "GET" && req.method != "HEAD") return false;
  std::vector<std::string> segs = DecodedSegments(req.path);
  if (segs.size() < prefix_.size() || !std::equal(prefix_.begin(), prefix_.end(), segs.begin())) {
    return false;
  }
  std::error_code ec;
  // Resolved on each request, so the directory may appear or be replaced while the server runs.
  fs::path root = fs::canonical(dir_, ec);
  if (ec || !fs::is_directory(root, ec)) return false;
  fs::path want = root;
  for (size_t i = prefix_.size(); i < segs.size(); ++i) {
    if (!UsableSegment(segs[i])) return false;
    want /= segs[i];
  }
  // This also fails for a name that does not exist, so missing files end here.
  want = fs::canonical(want, ec);
  if (ec || !Inside(root, want)) return false;

  if (fs::is_directory(want, ec)) {
    // Links in a listing are relative: from "/swagger" a link to "a.json" leads to "/a.json", from
    // "/swagger/" to "/swagger/a.json".
    if (req.path.empty() || req.path.back() != '/') {
      // Rebuilt from the segments: a path that began with "//" must not turn into a
      // link to another host.
      std::string location;
      for (const auto& s : SplitPath(req.path)) location += "/" + s;
      resp.status = 301;
      resp.content_type = "text/html; charset=utf-8";
      resp.SetHeader("Location", location + "/");
      resp.body.clear();
      resp.written = true;
      return true;
    }
    if (fs::is_regular_file(want / "index.html", ec)) {
      want /= "index.html";
    } else if (listings_) {
      resp.status = 200;
      resp.content_type = "text/html; charset=utf-8";
      resp.body = Listing(want);
      resp.written = true;
      return true;
    } else {
      return false;
    }
  }
  if (!fs::is_regular_file(want, ec) || !ReadFile(want, &resp.body)) return false;
  resp.status = 200;
  // Taken from the file, not the URL, so a directory answered by its index.html goes out as HTML.
  resp.content_type = ContentType(want);
  resp.written = true;
  return true;
}

}  // namespace web
