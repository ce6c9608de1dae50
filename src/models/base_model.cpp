/*
 * Writes and reads the shared id and timestamps as JSON, with typed lookups that give an empty
 * value for a missing or mistyped member instead of failing.
 */
#include "models/base_model.h"

namespace models {

void BaseModel::WriteBaseJson(json::Writer& w) const {
  w.Field("id", Id);
  w.Field("created_at", CreatedAt.Rfc3339());
  w.Field("updated_at", UpdatedAt.Rfc3339());
}

// Assigns all three fields even when their keys are absent, so an object that was already filled
// loses its old values.
void BaseModel::ReadBaseJson(const json::Value& v) {
  Id = JsonInt(v, "id");
  CreatedAt = JsonTime(v, "created_at");
  UpdatedAt = JsonTime(v, "updated_at");
}

std::string JsonText(const json::Value& v, std::string_view key) { return v.GetString(key); }

int64_t JsonInt(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  if (!m || !m->is_number()) return 0;
  return m->as_int();
}

double JsonDouble(const json::Value& v, std::string_view key) {
  const json::Value* m = v.Find(key);
  if (!m || !m->is_number()) return 0;
  return m->as_double();
}

Time JsonTime(const json::Value& v, std::string_view key) {
  Time t;
  const json::Value* m = v.Find(key);
  if (m && m->is_string() && Time::Parse(m->as_string(), &t)) return t;
  // Not t, which a failed Parse may have partly filled.
  return Time{};
}

}  // namespace models
