/*
 * Checks the reduced metadata and the kind flags that views send to the client, comparing exact
 * JSON so that omitted fields count as much as present ones.
 */
#include <gtest/gtest.h>

#include "json/record_encode.h"
#include "kube/types/decode.h"
#include "resource/common/view_meta.h"

namespace {

// The time is converted to UTC, so 10:00 at +01:00 becomes 09:00Z, and labels are written in key
// order. An unset time is still written, as null.
TEST(ObjectMeta, CopiesSixFieldsAndLeavesEmptyOnesOutButTheTime) {
  kube::ObjectMeta m = kube::DecodeObjectMeta(R"({"metadata":{"name":"web","namespace":"demo",
      "uid":"u1","resourceVersion":"7","generation":3,"labels":{"b":"2","a":"1"},
      "annotations":{"note":"x"},"creationTimestamp":"2025-03-01T10:00:00+01:00",
      "ownerReferences":[{"uid":"o"}],"finalizers":["f"]}})");
  EXPECT_EQ(json::Marshal(resource::NewObjectMeta(m)),
            R"({"name":"web","namespace":"demo","labels":{"a":"1","b":"2"},)"
            R"("annotations":{"note":"x"},"creationTimestamp":"2025-03-01T09:00:00Z","uid":"u1"})");
  EXPECT_EQ(json::Marshal(resource::NewObjectMeta({})), R"({"creationTimestamp":null})");
}

// A flag that does not apply is left out, not written as false, so a pod has its kind alone.
TEST(TypeMeta, FlagsFollowTheKind) {
  EXPECT_EQ(json::Marshal(resource::NewTypeMeta("deployment")),
            R"({"kind":"deployment","scalable":true,"restartable":true})");
  EXPECT_EQ(json::Marshal(resource::NewTypeMeta("statefulset")),
            R"({"kind":"statefulset","scalable":true})");
  EXPECT_EQ(json::Marshal(resource::NewTypeMeta("pod")), R"({"kind":"pod"})");
}

}  // namespace
