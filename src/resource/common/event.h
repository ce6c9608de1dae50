// The console's record of one Kubernetes event and the event list answer, shared by every
// view that shows events or pod warnings (filled by resource/event/).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"
#include "kube/time.h"
#include "kube/types/codec.h"
#include "resource/common/errors.h"
#include "resource/common/view_meta.h"

namespace resource {

struct Event {
  ViewObjectMeta object_meta;
  TypeMeta type_meta;
  std::string message;
  std::string source_component;  // source.component
  std::string source_host;       // source.host
  std::string object;            // involvedObject.fieldPath
  std::string object_kind;       // involvedObject.kind
  std::string object_name;
  std::string object_namespace;
  int32_t count = 0;
  kube::Time first_seen;  // null when zero
  kube::Time last_seen;
  std::string reason;
  std::string type;  // "Normal" | "Warning"
};

constexpr auto JsonFields(json::Tag<Event>) {
  using T = Event;
  return json::Fields{
      json::Field("objectMeta", &T::object_meta),
      json::Field("typeMeta", &T::type_meta),
      json::Field("message", &T::message),
      json::Field("sourceComponent", &T::source_component),
      json::Field("sourceHost", &T::source_host),
      json::Field("object", &T::object),
      json::Field("objectKind", &T::object_kind, json::kOmitEmpty),
      json::Field("objectName", &T::object_name, json::kOmitEmpty),
      json::Field("objectNamespace", &T::object_namespace, json::kOmitEmpty),
      json::Field("count", &T::count),
      json::Field("firstSeen", &T::first_seen),
      json::Field("lastSeen", &T::last_seen),
      json::Field("reason", &T::reason),
      json::Field("type", &T::type),
  };
}

struct EventList {
  ListMeta list_meta;
  std::vector<Event> events;                // [] when the page is empty
  std::optional<NonCriticalErrors> errors;  // null for lists that collect none
};

constexpr auto JsonFields(json::Tag<EventList>) {
  using T = EventList;
  return json::Fields{
      json::Field("listMeta", &T::list_meta),
      json::Field("events", &T::events),
      json::Field("errors", &T::errors),
  };
}

}  // namespace resource
