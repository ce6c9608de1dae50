// The cron job views over HTTP against the private cluster of batch_service_fixtures/.
#include "batch_service_views.h"

namespace batch_service_views {
namespace {

// Sends GET requests for cron jobs, their jobs and their events through the real server, and
// compares the answers with names and counts fixed by the batch cluster. The suite starts that
// cluster once, so its tests share one server and one audit log. LastAudit is therefore read
// straight after the request it describes. Tests that need a broken API server install fault rules
// with SetFaults before asking.
class CronJobViews : public Views {};

TEST_F(CronJobViews, ListOfEveryNamespaceCountsOnlyUnsuspendedAsRunning) {
  ASSERT_EQ(Code(Get("/v1/cronjob")), 200);
  EXPECT_EQ(LastAudit(), "工作负载 CronJob/获取cronjob列表\n");
  struct Case {
    const char* path;
    std::vector<std::string> names;
    int64_t total;
  };
  // The total is taken after filtering and before paging. With filterBy=name,a the names paused
  // and plain match and tick does not, so the total is 2, and page 2 of size 1 holds plain.
  const Case cases[] = {
      {"/v1/cronjob/jobs", {"paused", "tick"}, 2},
      {"/v1/cronjob?sortBy=d,creationTimestamp", {"paused", "tick", "plain"}, 3},
      {"/v1/cronjob?filterBy=name,a&itemsPerPage=1&page=2", {"plain"}, 2},
  };
  for (const Case& c : cases) {
    json::Value r = Get(c.path);
    ASSERT_EQ(Code(r), 200) << c.path << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("items")), c.names) << c.path;
    EXPECT_EQ(Total(r), c.total) << c.path;
  }
  // tick (suspend false) runs; paused (suspended) and plain (suspend unset) count as failed.
  json::Value all = Get("/v1/cronjob");
  EXPECT_EQ(Data(all).Find("status")->Find("running")->as_int(), 1);
  EXPECT_EQ(Data(all).Find("status")->Find("failed")->as_int(), 2);
}

TEST_F(CronJobViews, DetailOfOneCronJob) {
  ASSERT_EQ(Code(Get("/v1/cronjob/jobs/tick")), 200);
  EXPECT_EQ(LastAudit(), "工作负载 CronJob/获取cronjob详情\n");
  json::Value plain = Get("/v1/cronjob/other/plain");
  ASSERT_EQ(Code(plain), 200) << plain.Dump();
  const json::Value& d = Data(plain);
  // Find gives a null pointer for an absent member, so these lines also need the members to be
  // present, holding JSON null. A cron job that sets none of them must not lose the keys.
  EXPECT_TRUE(d.Find("suspend")->is_null());
  EXPECT_TRUE(d.Find("lastSchedule")->is_null());
  EXPECT_TRUE(d.Find("startingDeadlineSeconds")->is_null());
  EXPECT_EQ(d.Find("containerImages")->Dump(), "[]");
  EXPECT_EQ(d.Find("active")->as_int(), 0);
}

TEST_F(CronJobViews, JobsAreActiveUnlessActiveIsExactlyFalse) {
  struct Case {
    const char* query;
    std::vector<std::string> names;
  };
  // The text is compared exactly: "False", "0", "no" and the empty value all select the active
  // jobs, just as leaving the parameter out does.
  const Case cases[] = {
      {"", {"tick-200"}},
      {"?active=true", {"tick-200"}},
      // tick-100 names the cron job in an owner reference that is not the controller.
      {"?active=false", {"tick-100"}},
      {"?active=False", {"tick-200"}},
      {"?active=0", {"tick-200"}},
      {"?active=no", {"tick-200"}},
      {"?active=", {"tick-200"}},
  };
  for (const Case& c : cases) {
    json::Value r = Get(std::string("/v1/cronjob/jobs/tick/job") + c.query);
    ASSERT_EQ(Code(r), 200) << c.query << r.Dump();
    EXPECT_EQ(ListedNames(Data(r).Find("jobs")), c.names) << c.query;
    EXPECT_EQ(Total(r), static_cast<int64_t>(c.names.size())) << c.query;
  }
  EXPECT_EQ(LastAudit(), "工作负载 CronJob/获取cronjob内jobs信息\n");

  // The job list of a cron job has the job list's shape and counts.
  json::Value active = Get("/v1/cronjob/jobs/tick/job");
  const json::Value& job = Data(active).Find("jobs")->as_array()[0];
  EXPECT_EQ(job.Find("podInfo")->Find("running")->as_int(), 1);
  EXPECT_EQ(Data(active).Find("status")->Find("running")->as_int(), 1);
  json::Value none = Get("/v1/cronjob/jobs/paused/job?active=false");
  // The whole text is compared, so an empty result must still write its zero counters, and its
  // empty lists as [] and not null.
  EXPECT_EQ(
      Data(none).Dump(),
      R"({"listMeta":{"totalItems":0},"cumulativeMetrics":[],"status":{"running":0,"pending":0,)"
      R"("failed":0,"succeeded":0,"unknown":0,"terminating":0},"jobs":[],"errors":[]})");
}

TEST_F(CronJobViews, AnyFailedFetchFailsTheJobsOfACronJob) {
  // Also the job fetch: an empty list here would report the failure as success.
  for (const char* path : {"/apis/batch/v1/namespaces/jobs/jobs", "/api/v1/namespaces/jobs/pods",
                           "/api/v1/namespaces/jobs/events"}) {
    // A rule reads method, path, status, reason, message. A new call replaces the rules of the
    // previous one: the forbidden case below expects code 200, which a leftover 500 for jobs or
    // pods would prevent.
    SetFaults(std::string("GET ") + path + " 500 InternalError etcd is unavailable\n");
    json::Value r = Get("/v1/cronjob/jobs/tick/job");
    EXPECT_EQ(Code(r), 400) << path << r.Dump();
    EXPECT_EQ(r.GetString("message"), "etcd is unavailable") << path;
    EXPECT_TRUE(Data(r).is_null()) << path;
  }
  // A forbidden one is carried in errors.
  SetFaults("GET /api/v1/namespaces/jobs/events 403 Forbidden events is forbidden\n");
  json::Value r = Get("/v1/cronjob/jobs/tick/job");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  // Refused events cost the answer nothing but the events: the job is still listed, and the
  // refusal adds one entry to errors.
  EXPECT_EQ(ListedNames(Data(r).Find("jobs")), std::vector<std::string>{"tick-200"});
  EXPECT_EQ(Data(r).Find("errors")->as_array().size(), 1u);
}

TEST_F(CronJobViews, EventsAndMissingCronJob) {
  json::Value r = Get("/v1/cronjob/jobs/tick/event");
  ASSERT_EQ(Code(r), 200) << r.Dump();
  EXPECT_EQ(ListedNames(Data(r).Find("events")), std::vector<std::string>{"tick.1"});
  EXPECT_EQ(LastAudit(), "工作负载 CronJob/获取cronjob内event信息\n");
  // The job list of a cron job that does not exist is an error naming it, not an empty list with
  // code 200.
  for (const char* path : {"/v1/cronjob/jobs/nope", "/v1/cronjob/jobs/nope/job"}) {
    json::Value missing = Get(path);
    EXPECT_EQ(Code(missing), 400) << path;
    EXPECT_NE(missing.GetString("message").find("\"nope\" not found"), std::string::npos)
        << missing.Dump();
  }
}

}  // namespace
}  // namespace batch_service_views
