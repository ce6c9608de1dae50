// BaseModel: the common head (id, created_at, updated_at) of User, Node, BmcInfo and
// SystemLog, and the JSON form of stored times.
#pragma once

#include <cstdint>

#include "db/time.h"
#include "json/value.h"
#include "json/writer.h"

namespace db {
class Pool;
}

namespace models {

using Time = db::Time;

struct BaseModel {
  int64_t Id = 0;
  Time CreatedAt;
  Time UpdatedAt;

  // Writes "id", "created_at", "updated_at".
  void WriteBaseJson(json::Writer& w) const;
  // Reads the same keys (missing keys leave the defaults).
  void ReadBaseJson(const json::Value& v);
};

// Field helpers for FromJson: a missing or mistyped member gives ""/0.
std::string JsonText(const json::Value& v, std::string_view key);
int64_t JsonInt(const json::Value& v, std::string_view key);
double JsonDouble(const json::Value& v, std::string_view key);
Time JsonTime(const json::Value& v, std::string_view key);

}  // namespace models
