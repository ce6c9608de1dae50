// Loading manifests (YAML or JSON, multi-document, kind: List) into a Store, and
// synthesising large clusters for benchmarks. Errors name the file and document.
#pragma once

#include <string>
#include <vector>

#include "json.h"
#include "store.h"

namespace ksim {

// Splits a manifest text into objects, the way kubectl reads a file.
std::vector<Json> ParseManifests(const std::string& text);
// Loads every *.yaml, *.yml and *.json file of `dir` in name order; returns the count.
size_t LoadFixtureDir(Store& store, const std::string& dir);

struct SynthOptions {
  int nodes = 0;
  int pods = 0;
  int events = 0;
};
void Synthesize(Store& store, const SynthOptions& opts);

}  // namespace ksim
