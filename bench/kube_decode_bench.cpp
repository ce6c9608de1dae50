// Decoding a large pod list into typed objects.
//
//   bench_kube_decode [--input=FILE] [benchmark flags]   throughput (bytes/s) of DecodePodList
//   bench_kube_decode --once FILE                        decode once, print sizes and peak RSS
//   bench_kube_decode --generate FILE                    write the generated list to FILE
//
// Without --input the list is generated here: 10,000 realistic pods of about 4 KB each,
// shaped as the API server writes them (managedFields included).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kube/types/decode.h"

namespace {

// Builds one pod's JSON purely from i, so every run produces the same bytes. For i = 123 this
// gives namespace bench-3, app-12, replica set app-12-7d9f8b6c53, pod app-12-7d9f8b6c53-x123,
// node-23 and IP 10.244.0.123. Ten consecutive pods share an app label, but each has its own
// replica set name.
std::string Pod(int i) {
  const std::string n = std::to_string(i);
  const std::string ns = "bench-" + std::to_string(i % 4);
  const std::string app = "app-" + std::to_string(i / 10);
  const std::string rs = app + "-7d9f8b6c5" + std::to_string(i % 10);
  const std::string name = rs + "-x" + n;
  const std::string node = "node-" + std::to_string(i % 100);
  // The last octet stays within 0 to 249 and the third moves on every 250 pods, so addresses stay
  // distinct up to 64,000 pods. Pod 9999 gets 10.244.39.249.
  const std::string ip = "10.244." + std::to_string(i / 250 % 256) + "." + std::to_string(i % 250);
  // True for i = 7, 36, 65 and so on: 345 of 10,000 pods. They carry a waiting state, a False
  // Ready condition and 12 restarts, so the decoder meets both shapes of container state.
  const bool crash = i % 29 == 7;
  std::string state =
      crash
          ? R"({"waiting":{"reason":"CrashLoopBackOff","message":"back-off 5m0s restarting failed container=main pod=)" +
                name + R"("}})"
          : R"({"running":{"startedAt":"2025-01-10T08:00:05Z"}})";
  std::string s;
  // Room for a whole pod of about 4 KB, so that s does not regrow while the three parts are
  // appended.
  s.reserve(4600);
  // In these raw literals a backslash before a quote reaches the output unchanged, as the JSON
  // escape that the managedFields keys need. The part ends with a comma because spec follows in
  // the same object.
  s +=
      R"({"metadata":{"name":")" + name + R"(","generateName":")" + rs + R"(-","namespace":")" +
      ns + R"(","uid":"6f1c2a3b-)" + n + R"(-4e5f-8a9b-0c1d2e3f4a5b","resourceVersion":")" +
      std::to_string(100000 + i) +
      R"(","creationTimestamp":"2025-01-10T08:00:00Z","labels":{"app":")" + app +
      R"(","pod-template-hash":"7d9f8b6c5","tier":"backend"},"annotations":{"kubectl.kubernetes.io/restartedAt":"2025-01-10T07:59:00Z","prometheus.io/scrape":"true"},"ownerReferences":[{"apiVersion":"apps/v1","kind":"ReplicaSet","name":")" +
      rs +
      R"(","uid":"a1b2c3d4-0000-4000-8000-00000000abcd","controller":true,"blockOwnerDeletion":true}],"managedFields":[{"manager":"kube-controller-manager","operation":"Update","apiVersion":"v1","time":"2025-01-10T08:00:00Z","fieldsType":"FieldsV1","fieldsV1":{"f:metadata":{"f:generateName":{},"f:labels":{".":{},"f:app":{},"f:pod-template-hash":{}},"f:ownerReferences":{".":{},"k:{\"uid\":\"a1b2c3d4-0000-4000-8000-00000000abcd\"}":{}}},"f:spec":{"f:containers":{"k:{\"name\":\"main\"}":{".":{},"f:image":{},"f:imagePullPolicy":{},"f:name":{},"f:ports":{},"f:resources":{}}}}}},{"manager":"kubelet","operation":"Update","apiVersion":"v1","time":"2025-01-10T08:00:06Z","fieldsType":"FieldsV1","fieldsV1":{"f:status":{"f:conditions":{},"f:containerStatuses":{},"f:hostIP":{},"f:phase":{},"f:podIP":{},"f:startTime":{}}},"subresource":"status"}]},)";
  s +=
      R"("spec":{"volumes":[{"name":"kube-api-access-)" + n +
      R"(","projected":{"sources":[{"serviceAccountToken":{"expirationSeconds":3607,"path":"token"}},{"configMap":{"name":"kube-root-ca.crt","items":[{"key":"ca.crt","path":"ca.crt"}]}}],"defaultMode":420}}],"containers":[{"name":"main","image":"registry.example.com/team/)" +
      app +
      R"(:1.4.2","command":["/app/server"],"args":["--port=8080","--log-level=info"],"ports":[{"name":"http","containerPort":8080,"protocol":"TCP"}],"env":[{"name":"POD_NAME","valueFrom":{"fieldRef":{"apiVersion":"v1","fieldPath":"metadata.name"}}},{"name":"MODE","value":"production"}],"resources":{"limits":{"cpu":"500m","memory":"256Mi"},"requests":{"cpu":"100m","memory":"128Mi"}},"volumeMounts":[{"name":"kube-api-access","readOnly":true,"mountPath":"/var/run/secrets/kubernetes.io/serviceaccount"}],"livenessProbe":{"httpGet":{"path":"/healthz","port":8080,"scheme":"HTTP"},"timeoutSeconds":1,"periodSeconds":10,"successThreshold":1,"failureThreshold":3},"terminationMessagePath":"/dev/termination-log","terminationMessagePolicy":"File","imagePullPolicy":"IfNotPresent"}],"restartPolicy":"Always","terminationGracePeriodSeconds":30,"dnsPolicy":"ClusterFirst","serviceAccountName":"default","serviceAccount":"default","nodeName":")" +
      node +
      R"(","securityContext":{},"schedulerName":"default-scheduler","tolerations":[{"key":"node.kubernetes.io/not-ready","operator":"Exists","effect":"NoExecute","tolerationSeconds":300},{"key":"node.kubernetes.io/unreachable","operator":"Exists","effect":"NoExecute","tolerationSeconds":300}],"priority":0,"enableServiceLinks":true,"preemptionPolicy":"PreemptLowerPriority"},)";
  // The host address uses the same i % 100 as the node name, so pods on one node agree on it:
  // node-23 is 10.1.0.23. The final two braces close status and then the pod.
  s +=
      R"("status":{"phase":"Running","conditions":[{"type":"PodReadyToStartContainers","status":"True","lastProbeTime":null,"lastTransitionTime":"2025-01-10T08:00:03Z"},{"type":"Initialized","status":"True","lastProbeTime":null,"lastTransitionTime":"2025-01-10T08:00:00Z"},{"type":"Ready","status":")" +
      std::string(crash ? "False" : "True") +
      R"(","lastProbeTime":null,"lastTransitionTime":"2025-01-10T08:00:06Z"},{"type":"ContainersReady","status":"True","lastProbeTime":null,"lastTransitionTime":"2025-01-10T08:00:06Z"},{"type":"PodScheduled","status":"True","lastProbeTime":null,"lastTransitionTime":"2025-01-10T08:00:00Z"}],"hostIP":"10.1.0.)" +
      std::to_string(i % 100) + R"(","hostIPs":[{"ip":"10.1.0.)" + std::to_string(i % 100) +
      R"("}],"podIP":")" + ip + R"(","podIPs":[{"ip":")" + ip +
      R"("}],"startTime":"2025-01-10T08:00:00Z","containerStatuses":[{"name":"main","state":)" +
      state + R"(,"lastState":{},"ready":)" + std::string(crash ? "false" : "true") +
      R"(,"restartCount":)" + std::to_string(crash ? 12 : 0) +
      R"(,"image":"registry.example.com/team/)" + app +
      R"(:1.4.2","imageID":"registry.example.com/team/)" + app +
      R"(@sha256:3f1e2d3c4b5a69788796a5b4c3d2e1f00112233445566778899aabbccddeeff","containerID":"containerd://9a8b7c6d5e4f3a2b1c0d9e8f7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b","started":true}],"qosClass":"Burstable"}})";
  return s;
}

