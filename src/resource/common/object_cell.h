// The cell base of every kind: "name", "namespace" and "creationTimestamp" from the object's
// metadata. A kind with further properties overrides GetProperty and falls back to this one;
// a kind with metrics derives from MetricObjectCell and names its resource selector. The
// object must outlive the cell.
#pragma once

#include <optional>
#include <string_view>

#include "integration/metric/api.h"
#include "kube/types/meta.h"
#include "kube/types/sorted_map.h"
#include "resource/dataselect/cell.h"

namespace resource {

std::optional<dataselect::ComparableValue> ObjectMetaProperty(const kube::ObjectMeta& m,
                                                              std::string_view name);

// The selector a metric client is asked with: namespace, `kind`, name and UID of the object,
// and `labels` (the pods it selects, where the provider needs them).
metric::ResourceSelector ObjectResourceSelector(const kube::ObjectMeta& m, std::string_view kind,
                                                kube::StringMap labels = {});

template <class Object, class Base = dataselect::DataCell>
class ObjectCell : public Base {
 public:
  explicit ObjectCell(const Object& object) : object_(&object) {}
  std::optional<dataselect::ComparableValue> GetProperty(std::string_view name) const override {
    return ObjectMetaProperty(object_->metadata, name);
  }
  const Object& object() const { return *object_; }

 private:
  const Object* object_;
};

template <class Object>
using MetricObjectCell = ObjectCell<Object, dataselect::MetricDataCell>;

// A kind that lies in no namespace: "namespace" is the empty text, whatever the object
// carries.
template <class Object>
class ClusterObjectCell : public ObjectCell<Object> {
 public:
  using ObjectCell<Object>::ObjectCell;
  std::optional<dataselect::ComparableValue> GetProperty(std::string_view name) const override {
    if (name == dataselect::kNamespaceProperty) return dataselect::StdComparableString();
    return ObjectCell<Object>::GetProperty(name);
  }
};

}  // namespace resource
