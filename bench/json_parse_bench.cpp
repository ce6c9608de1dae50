// Parsing one JSON object of many members, as an unauthenticated login body may be.
//
//   bench_json_parse [benchmark flags]
//
// ParseObject/N: N distinct keys ("k0000000": 0, ...). ParseObjectDuplicates/N: N members
// over N/2 keys, each key twice, so half of the members replace an earlier value. Time per
// member stays flat as N grows from 10^4 to 10^6 when duplicate handling is linear.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "json/value.h"

namespace {

std::string ObjectText(int64_t members, int64_t distinct) {
  std::string s = "{";
  s.reserve(static_cast<size_t>(members) * 16);
  char key[32];
  for (int64_t i = 0; i < members; ++i) {
    if (i) s += ',';
    std::snprintf(key, sizeof key, "\"k%07lld\":", static_cast<long long>(i % distinct));
    s += key;
    s += std::to_string(i);
  }
  s += '}';
  return s;
}

void Run(benchmark::State& state, int64_t distinct) {
  const std::string text = ObjectText(state.range(0), distinct);
  for (auto _ : state) {
    json::Value v = json::Parse(text);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  state.SetComplexityN(state.range(0));
}

void ParseObject(benchmark::State& state) { Run(state, state.range(0)); }
void ParseObjectDuplicates(benchmark::State& state) { Run(state, state.range(0) / 2); }

BENCHMARK(ParseObject)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
BENCHMARK(ParseObjectDuplicates)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
