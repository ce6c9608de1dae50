/*
 * Turns YAML or JSON manifests into a flat list of objects and loads a directory of them into the
 * store. ParseManifests picks the parser by the first non-blank character, and both branches pass
 * their documents through Expand, which unwraps lists. LoadFixtureDir parses all files before it
 * loads anything, because the load order depends on the kind of object as well as on the file.
 */
#include "fixtures.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <stdexcept>

#include "pki.h"

namespace ksim {

namespace {

Json FromYaml(const YAML::Node& n) {
  switch (n.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return Json();
    case YAML::NodeType::Sequence: {
      Json a = Json::Array();
      for (const auto& c : n) a.Push(FromYaml(c));
      return a;
    }
    case YAML::NodeType::Map: {
      Json o = Json::Object();
      for (const auto& kv : n) o[kv.first.as<std::string>()] = FromYaml(kv.second);
      return o;
    }
    case YAML::NodeType::Scalar: {
      const std::string& s = n.Scalar();
      // The parser marks quoted scalars with the tag "!", so a quoted "true" or "8080" must leave
      // here as a string before the spelling tests below.
      if (n.Tag() == "!" || n.Tag() == "tag:yaml.org,2002:str") return Json::Str(s);
      static const std::regex kInt("[-+]?(0|[1-9][0-9]*)");
      static const std::regex kFloat(
          "[-+]?([0-9]+\\.[0-9]*|\\.[0-9]+)([eE][-+]?[0-9]+)?|[-+]?[0-9]+[eE][-+]?[0-9]+");
      if (s == "true" || s == "True" || s == "TRUE") return Json::Bool(true);
      if (s == "false" || s == "False" || s == "FALSE") return Json::Bool(false);
      if (s == "null" || s == "Null" || s == "~" || s.empty()) return Json();
      if (std::regex_match(s, kInt)) return Json::Number(s[0] == '+' ? s.substr(1) : s);
      if (std::regex_match(s, kFloat)) {
        std::string t = s[0] == '+' ? s.substr(1) : s;
        // JSON wants a digit on both sides of the point: ".5" becomes "0.5", "-.5" becomes "-0.5"
        // and "1." becomes "1.0".
        if (t[0] == '.') t = "0" + t;
        if (t.size() > 1 && t[0] == '-' && t[1] == '.') t.insert(1, "0");
        if (t.back() == '.') t.push_back('0');
        return Json::Number(t);
      }
      return Json::Str(s);
    }
  }
  return Json();
}

// Lists may nest, hence the recursion. Null documents are dropped, and a List without an items
// array adds nothing.
void Expand(Json obj, std::vector<Json>& out) {
  if (obj.IsNull()) return;
  if (obj.IsObject() && obj.GetString("kind") == "List") {
    if (Json* items = obj.Find("items"); items && items->IsArray()) {
      for (auto& i : items->items()) Expand(std::move(i), out);
    }
    return;
  }
  out.push_back(std::move(obj));
}

}  // namespace

std::vector<Json> ParseManifests(const std::string& text) {
  std::vector<Json> out;
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return out;
  if (text[first] == '{') {
    size_t pos = first;
    while (pos < text.size()) {
      size_t used = 0;
      // The used count is relative to the substring, so it is added to pos; this reads several
      // JSON objects written one after another.
      Expand(ParseJson(std::string_view(text).substr(pos), &used), out);
      pos += used;
      pos = text.find_first_not_of(" \t\r\n", pos);
      if (pos == std::string::npos) break;
    }
    return out;
  }
  for (const auto& doc : YAML::LoadAll(text)) Expand(FromYaml(doc), out);
  return out;
}

size_t LoadFixtureDir(Store& store, const std::string& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto ext = e.path().extension().string();
    if (e.is_regular_file() && (ext == ".yaml" || ext == ".yml" || ext == ".json"))
      files.push_back(e.path());
  }
  // Directory iteration has no fixed order; sorting makes every run load alike.
  std::sort(files.begin(), files.end());
  // Namespaces and CRDs first, so that objects in them can be loaded in any file order.
  std::vector<Json> all;
  for (const auto& f : files) {
    try {
      for (auto& o : ParseManifests(ReadFile(f.string()))) all.push_back(std::move(o));
    } catch (const std::exception& e) {
      throw std::runtime_error(f.string() + ": " + e.what());
    }
  }
  // The stable form keeps file order within both groups.
  std::stable_partition(all.begin(), all.end(), [](const Json& o) {
    std::string k = o.GetString("kind");
    return k == "Namespace" || k == "CustomResourceDefinition";
  });
  size_t n = 0;
  for (auto& o : all) {
    // Built before the load, since the object is moved away and the error text still needs its
    // name.
    std::string what = o.GetString("kind") + " " + o.GetString("metadata.namespace") + "/" +
                       o.GetString("metadata.name");
    try {
      store.Load(std::move(o));
    } catch (const ApiError& e) {
      throw std::runtime_error(dir + ": " + what + ": " + e.message);
    }
    ++n;
  }
  return n;
}

}  // namespace ksim
