// The items the selection engine works on. Each resource kind wraps its objects in a cell
// type that answers GetProperty for the names it knows; the engine knows no kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "integration/metric/api.h"
#include "resource/dataselect/comparable.h"

namespace dataselect {

// Names one property of a cell; matched exactly and case-sensitively.
using PropertyName = std::string;

inline constexpr std::string_view kNameProperty = "name";
inline constexpr std::string_view kCreationTimestampProperty = "creationTimestamp";
inline constexpr std::string_view kNamespaceProperty = "namespace";
inline constexpr std::string_view kStatusProperty = "status";
inline constexpr std::string_view kTypeProperty = "type";
inline constexpr std::string_view kReasonProperty = "reason";
inline constexpr std::string_view kFirstSeenProperty = "firstSeen";
inline constexpr std::string_view kLastSeenProperty = "lastSeen";

// Cells are read from one thread at a time and never changed by the engine. A value they
// return may borrow text from the object they wrap (StdComparableString::Borrowed).
class DataCell {
 public:
  virtual ~DataCell() = default;
  // The property of that name, or nullopt when the cell has none.
  virtual std::optional<ComparableValue> GetProperty(std::string_view name) const = 0;
};

// A cell whose object has metrics.
class MetricDataCell : public DataCell {
 public:
  virtual metric::ResourceSelector GetResourceSelector() const = 0;
};

}  // namespace dataselect
