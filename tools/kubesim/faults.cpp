/*
 * Turns text rules into canned answers and delays for matching requests. Match rereads the rule
 * file if it changed, then walks the flag rules before the file rules; delays add up, and the
 * first matching rule that carries an answer ends the walk. One mutex guards both rule lists, the
 * file path and its stamp, so ReloadLocked must run with that mutex already held.
 */
#include "faults.h"

#include <fnmatch.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ksim {

namespace {

// Used when a rule gives no message. A code not listed here falls back to the reason, so "GET /x
// 409 Conflict" answers with the message "Conflict".
std::string DefaultMessage(int code, const std::string& reason) {
  switch (code) {
    case 401:
      return "Unauthorized";
    case 403:
      return "forbidden: injected by kubesim";
    case 404:
      return "the server could not find the requested resource";
    case 429:
      return "Too many requests, please try again later.";
    case 500:
      return "Internal error occurred: injected by kubesim";
    case 503:
      return "the server is currently unable to handle the request";
    case 504:
      return "Timeout: request did not complete within the allotted timeout";
    default:
      return reason;
  }
}

bool GlobMatch(const std::string& glob, const std::string& path) {
  // "**" crosses segments; a single '*' stays inside one, as in shell paths.
  if (glob.find("**") != std::string::npos) {
    std::string g;
    for (char c : glob) {
      if (c == '*' && !g.empty() && g.back() == '*') continue;
      g.push_back(c);
    }
    return fnmatch(g.c_str(), path.c_str(), 0) == 0;
  }
  return fnmatch(glob.c_str(), path.c_str(), FNM_PATHNAME) == 0;
}

}  // namespace

FaultRule ParseFaultRule(const std::string& line) {
  std::istringstream in(line);
  FaultRule r;
  std::string third;
  if (!(in >> r.method >> r.glob >> third)) {
    throw std::invalid_argument(
        "fault rule needs METHOD PATH-GLOB CODE REASON [MESSAGE], METHOD PATH-GLOB raw=CODE "
        "[BODY] or METHOD PATH-GLOB delay=MS: " +
        line);
  }
  // Match compares methods exactly, so "get" in a rule has to become "GET" here; "*" is
  // unaffected.
  for (auto& c : r.method) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (third.rfind("delay=", 0) == 0) {
    r.delay_ms = std::stoi(third.substr(6));
    return r;
  }
  if (third.rfind("raw=", 0) == 0) {
    try {
      r.code = std::stoi(third.substr(4));
    } catch (...) {
      throw std::invalid_argument("fault rule code is not a number: " + line);
    }
    r.raw = true;
    std::string rest;
    // The reason and message are read differently: the message is the rest of the line, so its
    // inner spaces survive and only the leading ones are cut.
    std::getline(in, rest);
    size_t s = rest.find_first_not_of(' ');
    r.message = s == std::string::npos ? "" : rest.substr(s);
    return r;
  }
  try {
    r.code = std::stoi(third);
  } catch (...) {
    throw std::invalid_argument("fault rule code is not a number: " + line);
  }
  if (!(in >> r.reason)) throw std::invalid_argument("fault rule needs a REASON: " + line);
  std::string rest;
  std::getline(in, rest);
  size_t s = rest.find_first_not_of(' ');
  r.message = s == std::string::npos ? DefaultMessage(r.code, r.reason) : rest.substr(s);
  return r;
}

void Faults::Add(FaultRule r) {
  std::lock_guard lock(mu_);
  flag_rules_.push_back(std::move(r));
}

void Faults::SetFile(std::string path) {
  std::lock_guard lock(mu_);
  file_ = std::move(path);
  // No stamp computed from a file is expected to be -1, so the new path is read at once.
  file_stamp_ = -1;
  ReloadLocked();
}

void Faults::ReloadLocked() {
  if (file_.empty()) return;
  struct stat st {};
  // A missing file keeps stamp 0. That differs from the stamp of the file loaded before, so
  // deleting the file empties its rules.
  long long stamp = 0;
  if (stat(file_.c_str(), &st) == 0) {
    stamp =
        static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec + st.st_size;
  }
  if (stamp == file_stamp_) return;
  file_stamp_ = stamp;
  file_rules_.clear();
  std::ifstream f(file_);
  std::string line;
  while (std::getline(f, line)) {
    size_t s = line.find_first_not_of(" \t");
    if (s == std::string::npos || line[s] == '#') continue;
    try {
      file_rules_.push_back(ParseFaultRule(line));
    } catch (const std::exception&) {
      // A half-written file is read again at the next change.
    }
  }
}

Faults::Outcome Faults::Match(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  ReloadLocked();
  Outcome out;
  for (const auto* rules : {&flag_rules_, &file_rules_}) {
    for (const auto& r : *rules) {
      if (r.method != "*" && r.method != method) continue;
      if (!GlobMatch(r.glob, path)) continue;
      if (r.delay_ms > 0) {
        // Delay rules do not end the walk: delays of 100 and 200 followed by an answer give 300 ms
        // and that answer. A delay listed after the answering rule is not counted.
        out.delay_ms += r.delay_ms;
        continue;
      }
      if (r.raw) {
        Response resp;
        resp.status = r.code;
        resp.content_type = "text/plain; charset=utf-8";
        resp.body = r.message;
        out.response = std::move(resp);
        return out;
      }
      Response resp = StatusResponse(Failure(r.code, r.reason, r.message));
      if (r.code == 429) resp.headers.emplace_back("Retry-After", "1");
      out.response = std::move(resp);
      return out;
    }
  }
  return out;
}

}  // namespace ksim
