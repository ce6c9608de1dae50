// Helpers shared by the node operation tests: the parsed envelope and a secret key file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "json/value.h"
#include "json/writer.h"
#include "support/http_client.h"

namespace binnacle_test {

struct Envelope {
  int64_t code = 0;
  json::Value data;
  std::string message;
};

inline Envelope Parse(const testing_support::HttpResponse& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  json::Value v = json::Parse(r.body);
  Envelope e;
  e.code = v.Find("code")->as_int();
  e.data = *v.Find("data");
  e.message = v.GetString("message");
  return e;
}

// Writes a 0600 key file of 64 hex digits (from `hex`) into `dir`.
inline std::string WriteKeyFile(const std::string& dir, const std::string& name,
                                const std::string& hex) {
  std::string path = dir + "/" + name;
  std::ofstream(path) << hex << "\n";
  chmod(path.c_str(), 0600);
  return path;
}

inline constexpr const char* kKeyA =
    "5f1c0a9e3b7d2c4e6a8f0b1d3c5e7a9b2d4f6a8c0e1b3d5f7a9c1e3b5d7f9a0c";
inline constexpr const char* kKeyB =
    "a0f9e8d7c6b5a4938271605f4e3d2c1b0a99887766554433221100ffeeddccbb";

// Waits for `cond` under a deadline; false when it never held.
inline bool WaitFor(const std::function<bool()>& cond,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return cond();
}

}  // namespace binnacle_test
