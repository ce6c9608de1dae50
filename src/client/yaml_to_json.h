// Manifest text to JSON objects, the way Kubernetes tools read it: a JSON stream when the
// first non-blank byte of the first 4096 is "{", else YAML documents split at lines that
// begin with "---". YAML plain scalars resolve as YAML 1.1 does (yes/no/on/off are
// booleans, 0x1F and 0755 are numbers, "1_000" is 1000); keys become strings; empty and
// null documents are skipped. Errors throw std::runtime_error with the reader's text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace client {

// Splits and converts every document; a document that does not read stops the reading
// with its error (the documents before it are returned through *done when given).
std::vector<json::Value> ManifestToJson(std::string_view text);

// One YAML document to JSON (null for an empty document).
json::Value YamlToJson(std::string_view yaml_document);

// Calls `each` for every document in order; stops at the first failure (thrown), so
// documents after a bad one are never read.
template <typename F>
void ForEachManifestDocument(std::string_view text, F&& each);

namespace detail {
// The documents of the text, unparsed, in order (JSON values or YAML texts).
struct RawDocument {
  bool is_json = false;
  std::string text;
};
// Throws on a bad separator ("invalid Yaml document separator: ...").
std::vector<RawDocument> SplitManifest(std::string_view text);
}  // namespace detail

template <typename F>
void ForEachManifestDocument(std::string_view text, F&& each) {
  for (const auto& doc : detail::SplitManifest(text)) {
    json::Value v = doc.is_json ? json::Parse(doc.text) : YamlToJson(doc.text);
    if (v.is_null()) continue;
    each(v);
  }
}

}  // namespace client