// The comma goes before each pod but the first, so the array stays valid JSON for any count, and
// zero pods give an empty items array.
std::string GeneratePodList(int pods) {
  std::string s =
      R"({"kind":"PodList","apiVersion":"v1","metadata":{"resourceVersion":"123456"},"items":[)";
  for (int i = 0; i < pods; ++i) {
    if (i) s += ",";
    s += Pod(i);
  }
  s += "]}";
  return s;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  in.seekg(0, std::ios::end);
  std::string s;
  // Reserving before resizing leaves kDecodePadding bytes of capacity behind the text, so the
  // callers' own reserve need not move a large file again. The padding is not part of size().
  s.reserve(static_cast<size_t>(in.tellg()) + kube::kDecodePadding);
  s.resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  in.read(s.data(), static_cast<std::streamsize>(s.size()));
  return s;
}

// User plus system time of the whole process, all threads together. Only the difference between
// two calls is meaningful; unlike wall time it leaves out waiting.
double CpuSeconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A high-water mark, in kilobytes on Linux: it never falls when memory is freed. Readings
// therefore have to be taken in the order of the steps they describe, in a process that has done
// nothing bigger before.
long MaxRssKb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// The benchmark is registered before main runs and receives only its State, so the input reaches
// it through this global. main must fill it before running the benchmarks.
std::string g_input;

