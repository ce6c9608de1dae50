// Page: the answer shape of paged lists: "items", "total", "number", "size".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "json/writer.h"

namespace models {

template <typename T>
struct Page {
  std::optional<std::vector<T>> Items;  // nullopt is written as null
  int64_t Total = 0;
  int64_t Number = 0;
  int64_t Size = 0;

  void ToJson(json::Writer& w) const {
    w.BeginObject();
    w.Key("items");
    if (!Items) {
      w.Null();
    } else {
      w.BeginArray();
      for (const T& item : *Items) item.ToJson(w);
      w.EndArray();
    }
    w.Field("total", Total);
    w.Field("number", Number);
    w.Field("size", Size);
    w.EndObject();
  }
};

}  // namespace models
