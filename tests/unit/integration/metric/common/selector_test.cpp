/*
 * Checks the path from resource selectors to the selectors sent to a metric provider. Pods and
 * nodes translate directly, while deployments, daemon sets and the like are first resolved to
 * their pods in the cache. Selectors with the same path are then compressed into one, which
 * remembers the input positions it serves. A selector that cannot be translated becomes an empty
 * one in its place, so results can still be matched to inputs by index.
 */
#include "integration/metric/common/selector.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "../pods.h"

namespace {

using metric::CachedResources;
using metric::ProviderSelector;
using metric::ResourceSelector;
using metric_testing::MakePod;

// Keeps the order of the pods, so the cases below also check that matches come out in cache order.
std::vector<std::string> Names(const std::vector<const kube::Pod*>& pods) {
  std::vector<std::string> out;
  for (const kube::Pod* p : pods) out.push_back(p->metadata.name);
  return out;
}

// Pods of two namespaces; "rs" owns a1 and a3 as controller, a2 only as a plain owner.
std::vector<kube::Pod> Cache() {
  std::vector<kube::Pod> pods = {
      MakePod("a", "a1", "u-a1", {{"app", "web"}, {"tier", "fe"}}, "rs"),
      MakePod("a", "a2", "u-a2", {{"app", "web"}}),
      MakePod("a", "a3", "u-a3", {{"app", "db"}}, "rs"),
      MakePod("b", "b1", "u-b1", {{"app", "web"}, {"tier", "fe"}}, "rs"),
  };
  // Just the UID is set, without marking the owner as controller. The daemon set case expects a1
  // and a3 but not a2, so a matching UID alone must not count as ownership.
  kube::OwnerReference plain;
  plain.uid = "rs";
  pods[1].metadata.owner_references.push_back(plain);
  return pods;
}

TEST(GetMyPodsFromCacheTest, DeploymentsMatchLabelsOtherKindsTheControllerReference) {
  const std::vector<kube::Pod> pods = Cache();
  // For app=web in namespace "a", a1 and a2 match, a3 has another app, and b1 has the right labels
  // but the wrong namespace. Adding tier=fe leaves a1 alone. For the other kinds the selector's
  // UID is what matters: "rs" finds pods although no pod has app=none.
  struct Case {
    const char* what;
    ResourceSelector selector;
    std::vector<std::string> want;
  } cases[] = {
      {"deployment: every pair of the selector",
       {"a", "deployment", "web", {{"app", "web"}}, "d"},
       {"a1", "a2"}},
      {"deployment: all pairs must match",
       {"a", "deployment", "web", {{"app", "web"}, {"tier", "fe"}}, "d"},
       {"a1"}},
      {"deployment: an empty selector matches nothing", {"a", "deployment", "web", {}, "d"}, {}},
      {"daemon set: by controller reference, labels ignored",
       {"a", "daemonset", "ds", {{"app", "none"}}, "rs"},
       {"a1", "a3"}},
      {"job: another namespace is not looked at", {"b", "job", "j", {}, "rs"}, {"b1"}},
      {"replica set: no pod has its UID", {"a", "replicaset", "r", {}, "other"}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Names(metric::getMyPodsFromCache(c.selector, CachedResources{pods})), c.want)
        << c.what;
  }
}

TEST(GetMyPodsFromCacheTest, NoPodListInTheCacheIsAnError) {
  ResourceSelector s{"a", "statefulset", "db", {}, "u"};
  try {
    metric::getMyPodsFromCache(s, metric::NoResourceCache);
    // Reached when nothing was thrown; without it a missing error would pass unnoticed.
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "Pods were not available in cache. Required for resource type: \"statefulset\"");
  }
  // A listed but empty pod list is no error: the object simply has no pods.
  std::vector<kube::Pod> none;
  // An empty vector may have a null data pointer. Reserving room gives it storage, so the list is
  // present but has no pods, unlike NoResourceCache.
  none.reserve(1);
  EXPECT_TRUE(metric::getMyPodsFromCache(s, CachedResources{none}).empty());
}

