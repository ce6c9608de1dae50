/*
 * Checks how a job's pods are found through an index built once from lists of pods and jobs. The
 * first test compares the selected pods with hand-written answers for matching, missing and empty
 * labels across namespaces. The second counts the candidates the index offers, so a return to
 * scanning whole namespaces fails on a number instead of on timing.
 */
#include "resource/job/job.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit/resource/objects.h"

namespace {

// Here labels is a complete JSON object, while name and ns are plain text put between quotes.
kube::Pod LabelledPod(const std::string& name, const std::string& ns, const std::string& labels) {
  return testing_resource::PodFrom(R"({"metadata":{"name":")" + name + R"(","namespace":")" + ns +
                                   R"(","labels":)" + labels + "}}");
}

// A job whose selector is `selector` (JSON, e.g. {"matchLabels":{"a":"1"}}; "" for none).
kube::Job JobWith(const std::string& ns, const std::string& selector) {
  // An empty selector leaves the key out altogether, which is a different input from a selector
  // with empty matchLabels.
  return kube::DecodeJob(R"({"metadata":{"name":"j","namespace":")" + ns + R"("},"spec":{)" +
                         (selector.empty() ? "" : R"("selector":)" + selector) + "}}");
}

// Keeps the order of the pointers, so comparisons with the result check the order of the pods as
// well as which were chosen.
std::vector<std::string> Names(const std::vector<const kube::Pod*>& pods) {
  std::vector<std::string> out;
  for (const kube::Pod* p : pods) out.push_back(p->metadata.name);
  return out;
}

TEST(JobPodIndex, SelectsThePodsOfTheNamespaceCarryingEveryMatchLabel) {
  // The label sets differ on purpose: b1 has an empty tier, a2 and none have no tier, and other-ns
  // copies the labels of a1 in a second namespace.
  const std::vector<kube::Pod> pods = {
      LabelledPod("a1", "ns", R"({"app":"a","tier":"web"})"),
      LabelledPod("a2", "ns", R"({"app":"a"})"),
      LabelledPod("b1", "ns", R"({"app":"b","tier":""})"),
      LabelledPod("none", "ns", "{}"),
      LabelledPod("other-ns", "ns2", R"({"app":"a","tier":"web"})"),
  };
  struct Case {
    std::string ns, selector;
    std::vector<std::string> want;
  } cases[] = {
      {"ns", R"({"matchLabels":{"app":"a"}})", {"a1", "a2"}},
      {"ns", R"({"matchLabels":{"app":"a","tier":"web"}})", {"a1"}},
      {"ns", R"({"matchLabels":{"app":"c"}})", {}},
      {"ns", R"({"matchLabels":{"zone":"x"}})", {}},
      // A missing label reads as "".
      {"ns", R"({"matchLabels":{"tier":""}})", {"a2", "b1", "none"}},
      {"ns", R"({"matchLabels":{"app":"b","tier":""}})", {"b1"}},
      // No matchLabels: every pod of the namespace.
      {"ns", R"({"matchLabels":{}})", {"a1", "a2", "b1", "none"}},
      {"ns", "", {"a1", "a2", "b1", "none"}},
      {"ns2", R"({"matchLabels":{"app":"a"}})", {"other-ns"}},
      {"ns3", R"({"matchLabels":{"app":"a"}})", {}},
  };
  for (const auto& c : cases) {
    const std::vector<kube::Job> jobs = {JobWith(c.ns, c.selector)};
    // A fresh index for each case holds one job, so no other selector can influence the answer.
    const resource::JobPodIndex index(pods, jobs);
    EXPECT_EQ(Names(index.Of(jobs[0])), c.want) << c.ns << " " << c.selector;
  }
}

// Each job used to be matched against every pod of its namespace: 2,000 jobs of two pods
// each cost 8 million label checks. The index hands each job only its own pods.
TEST(JobPodIndex, EachJobIsCheckedAgainstItsOwnPodsOnly) {
  constexpr int kJobs = 2000;
  std::vector<kube::Job> jobs;
  std::vector<kube::Pod> pods;
  for (int i = 0; i < kJobs; ++i) {
    const std::string uid = "uid-" + std::to_string(i);
    // The selector names a UID unique to this job, so exactly two of the 4,000 pods match it.
    jobs.push_back(JobWith("ns", R"({"matchLabels":{"controller-uid":")" + uid + R"("}})"));
    for (const char* suffix : {"-a", "-b"}) {
      // The job-name label is the same on all the pods, so grouping by it would not tell the jobs
      // apart.
      pods.push_back(LabelledPod("p" + std::to_string(i) + suffix, "ns",
                                 R"({"controller-uid":")" + uid + R"(","job-name":"j"})"));
    }
  }
  const resource::JobPodIndex index(pods, jobs);
  size_t checked = 0;
  for (int i = 0; i < kJobs; ++i) {
    // Counts the pods offered before the final label check, which the result of Of alone would not
    // reveal.
    checked += index.Candidates(jobs[i]).size();
    const std::string p = "p" + std::to_string(i);
    ASSERT_EQ(Names(index.Of(jobs[i])), (std::vector<std::string>{p + "-a", p + "-b"}));
  }
  // Two candidates for each of 2,000 jobs make 4,000, the number of pods. Scanning the namespace
  // for each job would make 8,000,000.
  EXPECT_EQ(checked, pods.size());
}

}  // namespace
