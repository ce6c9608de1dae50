// Manifest text to JSON objects, the way kubectl reads it: a JSON stream when the first
// non-blank byte of the first 4096 is "{", else YAML documents split at lines that begin
// with "---". Documents are read one at a time, so a document that does not read stops
// the reading only there. YAML plain scalars resolve as YAML 1.1 does (yes/no/on/off
// are booleans, 0x1F and 0755 are numbers, "1_000" is 1000, dates stay text), merge
// keys ("<<") merge, integers beyond 64 bits become floats, and keys become strings;
// null and complex keys are refused. Empty and null documents are skipped. A document
// whose aliases expand far beyond its own size is refused as kubectl refuses it ("yaml:
// document contains excessive aliasing"). Errors throw std::runtime_error with kubectl's
// texts ("error converting YAML to JSON: ..."). Time and memory are linear in the size of
// the expanded document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace YAML {
class Node;
}

namespace kube {

// Reads the documents of a manifest in order. Not thread-safe; the text must outlive it.
class ManifestReader {
 public:
  explicit ManifestReader(std::string_view text);
  // The next non-empty document, or nullopt at the end. Throws std::runtime_error for a
  // document (or separator) that does not read; the documents before it were returned.
  std::optional<json::Value> Next();

 private:
  std::optional<json::Value> NextJson();
  std::optional<json::Value> NextYaml();

  std::string_view text_;
  size_t pos_ = 0;
  bool json_ = false;
};

// Every document of the text (stops at the first that does not read, throwing).
std::vector<json::Value> ManifestToJson(std::string_view text);

// One YAML document to JSON (null for an empty document).
json::Value YamlToJson(std::string_view yaml_document);
// A YAML tree already loaded (a part of a kubeconfig) to JSON, by the same rules.
json::Value YamlToJson(const YAML::Node& node);

// Calls `each` for every document in order, reading each one only after the previous
// one was handled; stops at the first failure (thrown), so documents after a bad one
// are never read.
template <typename F>
void ForEachManifestDocument(std::string_view text, F&& each) {
  ManifestReader reader(text);
  while (std::optional<json::Value> doc = reader.Next()) each(*doc);
}

}  // namespace kube
