/*
 * Answers proxied requests to one service with computed CPU and memory series for the pods and
 * nodes in the store. Proxy checks the service and answers /healthz itself; other paths go to
 * Metrics, which builds each object's series through PodItem or NodeItem and then Item. The values
 * come from the object's name, its resource figures and the sample index, with nothing measured.
 * Counters and the list of recent paths are shared between requests under mu_, and the debug
 * routes report or clear them.
 */
#include "sidecar.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <utility>
#include <vector>

#include "json.h"

namespace ksim {
namespace {

constexpr const char* kService = "quillmark-metrics-scraper";
constexpr const char* kCpu = "cpu/usage_rate";
constexpr const char* kMemory = "memory/usage";
constexpr int kSamples = 15;
constexpr int64_t kStep = 60;
constexpr size_t kRecent = 1000;

// The value of a quantity ("250m", "1.5", "64Mi", "1e3", "2G"); 0 when unreadable.
long double QuantityValue(const std::string& s) {
  static const std::pair<const char*, long double> kSuffixes[] = {
      {"Ki", 1024.0L}, {"Mi", 1048576.0L}, {"Gi", 1073741824.0L}, {"Ti", 1099511627776.0L},
      {"Pi", 0x1p50L}, {"Ei", 0x1p60L},    {"n", 1e-9L},          {"u", 1e-6L},
      {"m", 1e-3L},    {"k", 1e3L},        {"M", 1e6L},           {"G", 1e9L},
      {"T", 1e12L},    {"P", 1e15L},       {"E", 1e18L},          {"", 1.0L},
  };
  if (s.empty() || s.find_first_of("xXpP") != std::string::npos) return 0;
  char* end = nullptr;
  long double v = std::strtold(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(v) || v < 0) return 0;
  std::string suffix(end);
  // strtold stops at the first character that is not part of the number, and what is left must
  // equal a suffix exactly: "250m" gives 0.25 and "64Mi" gives 67108864. "1e3" is consumed whole
  // and meets the empty suffix, while "2E" leaves "E" and takes its factor.
  for (const auto& [name, factor] : kSuffixes) {
    if (suffix == name) return v * factor;
  }
  return 0;
}

// A quantity as a string or, where a manifest wrote a bare number, as that number's text.
std::string QuantityText(const Json& obj, const std::string& dotted) {
  const Json* v = obj.At(dotted);
  return v && (v->IsString() || v->IsNumber()) ? v->str() : std::string();
}

uint64_t Fnv(const std::string& s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ULL;
  return h;
}

std::string Rfc3339(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// A series around `base`: between low% and low+spread% of it, moving with the sample index
// and the object's name, so that objects differ and repeated requests agree.
std::string Item(const std::string& name, const std::string& metric, long double base, int low,
                 int spread, int64_t end) {
  const uint64_t h = Fnv(name);
  std::string points = "[", data = "[";
  for (int k = 0; k < kSamples; ++k) {
    // Samples run from oldest to newest and the last falls on end: with 15 samples 60 seconds
    // apart, the first is at end - 840.
    const int64_t ts = end - (kSamples - 1 - k) * kStep;
    // The remainder lies in 0 to spread - 1, so spread must be above zero, and low 60 with spread
    // 41 gives 60 to 100 percent. If h is a multiple of 41, the samples start 60, 67, 74, and the
    // seventh wraps round to 61.
    const uint64_t pct = static_cast<uint64_t>(low) +
                         (h + 7ULL * static_cast<uint64_t>(k)) % static_cast<uint64_t>(spread);
    const uint64_t value = static_cast<uint64_t>(std::llround(base * pct / 100.0L));
    if (k) {
      points += ",";
      data += ",";
    }
    points += "{\"timestamp\":\"" + Rfc3339(ts) + "\",\"value\":" + std::to_string(value) + "}";
    data += "{\"x\":" + std::to_string(ts) + ",\"y\":" + std::to_string(value) + "}";
  }
  std::string out = "{\"metricName\":";
  AppendQuoted(out, metric);
  out += ",\"metricPoints\":" + points + "],\"dataPoints\":" + data + "],\"uids\":[";
  AppendQuoted(out, name);
  return out + "]}";
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::string Join(const std::vector<std::string>& seg, size_t from) {
  std::string out;
  for (size_t i = from; i < seg.size(); ++i) out += (i > from ? "/" : "") + seg[i];
  return out;
}

Response Text(int status, std::string body) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

}  // namespace

void Sidecar::Register(Router& router) {
  router.Add("*", "/api/v1/namespaces/*/services/*/proxy/**",
             [this](const Request& req) { return Proxy(req); });
  router.Add("*", "/debug/sidecar", [this](const Request& req) { return Debug(req); });
  router.Add("GET", "/debug/sidecar/in-flight", [this](const Request&) {
    std::lock_guard lock(mu_);
    Response r;
    r.body = "{\"now\":" + std::to_string(in_flight_) +
             ",\"max\":" + std::to_string(max_in_flight_) + "}";
    return r;
  });
}

void Sidecar::Count(const std::string& path, int64_t* counter) {
  std::lock_guard lock(mu_);
  // counter points at one of the members guarded by mu_, so it is raised under the same lock that
  // covers recent_. The oldest path is dropped once more than 1000 are held.
  ++*counter;
  recent_.push_back(path);
  if (recent_.size() > kRecent) recent_.pop_front();
}

Response Sidecar::Debug(const Request& req) {
  std::lock_guard lock(mu_);
  if (req.method == "DELETE") {
    // in_flight_ is left alone, because requests still running will each lower it when they finish
    // and a reset would take it below zero. The reply that follows shows the cleared counts.
    healthz_ = pod_list_ = node_ = max_in_flight_ = 0;
    recent_.clear();
  } else if (req.method != "GET") {
    return Text(405, "Method Not Allowed\n");
  }
  std::string out = "{\"healthz\":" + std::to_string(healthz_) +
                    ",\"podList\":" + std::to_string(pod_list_) +
                    ",\"node\":" + std::to_string(node_) + ",\"requests\":[";
  for (size_t i = 0; i < recent_.size(); ++i) {
    if (i) out += ",";
    AppendQuoted(out, recent_[i]);
  }
  Response r;
  r.body = out + "]}";
  return r;
}

Response Sidecar::Proxy(const Request& req) {
  const std::vector<std::string> seg = SplitPath(req.path);
  // In /api/v1/namespaces/NS/services/SVC/proxy/... the namespace is segment 3, the service is 5
  // and the proxied path starts at 7. The route pattern guarantees the first seven. A port after a
  // colon, as in "web:8080", is cut before the lookup.
  const std::string& ns = seg[3];
  std::string service = seg[5];
  if (size_t colon = service.find(':'); colon != std::string::npos) service.erase(colon);
  if (!store_.Fetch("", "services", ns, service)) {
    return StatusResponse(NotFoundError({"", "services"}, service));
  }
  if (service != kService) {
    return StatusResponse(
        ServiceUnavailable("no endpoints available for service \"" + service + "\""));
  }
  if (req.method != "GET") return Text(405, "Method Not Allowed\n");
  const std::vector<std::string> rest(seg.begin() + 7, seg.end());
  const std::string path = "/" + Join(rest, 0);
  if (path == "/healthz") {
    Count(path, &healthz_);
    return Text(200, "ok");
  }
  return Metrics(rest, path);
}

Response Sidecar::Metrics(const std::vector<std::string>& seg, const std::string& path) {
  // A time_base above zero fixes the end of the series; otherwise the clock is rounded down to a
  // full minute, 125 becoming 120, so requests within one minute agree.
  const int64_t end = opts_.time_base > 0
                          ? opts_.time_base
                          : static_cast<int64_t>(std::time(nullptr)) / kStep * kStep;
  auto at = [&](size_t i) -> const std::string& {
    static const std::string kNone;
    return i < seg.size() ? seg[i] : kNone;
  };
  if (at(0) != "api" || at(1) != "v1" || at(2) != "quillmark") return PlainNotFound();
  {
    // The lock is confined to this block. Held across the sleep below, it would make requests run
    // one at a time, and max_in_flight_ would never pass 1.
    std::lock_guard lock(mu_);
    max_in_flight_ = std::max(max_in_flight_, ++in_flight_);
  }
  // Lowers the count on every way out, including the not-found return below and an exception.
  struct Done {
    Sidecar* s;
    ~Done() {
      std::lock_guard lock(s->mu_);
      --s->in_flight_;
    }
  } done{this};
  if (opts_.latency_ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(opts_.latency_ms));
  }
  std::string items;
  auto add = [&items](const std::string& item) {
    if (item.empty()) return;
    items += (items.empty() ? "" : ",") + item;
  };
  // namespaces/<ns>/pod-list/<names>/metrics/<metric...>
  if (at(3) == "namespaces" && at(5) == "pod-list" && at(7) == "metrics" && seg.size() > 8) {
    Count(path, &pod_list_);
    const std::string metric = Join(seg, 8);
    for (const std::string& name : Split(at(6), ',')) add(PodItem(at(4), name, metric, end));
  } else if (at(3) == "nodes" && at(5) == "metrics" && seg.size() > 6) {
    // nodes/<name>/metrics/<metric...>
    Count(path, &node_);
    add(NodeItem(at(4), Join(seg, 6), end));
  } else {
    return PlainNotFound();
  }
  Response r;
  r.body = "{\"items\":[" + items + "]}";
  return r;
}

std::string Sidecar::PodItem(const std::string& ns, const std::string& name,
                             const std::string& metric, int64_t end) const {
  std::optional<std::string> text = store_.Fetch("", "pods", ns, name);
  if (!text) return "";
  Json pod = ParseJson(*text);
  if (pod.GetString("status.phase") != "Running") return "";
  long double cpu = 0, memory = 0;
  if (const Json* containers = pod.At("spec.containers"); containers && containers->IsArray()) {
    for (const Json& c : containers->items()) {
      const long double c_cpu = QuantityValue(QuantityText(c, "resources.requests.cpu")) * 1000;
      const long double c_mem = QuantityValue(QuantityText(c, "resources.requests.memory"));
      // A container without a usable request counts as 10 millicores and 32 MiB. Two containers,
      // one asking for 250m and one for nothing, make 260, and the CPU series stays between 156
      // and 260.
      cpu += c_cpu > 0 ? c_cpu : 10;                  // millicores
      memory += c_mem > 0 ? c_mem : 32 * 1048576.0L;  // bytes
    }
  }
  if (metric == kCpu) return Item(name, metric, cpu, 60, 41, end);
  if (metric == kMemory) return Item(name, metric, memory, 70, 31, end);
  // With base 0 and spread 1, an unknown metric yields a series of zeros instead of an error.
  return Item(name, metric, 0, 0, 1, end);
}

std::string Sidecar::NodeItem(const std::string& name, const std::string& metric,
                              int64_t end) const {
  std::optional<std::string> text = store_.Fetch("", "nodes", "", name);
  if (!text) return "";
  Json node = ParseJson(*text);
  auto amount = [&](const char* resource, long double fallback) {
    // Allocatable is preferred, then capacity, then the caller's fallback of one core or 1 GiB.
    // Four cores become 4000 millicores, and the CPU series stays between 800 and 2000.
    for (const char* where : {"status.allocatable.", "status.capacity."}) {
      long double v = QuantityValue(QuantityText(node, std::string(where) + resource));
      if (v > 0) return v;
    }
    return fallback;
  };
  if (metric == kCpu) return Item(name, metric, amount("cpu", 1) * 1000, 20, 31, end);
  if (metric == kMemory) return Item(name, metric, amount("memory", 1073741824.0L), 30, 41, end);
  return Item(name, metric, 0, 0, 1, end);
}

}  // namespace ksim