void BM_DecodePodList(benchmark::State& state) {
  std::string json = g_input;
  // Copying a string need not copy its spare capacity, so the padding is reserved again here,
  // outside the timed loop.
  json.reserve(json.size() + kube::kDecodePadding);
  size_t pods = 0;
  // Declared outside the loop so that its contents can be released while the clock is paused. Each
  // timed assignment then replaces an empty list.
  kube::PodList list;
  for (auto _ : state) {
    list = kube::DecodePodList(json);
    pods = list.items.size();
    benchmark::DoNotOptimize(list);
    // Freeing the previous list is not decoding.
    state.PauseTiming();
    list = kube::PodList();
    state.ResumeTiming();
  }
  // Counts only the JSON text, not the padding, so the reported rate is input bytes per second of
  // timed decoding.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(json.size()));
  state.counters["pods"] = static_cast<double>(pods);
  state.counters["json_MB"] = static_cast<double>(json.size()) / 1e6;
}
BENCHMARK(BM_DecodePodList)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Decodes FILE once in a fresh process; prints one JSON line.
int Once(const std::string& path) {
  const long base_kb = MaxRssKb();
  // A path of "-" selects the generated list instead of a file.
  std::string json = path == "-" ? GeneratePodList(10000) : ReadFile(path);
  // Done before loaded_kb is read, so that memory used by a reallocation here counts as loading
  // and not as decoding.
  json.reserve(json.size() + kube::kDecodePadding);
  const long loaded_kb = MaxRssKb();
  const double c0 = CpuSeconds();
  auto t0 = std::chrono::steady_clock::now();
  kube::PodList list = kube::DecodePodList(json);
  auto t1 = std::chrono::steady_clock::now();
  const double cpu = CpuSeconds() - c0;
  // Read while both the text and the decoded list are alive. Being a high-water mark, it also
  // covers the loading before it.
  const long peak_kb = MaxRssKb();
  const double secs = std::chrono::duration<double>(t1 - t0).count();
  // Megabytes here are 10^6 bytes, while the RSS figures are units of 1024. A peak of 120,000 kB
  // over 40,000,000 bytes of JSON prints a peak_over_json of 3.07.
  std::printf(
      "{\"json_bytes\":%zu,\"pods\":%zu,\"decode_seconds\":%.4f,\"mb_per_s\":%.1f,"
      "\"decode_cpu_seconds\":%.4f,\"mb_per_cpu_s\":%.1f,"
      "\"rss_before_kb\":%ld,\"rss_after_read_kb\":%ld,\"peak_rss_kb\":%ld,"
      "\"peak_over_json\":%.2f}\n",
      json.size(), list.items.size(), secs, static_cast<double>(json.size()) / 1e6 / secs, cpu,
      static_cast<double>(json.size()) / 1e6 / cpu, base_kb, loaded_kb, peak_kb,
      static_cast<double>(peak_kb) * 1024.0 / static_cast<double>(json.size()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Both modes need exactly one argument after the flag and return before the benchmark library is
  // initialized, so --once measures a single decode without its repeated iterations.
  if (argc == 3 && std::strcmp(argv[1], "--once") == 0) return Once(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "--generate") == 0) {
    std::ofstream(argv[2], std::ios::binary) << GeneratePodList(10000);
    return 0;
  }
  std::string input;
  // Takes --input out of argv by moving the other arguments down. With "--input=a.json
  // --benchmark_filter=x" the filter lands in argv[1] and argc becomes 2. out never passes i, so
  // no unread argument is overwritten; the last --input wins.
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--input=", 8) == 0) {
      input = argv[i] + 8;
    } else {
      argv[out++] = argv[i];
    }
  }
  argc = out;
  g_input = input.empty() ? GeneratePodList(10000) : ReadFile(input);
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistake and ends the run
  // with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
