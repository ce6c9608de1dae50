// The API transport alone: fetches one list from the API server a number of times over the
// console's own client (kubeconfig credentials, TLS, keep-alive) and prints the fastest
// fetch as one JSON line.
//
//   bench_transport KUBECONFIG RESOURCE [REPEATS]     RESOURCE e.g. "pods" (core, all namespaces)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kube/client.h"
#include "kube/config.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s KUBECONFIG RESOURCE [REPEATS]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  kube::Client client(kube::LoadKubeconfig(argv[1]));
  double best = 1e9;
  size_t bytes = 0;
  for (int i = 0; i < repeats; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    std::string body = client.CoreV1().Get().Resource(argv[2]).Do();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    bytes = body.size();
  }
  std::printf("{\"bytes\":%zu,\"best_seconds\":%.4f,\"mb_per_s\":%.1f}\n", bytes, best,
              static_cast<double>(bytes) / 1e6 / best);
  return 0;
}