TEST(ToProviderSelectorsTest, EachKindGetsItsFormAndFailuresAreEmptyAndLogged) {
  const std::vector<kube::Pod> pods = Cache();
  // The pod and node keep their own name and UID. The deployment becomes a1 and a2 by labels, the
  // daemon set a1 and a3 by controller, both in pod form. The service has no translation.
  const std::vector<ResourceSelector> in = {
      {"a", "pod", "a2", {}, "u-a2"},
      {"", "node", "n1", {}, "u-n1"},
      {"a", "deployment", "web", {{"app", "web"}}, "d"},
      {"a", "service", "svc", {}, "u-svc"},
      {"a", "daemonset", "ds", {}, "rs"},
  };
  testing::internal::CaptureStderr();
  std::vector<ProviderSelector> got =
      metric::ToProviderSelectors(in, CachedResources{pods}, "sidecar");
  std::string log = testing::internal::GetCapturedStderr();
  // Same length and order as the input. The service leaves an empty selector at index 3 rather
  // than shortening the list, which would shift the daemon set to the wrong place.
  const std::vector<ProviderSelector> want = {
      {"pod", "namespaces/a/pod-list/", {"a2"}, {{"pod", {"u-a2"}}}},
      {"node", "nodes/", {"n1"}, {{"node", {"u-n1"}}}},
      {"pod", "namespaces/a/pod-list/", {"a1", "a2"}, {{"pod", {"u-a1", "u-a2"}}}},
      {},
      {"pod", "namespaces/a/pod-list/", {"a1", "a3"}, {{"pod", {"u-a1", "u-a3"}}}},
  };
  EXPECT_EQ(got, want);
  EXPECT_NE(log.find("There was an error during transformation to sidecar selector: Resource "
                     "\"service\" is not a native sidecar resource type or is not supported\n"),
            std::string::npos)
      << log;

  // Pods missing from the cache: the derived selector is left empty as well.
  testing::internal::CaptureStderr();
  // in[2] is the deployment, which needs the pod list. The error is logged under the provider name
  // given here, not thrown to the caller.
  got = metric::ToProviderSelectors({in[2]}, metric::NoResourceCache, "heapster");
  log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, std::vector<ProviderSelector>{ProviderSelector{}});
  EXPECT_NE(log.find("There was an error during transformation to heapster selector: Pods were "
                     "not available in cache. Required for resource type: \"deployment\""),
            std::string::npos)
      << log;
}

TEST(CompressTest, OnePathOnceWithNamesAndLabelsMergedAndPositionsKept) {
  // Seven selectors share four distinct paths. The two pod lists differ by namespace and so must
  // stay apart, although their resource type is the same.
  const std::vector<ProviderSelector> in = {
      {"pod", "namespaces/a/pod-list/", {"a1", "a2"}, {{"pod", {"u1", "u2"}}}},
      {"node", "nodes/", {"n1"}, {{"node", {"un1"}}}},
      {"pod", "namespaces/b/pod-list/", {"b1"}, {{"pod", {"ub1"}}}},
      {"pod", "namespaces/a/pod-list/", {"a2", "a3"}, {{"pod", {"u2", "u3"}}}},
      {"node", "nodes/", {"n2"}, {{"node", {"un2"}}}},
      {"pod", "namespaces/a/pod-list/", {}, {{"pod", {}}}},
      {},
  };
  std::vector<metric::CompressedSelector> got = metric::compress(in);
  ASSERT_EQ(got.size(), 4u);
  // "a2" and "u2" occur in both selectors for this path but appear once in the merged one. Names
  // and UIDs keep matching places, "a3" with "u3", which looking up a UID by index relies on.
  EXPECT_EQ(
      got[0].selector,
      (ProviderSelector{
          "pod", "namespaces/a/pod-list/", {"a1", "a2", "a3"}, {{"pod", {"u1", "u2", "u3"}}}}));
  // Position 5 names no resources and adds nothing to the merged lists, yet is recorded so that it
  // too can be given a result.
  EXPECT_EQ(got[0].positions, (std::vector<size_t>{0, 3, 5}));
  EXPECT_EQ(got[1].selector,
            (ProviderSelector{"node", "nodes/", {"n1", "n2"}, {{"node", {"un1", "un2"}}}}));
  EXPECT_EQ(got[1].positions, (std::vector<size_t>{1, 4}));
  EXPECT_EQ(got[2].positions, (std::vector<size_t>{2}));
  // The empty selector forms a group of its own, keeping position 6 accounted for instead of being
  // dropped.
  EXPECT_EQ(got[3].selector, ProviderSelector{});
  EXPECT_EQ(got[3].positions, (std::vector<size_t>{6}));
}

}  // namespace
