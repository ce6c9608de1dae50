// The cell of a kind that is sorted and filtered by its metadata only: "name", "namespace"
// and "creationTimestamp", no further property and no metrics. The object must outlive
// the cell.
#pragma once

#include <optional>
#include <string_view>

#include "kube/types/meta.h"
#include "resource/dataselect/cell.h"

namespace resource {

std::optional<dataselect::ComparableValue> ObjectMetaProperty(const kube::ObjectMeta& m,
                                                              std::string_view name);

template <class Object>
class ObjectCell : public dataselect::DataCell {
 public:
  explicit ObjectCell(const Object& object) : object_(&object) {}
  std::optional<dataselect::ComparableValue> GetProperty(std::string_view name) const override {
    return ObjectMetaProperty(object_->metadata, name);
  }
  const Object& object() const { return *object_; }

 private:
  const Object* object_;
};

}  // namespace resource
