/*
 * Checks which services belong to a daemon set and how the daemon set list is assembled. Services
 * are matched by labels within a namespace, pods by the uid of their controller, and warnings by
 * the uid of the pod an event concerns. The list is sorted and paged, while its total and overall
 * status cover all daemon sets given.
 */
#include "resource/daemonset/daemonset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kube/types/decode.h"
#include "unit/resource/objects.h"

namespace {

using testing_resource::MakeEvent;
using testing_resource::MakePod;

// The uid is "ds-" plus the name, which the pods below use as their owner. The status always says
// 2 scheduled and 3 desired, whatever pods exist.
kube::DaemonSet MakeDaemonSet(const std::string& name, const std::string& match_labels) {
  return kube::DecodeDaemonSet(R"({"metadata":{"name":")" + name +
                               R"(","namespace":"ns","uid":"ds-)" + name +
                               R"("},"spec":{"selector":{"matchLabels":)" + match_labels +
                               R"(}},"status":{"currentNumberScheduled":2,)"
                               R"("desiredNumberScheduled":3}})");
}

kube::Service MakeService(const std::string& name, const std::string& ns,
                          const std::string& selector) {
  return kube::DecodeService(R"({"metadata":{"name":")" + name + R"(","namespace":")" + ns +
                             R"("},"spec":{"selector":)" + selector + "}}");
}

// Each pair in the service's selector must be among the daemon set's match labels, not the
// reverse: "app" asks for less and matches, while "more" also asks for a zone and does not. An
// empty selector selects nothing instead of everything, and a namespace mismatch rules out
// "elsewhere".
TEST(DaemonSetServices, ThoseOfItsNamespaceWhoseWholeSelectorItsMatchLabelsHold) {
  kube::DaemonSet web = MakeDaemonSet("web", R"({"app":"web","tier":"front"})");
  std::vector<kube::Service> services = {
      MakeService("app", "ns", R"({"app":"web"})"),
      MakeService("both", "ns", R"({"app":"web","tier":"front"})"),
      MakeService("back", "ns", R"({"app":"web","tier":"back"})"),
      MakeService("more", "ns", R"({"app":"web","tier":"front","zone":"a"})"),
      MakeService("none", "ns", "{}"),
      MakeService("elsewhere", "other", R"({"app":"web"})"),
  };
  std::vector<std::string> names;
  for (const kube::Service& s : resource::FilterDaemonSetServices(web, services, "ns")) {
    names.push_back(s.metadata.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"app", "both"}));
  // Without match labels no selector can be satisfied, and the empty selector of "none" still does
  // not match.
  EXPECT_TRUE(
      resource::FilterDaemonSetServices(MakeDaemonSet("bare", "{}"), services, "ns").empty());
}

TEST(DaemonSetList, PodsByControllerReferenceAndStatusOverEveryDaemonSet) {
  std::vector<kube::DaemonSet> daemon_sets = {
      MakeDaemonSet("calm", "{}"), MakeDaemonSet("slow", "{}"), MakeDaemonSet("sick", "{}")};
  std::vector<kube::Pod> pods = {
      MakePod("calm-1", "Running", "ds-calm", "True"), MakePod("calm-2", "Succeeded", "ds-calm"),
      MakePod("slow-1", "Pending", "ds-slow"), MakePod("sick-1", "Running", "ds-sick", "False"),
      MakePod("stray", "Pending", "")};
  // Concerns the pod sick-1 and becomes the single warning of its daemon set.
  std::vector<kube::Event> events = {MakeEvent("uid-sick-1", "BackOff", "Warning")};
  resource::DaemonSetList list = resource::BuildDaemonSetList(
      daemon_sets, pods, events, {},
      testing_resource::QueryOf("sortBy=a,name&itemsPerPage=2&page=1"), nullptr);
  // Sorted by name the order is calm, sick, slow, and a page of two leaves out slow. The total is
  // still 3.
  EXPECT_EQ(list.list_meta.total_items, 3);
  ASSERT_EQ(list.daemon_sets.size(), 2u);
  const resource::PodInfo& calm = list.daemon_sets[0].pod_info;
  EXPECT_EQ(list.daemon_sets[0].object_meta.name, "calm");
  EXPECT_EQ(calm.current, 2);
  // Comes from the daemon set's status, not from counting its two pods.
  EXPECT_EQ(calm.desired, 3);
  EXPECT_EQ(calm.running, 1);
  EXPECT_EQ(calm.succeeded, 1);
  EXPECT_EQ(calm.pending, 0);
  EXPECT_EQ(list.daemon_sets[1].object_meta.name, "sick");
  EXPECT_EQ(list.daemon_sets[1].pod_info.warnings.size(), 1u);
  // These count daemon sets, not pods: calm is running, slow is pending although it is not on the
  // page, and sick is failed although its pod is Running. The pod "stray" has no owner and adds
  // nothing.
  EXPECT_EQ(list.status.running, 1);
  EXPECT_EQ(list.status.pending, 1);
  EXPECT_EQ(list.status.failed, 1);
}

}  // namespace
