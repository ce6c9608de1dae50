// The job views over HTTP against the private cluster of batch_service_fixtures/.
#include "batch_service_views.h"

namespace batch_service_views {
namespace {

class JobViews : public Views {};

TEST_F(JobViews, ListOfANamespaceWithPodCountsStatesAndStatus) {
  ASSERT_EQ(Code(Get("/v1/job/jobs")), 200);
  EXPECT_EQ(LastAudit(), "工作负载 Job/获取job列表\n");
}

TEST_F(JobViews, ListStatusCountsEveryJobWhileThePageFollowsTheQuery) {
  struct Case {
    const char* path;
    std::vector<std::string> names;
    int64_t total;
  };
  const Case cases[] = {
      {"/v1/job", {"broken", "done", "idle", "runner", "tick-100", "tick-200"}, 6},
      {"/v1/job/jobs?sortBy=d,creationTimestamp&itemsPerPage=2&page=1",
       {"tick-200", "tick-100"},
       6},
      {"/v1/job/jobs?filterBy=name,tick&sortBy=a,name", {"tick-100", "tick-200"}, 2},
      {"/v1/job/other", {}, 0},
      // The job path ending in /yaml answers the job list of its namespace.
      {"/v1/job/jobs/whatever/yaml?filterBy=name,run", {"runner"}, 1},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("jobs")), c.names) << c.path;
    EXPECT_EQ(Total(r), c.total) << c.path;
    EXPECT_EQ(Data(r).Find("cumulativeMetrics")->Dump(), "[]") << c.path;
    if (std::string(c.path).starts_with("/v1/job/jobs")) {
      // broken failed; done and tick-100 complete; runner and tick-200 have running pods;
      // idle, with no pod at all, pending.
      EXPECT_EQ(Data(r).Find("status")->Dump(),
                R"({"running":2,"pending":1,"failed":1,"succeeded":2,"unknown":0,"terminating":0})")
          << c.path;
    }
  }
}

TEST_F(JobViews, StateComesFromTheFirstTrueCompleteOrFailedCondition) {
  struct Case {
    const char* name;
    const char* status;
    const char* message;
    size_t conditions;  // 0: null
  };
  const Case cases[] = {
      {"done", "Complete", "", 2},  // Complete/True comes before a Failed/True
      {"broken", "Failed", "Job has reached the specified backoff limit", 2},
      {"idle", "Running", "", 0},
      {"runner", "Running", "", 0},
  };
  json::Value list = Get("/v1/job/jobs");
  ASSERT_EQ(Code(list), 200) << list.Dump();
  for (const Case& c : cases) {
    const json::Value* summary = nullptr;
    for (const json::Value& j : Data(list).Find("jobs")->as_array()) {
      if (j.Find("objectMeta")->GetString("name") == c.name) summary = &j;
    }
    json::Value detail = Get(std::string("/v1/job/jobs/") + c.name);
    ASSERT_EQ(Code(detail), 200) << c.name << detail.Dump();
    ASSERT_NE(summary, nullptr) << c.name;
    for (const json::Value* j : {summary, &Data(detail)}) {
      const json::Value& state = *j->Find("jobStatus");
      EXPECT_EQ(state.GetString("status"), c.status) << c.name;
      EXPECT_EQ(state.GetString("message"), c.message) << c.name;
      const json::Value& conditions = *state.Find("conditions");
      if (c.conditions == 0) {
        EXPECT_TRUE(conditions.is_null()) << c.name;
      } else {
        EXPECT_EQ(conditions.as_array().size(), c.conditions) << c.name;
      }
    }
  }
}

