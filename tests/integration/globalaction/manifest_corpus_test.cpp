// Manifests are read as kubectl reads them: every case of the YAML 1.1 corpus
// goes through our reader and through kubectl (a custom resource, so kubectl keeps each
// value as converted), and the two must give the same object or the same refusal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/value.h"
#include "kube/yaml_to_json.h"
#include "support/kubesim_process.h"
#include "support/server_fixture.h"

namespace {

struct Case {
  std::string name;  // also the file name
  std::string body;  // the lines of the spec
};

std::vector<Case> ReadCorpus(const std::string& path) {
  std::ifstream in(path);
  std::vector<Case> cases;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("=== ", 0) == 0) {
      cases.push_back({line.substr(4), ""});
    } else if (!cases.empty()) {
      cases.back().body += line + "\n";
    }
  }
  return cases;
}

std::string Manifest(const Case& c) {
  std::string text =
      "apiVersion: stable.example.com/v1\nkind: CronTab\nmetadata:\n  name: corpus\n"
      "  namespace: demo\nspec:\n";
  std::istringstream lines(c.body);
  for (std::string line; std::getline(lines, line);) {
    text += line.empty() ? "\n" : "  " + line + "\n";
  }
  return text;
}

// A number as the API machinery holds it after reading JSON: an integer when it is one
// that fits int64 (Go writes integral floats below 1e21 without a point), else a float.
// kubectl's output reads back the same way; a uint never stays one.
json::Value AsApiMachinery(const json::Value& v, bool from_kubectl) {
  switch (v.type()) {
    case json::Value::Type::kUint:
      return from_kubectl ? json::Value(v.as_double()) : v;
    case json::Value::Type::kDouble: {
      double d = v.as_double();
      if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return json::Value(static_cast<int64_t>(d));
      }
      return v;
    }
    case json::Value::Type::kArray: {
      json::Value out = json::Value::MakeArray();
      for (const auto& e : v.as_array()) out.Push(AsApiMachinery(e, from_kubectl));
      return out;
    }
    case json::Value::Type::kObject: {
      json::Value out = json::Value::MakeObject();
      for (const auto& [k, e] : v.as_object()) out.Set(k, AsApiMachinery(e, from_kubectl));
      out.SortKeys();
      return out;
    }
    default:
      return v;
  }
}

// JSON-like text that also shows each number's type ("i:" int, "u:" uint, "f:" float).
std::string Typed(const json::Value& v) {
  switch (v.type()) {
    case json::Value::Type::kInt:
      return "i:" + std::to_string(v.as_int());
    case json::Value::Type::kUint:
      return "u:" + v.Dump();
    case json::Value::Type::kDouble: {
      char buf[40];
      std::snprintf(buf, sizeof buf, "f:%.17g", v.as_double());
      return buf;
    }
    case json::Value::Type::kArray: {
      std::string out = "[";
      for (const auto& e : v.as_array()) out += (out.size() > 1 ? "," : "") + Typed(e);
      return out + "]";
    }
    case json::Value::Type::kObject: {
      std::string out = "{";
      for (const auto& [k, e] : v.as_object()) {
        out += (out.size() > 1 ? "," : "") + json::Value(k).Dump() + ":" + Typed(e);
      }
      return out + "}";
    }
    default:
      return v.Dump();
  }
}

TEST(ManifestCorpusTest, OurReaderAndKubectlAgreeOnEveryCase) {
  std::vector<Case> cases = ReadCorpus(std::string(BINNACLE_TEST_DATA) + "/yaml11_corpus.txt");
  ASSERT_EQ(cases.size(), 44u);
  testing_support::KubesimProcess kubesim;  // serves the CronTab definition kubectl looks up
  std::string dir = testing_support::MakeTempDir("corpus");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir + "/" + c.name + ".yaml";
    std::ofstream(file) << Manifest(c);
    int rc = 0;
    std::string out =
        kubesim.Kubectl("create --dry-run=client -o json --validate=false -f " + file, &rc);

    std::string ours_error;
    json::Value ours;
    try {
      std::vector<json::Value> docs = kube::ManifestToJson(Manifest(c));
      ASSERT_EQ(docs.size(), 1u);
      ours = docs[0];
    } catch (const std::exception& e) {
      ours_error = e.what();
    }

    if (rc != 0) {
      std::string marker = "error parsing " + file + ": ";
      size_t at = out.find(marker);
      ASSERT_NE(at, std::string::npos) << out;
      std::string kubectl_error = out.substr(at + marker.size());
      kubectl_error.erase(kubectl_error.find_last_not_of('\n') + 1);
      EXPECT_EQ(ours_error, kubectl_error);
      continue;
    }
    ASSERT_EQ(ours_error, "") << "kubectl accepts it:\n" << out;
    json::Value theirs = json::Parse(out);
    EXPECT_EQ(Typed(AsApiMachinery(ours, false)), Typed(AsApiMachinery(theirs, true)));
  }
}

}  // namespace
