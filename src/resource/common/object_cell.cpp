/*
 * Answers the metadata part of a cell: property values for selection, and the identity its metrics
 * are requested under.
 */
#include "resource/common/object_cell.h"

namespace resource {

std::optional<dataselect::ComparableValue> ObjectMetaProperty(const kube::ObjectMeta& m,
                                                              std::string_view name) {
  using dataselect::StdComparableString;
  if (name == dataselect::kNameProperty) return StdComparableString::Borrowed(m.name);
  if (name == dataselect::kNamespaceProperty) return StdComparableString::Borrowed(m.namespace_);
  if (name == dataselect::kCreationTimestampProperty) {
    // Unix time counts whole seconds, so creation times of 10:00:00.2 and 10:00:00.7 compare as
    // equal.
    return dataselect::StdComparableTime::FromUnix(m.creation_timestamp.Unix());
  }
  // nullopt marks an unknown property, as distinct from a known one whose text is empty.
  return std::nullopt;
}

}  // namespace resource

namespace resource {

metric::ResourceSelector ObjectResourceSelector(const kube::ObjectMeta& m, std::string_view kind,
                                                kube::StringMap labels) {
  return {m.namespace_, std::string(kind), m.name, std::move(labels), m.uid};
}

}  // namespace resource