TEST_F(JobViews, DetailTakesRunningSucceededAndFailedFromTheJobAndCountsPendingPods) {
  ASSERT_EQ(Code(Get("/v1/job/jobs/runner")), 200);
  EXPECT_EQ(LastAudit(), "工作负载 Job/获取job详情\n");
  // In the list the same job counts its pods: 2 of the 3 active ones run.
  json::Value list = Get("/v1/job/jobs?filterBy=name,runner");
  const json::Value& info = *Data(list).Find("jobs")->as_array()[0].Find("podInfo");
  EXPECT_EQ(info.Find("current")->as_int(), 3);
  EXPECT_EQ(info.Find("desired")->as_int(), 5);
  EXPECT_EQ(info.Find("running")->as_int(), 2);
  EXPECT_EQ(info.Find("pending")->as_int(), 1);
  EXPECT_EQ(info.Find("succeeded")->as_int(), 0);
  ASSERT_EQ(info.Find("warnings")->as_array().size(), 1u);
  EXPECT_EQ(info.Find("warnings")->as_array()[0].GetString("reason"), "FailedScheduling");

  json::Value idle = Get("/v1/job/jobs/idle");
  ASSERT_EQ(Code(idle), 200) << idle.Dump();
  EXPECT_EQ(Data(idle).Find("podInfo")->Find("desired"), nullptr);  // no spec.completions
  EXPECT_TRUE(Data(idle).Find("completions")->is_null());
  EXPECT_TRUE(Data(idle).Find("parallelism")->is_null());
}

TEST_F(JobViews, PodsAreThoseItsSelectorSelectsInItsNamespace) {
  struct Case {
    const char* path;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      // Not runner-elsewhere, which carries the labels in another namespace.
      {"/v1/job/jobs/runner/pod", {"runner-aaaaa", "runner-bbbbb", "runner-ccccc"}},
      {"/v1/job/jobs/runner/pod?sortBy=d,name&itemsPerPage=1&page=1", {"runner-ccccc"}},
      {"/v1/job/jobs/idle/pod", {}},
      {"/v1/job/jobs/done/pod", {"done-xxxxx"}},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("pods")), c.names) << c.path;
  }
  EXPECT_EQ(LastAudit(), "工作负载 Job/获取job内pod列表\n");
}

TEST_F(JobViews, EventsAboutTheJobByName) {
  json::Value r = Get("/v1/job/jobs/runner/event?sortBy=d,firstSeen");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  EXPECT_EQ(ListedNames(Data(r).Find("events")),
            (std::vector<std::string>{"runner.2", "runner.1"}));
  EXPECT_TRUE(Data(r).Find("errors")->is_null());
  EXPECT_EQ(LastAudit(), "工作负载 Job/获取job内event列表\n");
}

TEST_F(JobViews, MissingJobAnswersTheApiNotFoundText) {
  for (const char* path : {"/v1/job/jobs/nope", "/v1/job/jobs/nope/pod"}) {
    json::Value r = Get(path);
    EXPECT_EQ(Code(r), 400) << path;
    EXPECT_EQ(r.GetString("message"), "jobs.batch \"nope\" not found") << path;
    EXPECT_TRUE(Data(r).is_null()) << path;
  }
}

TEST_F(JobViews, ForbiddenPodsAreCarriedInErrorsWhileOtherFailuresFailTheView) {
  SetFaults("GET /api/v1/namespaces/jobs/pods 403 Forbidden pods is forbidden\n");
  json::Value detail = Get("/v1/job/jobs/runner");
  ASSERT_EQ(Code(detail), 200) << detail.Dump();
  const json::Value& info = *Data(detail).Find("podInfo");
  EXPECT_EQ(info.Find("pending")->as_int(), 0);  // no pods known
  EXPECT_EQ(info.Find("running")->as_int(), 3);  // the job's own counters stay
  ASSERT_EQ(Data(detail).Find("errors")->as_array().size(), 1u);
  EXPECT_EQ(Data(detail).Find("errors")->as_array()[0].Find("ErrStatus")->GetString("message"),
            "pods is forbidden");
  json::Value pods = Get("/v1/job/jobs/runner/pod");  // the pod view fails on any pod error
  EXPECT_EQ(Code(pods), 400);
  EXPECT_EQ(pods.GetString("message"), "pods is forbidden");

  SetFaults("GET /apis/batch/v1/jobs 500 InternalError etcd is unavailable\n");
  json::Value list = Get("/v1/job");
  EXPECT_EQ(Code(list), 400);
  EXPECT_EQ(list.GetString("message"), "etcd is unavailable");
}

}  // namespace
}  // namespace batch_service_views
