// Merges many labels into one at a cost linear in their sizes: the rule of AddMetricLabel
// (look each UID up among those held before the merge) without gathering the whole label
// again on every merge, which aggregating the metrics of 50,000 pods cannot afford.
#pragma once

#include <string>
#include <unordered_set>
#include <utility>

#include "integration/metric/api.h"

namespace metric {

class LabelMerger {
 public:
  LabelMerger() = default;
  explicit LabelMerger(Label start) : label_(std::move(start)) {
    for (const auto& [kind, uids] : label_) present_.insert(uids.begin(), uids.end());
  }

  void Add(const Label& other) {
    std::vector<const std::string*> added;
    for (const auto& [kind, uids] : other) {
      for (const std::string& uid : uids) {
        if (present_.contains(uid)) continue;
        label_[kind].push_back(uid);
        added.push_back(&uid);
      }
    }
    for (const std::string* uid : added) present_.insert(*uid);
  }

  Label Take() { return std::move(label_); }

 private:
  Label label_;
  std::unordered_set<std::string> present_;
};

}  // namespace metric
