/*
 * Checks how pods are turned into a display status, a counted phase, list records and metrics. Two
 * tables drive the status and phase functions from API-shaped JSON, and the list tests push pods,
 * events and a query through ToPodList and look at the fields or the marshalled JSON. Metrics come
 * from a scripted client whose series each test sets before the call. A subclass of it throws at a
 * chosen step, to compare the list with one built without a client.
 */
#include "resource/pod/pod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "integration/metric/aggregation.h"
#include "json/record_encode.h"
#include "unit/resource/objects.h"

namespace {

using testing_resource::MakeEvent;
using testing_resource::MakePod;
using testing_resource::PodFrom;
using testing_resource::QueryOf;

// One row of the status table. The name becomes part of the gtest name through the generator
// lambda, so it has to be unique in the table and made of letters and digits.
struct StatusCase {
  const char* name;
  const char* pod;  // JSON as the API sends it
  // Compared character by character, and the spacing differs between cases: a terminated init
  // container with a reason gives "Init:Error", while signals, exit codes and waiting reasons have
  // a space after the colon.
  const char* status;
};

class DisplayStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(DisplayStatus, FollowsPhaseInitContainersAndContainerStates) {
  // The rows pin down precedence. A deletion timestamp beats a container's CrashLoopBackOff, an
  // unfinished init container hides the ErrImagePull of a main container, and of several main
  // containers with a reason the first listed decides. For progress, one init container done out
  // of three gives "Init: 1/3".
  EXPECT_EQ(resource::getPodStatus(PodFrom(GetParam().pod)), GetParam().status);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pods, DisplayStatus, ::testing::Values(
    StatusCase{"Phase", R"({"status":{"phase":"Running"}})", "Running"},
    StatusCase{"ReasonBeforePhase", R"({"status":{"phase":"Failed","reason":"Evicted"}})", "Evicted"},
    StatusCase{"NoPhaseNoReasonNoContainers", R"({"status":{}})", "Unknown"},
    StatusCase{"SecondOfThreeInitRunning",
        R"({"spec":{"initContainers":[{"name":"a"},{"name":"b"},{"name":"c"}]},"status":{"phase":"Pending",
            "initContainerStatuses":[{"state":{"terminated":{"exitCode":0,"reason":"Completed"}}},
                                     {"state":{"running":{}}},{"state":{"waiting":{"reason":"PodInitializing"}}}]}})",
        "Init: 1/3"},
    StatusCase{"InitWaitingPodInitializing",
        R"({"spec":{"initContainers":[{"name":"a"}]},"status":{"phase":"Pending",
            "initContainerStatuses":[{"state":{"waiting":{"reason":"PodInitializing"}}}]}})",
        "Init: 0/1"},
    StatusCase{"InitCrashLooping",
        R"({"spec":{"initContainers":[{"name":"a"}]},"status":{"phase":"Pending",
            "initContainerStatuses":[{"state":{"waiting":{"reason":"CrashLoopBackOff"}}}]}})",
        "Init: CrashLoopBackOff"},
    StatusCase{"InitTerminatedWithReason",
        R"({"spec":{"initContainers":[{"name":"a"}]},"status":{"phase":"Pending",
            "initContainerStatuses":[{"state":{"terminated":{"exitCode":1,"reason":"Error"}}}]}})",
        "Init:Error"},
    StatusCase{"InitSignalled",
        R"({"spec":{"initContainers":[{"name":"a"}]},"status":{"phase":"Pending",
            "initContainerStatuses":[{"state":{"terminated":{"exitCode":137,"signal":9}}}]}})",
        "Init: Signal 9"},
    StatusCase{"InitExitCode",
        R"({"spec":{"initContainers":[{"name":"a"}]},"status":{"phase":"Pending",
            "initContainerStatuses":[{"state":{"terminated":{"exitCode":2}}}]}})",
        "Init: ExitCode 2"},
    StatusCase{"InitStopsBeforeContainers",
        R"({"spec":{"initContainers":[{"name":"a"}]},"status":{"phase":"Pending",
            "initContainerStatuses":[{"state":{"running":{}}}],
            "containerStatuses":[{"state":{"waiting":{"reason":"ErrImagePull"}}}]}})",
        "Init: 0/1"},
    StatusCase{"EarliestContainerWithReasonDecides",
        R"({"status":{"phase":"Running","containerStatuses":[
            {"state":{"waiting":{"reason":"ImagePullBackOff"}}},
            {"state":{"terminated":{"exitCode":1,"reason":"Error"}}}]}})",
        "ImagePullBackOff"},
    StatusCase{"CrashLoopBackOff",
        R"({"status":{"phase":"Running","containerStatuses":[{"state":{"waiting":{"reason":"CrashLoopBackOff"}}}]}})",
        "CrashLoopBackOff"},
    StatusCase{"ExitCodeWithoutReason",
        R"({"status":{"phase":"Running","containerStatuses":[{"state":{"terminated":{"exitCode":137}}}]}})",
        "ExitCode: 137"},
    StatusCase{"SignalWithoutReason",
        R"({"status":{"phase":"Running","containerStatuses":[{"state":{"terminated":{"exitCode":137,"signal":9}}}]}})",
        "Signal: 9"},
    StatusCase{"WaitingWithoutReasonKeepsPhase",
        R"({"status":{"phase":"Pending","containerStatuses":[{"state":{"waiting":{}}}]}})",
        "Pending"},
    StatusCase{"CompletedBesideRunningReady",
        R"({"status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}],"containerStatuses":[
            {"state":{"terminated":{"exitCode":0,"reason":"Completed"}}},
            {"ready":true,"state":{"running":{}}}]}})",
        "Running"},
    StatusCase{"CompletedBesideRunningNotReadyPod",
        R"({"status":{"phase":"Running","conditions":[{"type":"Ready","status":"False"}],"containerStatuses":[
            {"state":{"terminated":{"exitCode":0,"reason":"Completed"}}},
            {"ready":true,"state":{"running":{}}}]}})",
        "NotReady"},
    StatusCase{"CompletedBesideRunningButUnreadyContainer",
        R"({"status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}],"containerStatuses":[
            {"state":{"terminated":{"exitCode":0,"reason":"Completed"}}},
            {"ready":false,"state":{"running":{}}}]}})",
        "Completed"},
    StatusCase{"Terminating",
        R"({"metadata":{"deletionTimestamp":"2025-03-01T09:00:00Z"},"status":{"phase":"Running",
            "containerStatuses":[{"state":{"waiting":{"reason":"CrashLoopBackOff"}}}]}})",
        "Terminating"},
    StatusCase{"NodeLost",
        R"({"metadata":{"deletionTimestamp":"2025-03-01T09:00:00Z"},"status":{"phase":"Running","reason":"NodeLost"}})",
        "Unknown"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

struct PhaseCase {
  const char* name;
  const char* pod;
  // Handed to the function as a plain flag, so these rows need no events; PodStatusCounts covers
  // deriving it from an event list.
  bool has_warnings;
  // The counter a pod falls into, which can differ from its display status and from the phase the
  // API sent.
  const char* phase;
};

class StatePhase : public ::testing::TestWithParam<PhaseCase> {};

// Warnings matter only to some pods: Succeeded stays Succeeded and a ready Running pod stays
// Running, but a Running pod that is not ready becomes Failed with a warning and Pending without.
// A warning also outranks termination, so a pod being deleted counts as Failed when it has one.
TEST_P(StatePhase, CountsPodsByReadinessAndWarnings) {
  EXPECT_EQ(resource::getPodStatusPhase(PodFrom(GetParam().pod), GetParam().has_warnings),
            GetParam().phase);
}

// Has both conditions that counting as Running takes. Its row passes a warning as well, to show
// that readiness wins over warnings.
constexpr const char* kRunningReady =
    R"({"status":{"phase":"Running","conditions":[{"type":"Initialized","status":"True"},
        {"type":"Ready","status":"True"}]}})";
// Differs from the constant above in the Ready condition alone, and serves two rows that differ
// only in the warning flag.
constexpr const char* kRunningNotReady =
    R"({"status":{"phase":"Running","conditions":[{"type":"Initialized","status":"True"},
        {"type":"Ready","status":"False"}]}})";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Pods, StatePhase, ::testing::Values(
    PhaseCase{"FailedWhateverItsConditions", R"({"status":{"phase":"Failed","conditions":[{"type":"Ready","status":"True"}]}})", false, "Failed"},
    PhaseCase{"Succeeded", R"({"status":{"phase":"Succeeded"}})", true, "Succeeded"},
    PhaseCase{"RunningReadyAndInitialized", kRunningReady, true, "Running"},
    PhaseCase{"RunningNotReadyWithWarning", kRunningNotReady, true, "Failed"},
    PhaseCase{"RunningNotReadyWithoutWarning", kRunningNotReady, false, "Pending"},
    PhaseCase{"ReadyButNotInitialized", R"({"status":{"phase":"Running","conditions":[{"type":"Ready","status":"True"}]}})", false, "Pending"},
    PhaseCase{"LaterConditionOverrides",
        R"({"status":{"phase":"Running","conditions":[{"type":"Initialized","status":"True"},
            {"type":"Ready","status":"True"},{"type":"Ready","status":"False"}]}})", false, "Pending"},
    PhaseCase{"Terminating", R"({"metadata":{"deletionTimestamp":"2025-03-01T09:00:00Z"},"status":{"phase":"Running"}})", false, "Terminating"},
    PhaseCase{"NodeLost", R"({"metadata":{"deletionTimestamp":"2025-03-01T09:00:00Z"},"status":{"phase":"Running","reason":"NodeLost"}})", false, "Unknown"},
    PhaseCase{"WarningBeforeTerminating", R"({"metadata":{"deletionTimestamp":"2025-03-01T09:00:00Z"},"status":{"phase":"Running"}})", true, "Failed"},
    PhaseCase{"Pending", R"({"status":{"phase":"Pending"}})", false, "Pending"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

TEST(PodStatusCounts, EachPodByItsOwnWarningsOverTheWholeEventList) {
  kube::PodList pods;
  // The tests rely on MakePod giving each pod the UID "uid-" plus its name; that is how the events
  // below find their pods.
  pods.items = {MakePod("ok", "Running", "", "True"),
                MakePod("flaky", "Running", "", "False"),
                MakePod("waiting", "Running", "", "False"),
                MakePod("done", "Succeeded"),
                MakePod("new", "Pending"),
                MakePod("bad", "Failed")};
  // Being ready is not enough to count as running, the pod must be initialized too. "ok" also has
  // a warning event, so without this condition it would drop out of the running count.
  pods.items[0].status.conditions.push_back({"Initialized", "True", "", "", {}, {}});
  // Each event probes one rule: "flaky" is not ready and has a warning, "done" keeps Succeeded
  // despite one, "ok" keeps Running despite one, and the event of "waiting" is Normal and so does
  // not count as a warning.
  std::vector<kube::Event> events = {
      MakeEvent("uid-flaky", "BackOff", "Warning"), MakeEvent("uid-done", "BackOff", "Warning"),
      MakeEvent("uid-ok", "Unhealthy", "Warning"), MakeEvent("uid-waiting", "Pulled", "Normal")};
  // Receives events of all pods at once and has to match them by UID. If one pod's warning leaked
  // to the others, "waiting" would move from pending to failed.
  resource::ResourceStatus s = resource::getStatus(&pods, events);
  EXPECT_EQ(s.running, 1);
  EXPECT_EQ(s.failed, 2);   // "flaky" by its warning, "bad" by its phase
  EXPECT_EQ(s.pending, 2);  // "waiting" (no warning) and "new"
  EXPECT_EQ(s.succeeded, 1);
  EXPECT_EQ(s.unknown + s.terminating, 0);

  // A null pod list is valid input and leaves these counters at zero, even though the events name
  // pods.
  resource::ResourceStatus none = resource::getStatus(nullptr, events);
  EXPECT_EQ(none.running + none.pending + none.failed + none.succeeded, 0);
}

TEST(PodList, WithoutMetricClientEveryPodHasNullMetricsAndTheListEmptyCumulativeMetrics) {
  std::vector<kube::Pod> pods = {MakePod("a", "Running"), MakePod("b", "Pending")};
  resource::PodList list =
      resource::ToPodList(resource::PodPointers(pods), {}, {}, QueryOf(""), nullptr);
  ASSERT_EQ(list.pods.size(), 2u);
  // Checked in the JSON because the difference between null, an empty array and a missing key
  // matters to the reader of the response. Here the cumulative metrics are an empty array, while
  // EmptyPodList gives null.
  std::string json = json::Marshal(list);
  EXPECT_NE(json.find(R"("cumulativeMetrics":[])"), std::string::npos) << json;
  // This and the next check belong together: no pod may carry a metrics object, and the key must
  // still be present with null.
  EXPECT_EQ(json.find(R"("metrics":{)"), std::string::npos) << json;
  EXPECT_NE(json.find(R"("metrics":null)"), std::string::npos) << json;
}

TEST(PodList, FiltersCountsSortsByDisplayStatusAndPages) {
  // Names and states are picked so that filter, sort and paging each change the result: x4 fails
  // the name filter, and p3 is Running by phase but shows CrashLoopBackOff.
  std::vector<kube::Pod> pods = {
      PodFrom(R"({"metadata":{"name":"p1","uid":"1"},"status":{"phase":"Running"}})"),
      PodFrom(R"({"metadata":{"name":"p2","uid":"2"},"status":{"phase":"Pending"}})"),
      PodFrom(R"({"metadata":{"name":"p3","uid":"3"},"status":{"phase":"Running",
          "containerStatuses":[{"state":{"waiting":{"reason":"CrashLoopBackOff"}}}]}})"),
      PodFrom(R"({"metadata":{"name":"x4","uid":"4"},"status":{"phase":"Failed"}})")};
  resource::PodList list = resource::ToPodList(
      resource::PodPointers(pods), {}, {},
      QueryOf("filterBy=name,p&sortBy=a,status&itemsPerPage=2&page=1"), nullptr);
  // Counted after filtering but before paging: p1, p2 and p3 match, although the page holds two.
  EXPECT_EQ(list.list_meta.total_items, 3);
  // Fatal on purpose, since the lines below index into the vector.
  ASSERT_EQ(list.pods.size(), 2u);
  EXPECT_EQ(list.pods[0].status, "CrashLoopBackOff");  // byte order: 'C' < 'P' < 'R'
  EXPECT_EQ(list.pods[1].status, "Pending");
  EXPECT_EQ(list.status.running + list.status.pending, 0);  // counts only from channels
}

TEST(PodList, RecordCarriesRestartsImagesNodeAndItsOwnWarnings) {
  std::vector<kube::Pod> pods = {PodFrom(R"({"metadata":{"name":"p","namespace":"ns","uid":"u1",
      "labels":{"app":"a"},"creationTimestamp":"2025-03-01T09:00:00Z"},
      "spec":{"nodeName":"n1","initContainers":[{"name":"i","image":"busybox"}],
              "containers":[{"name":"a","image":"img-a"},{"name":"b","image":"img-b"}]},
      "status":{"phase":"Pending","initContainerStatuses":[{"restartCount":7}],
                "containerStatuses":[{"restartCount":2},{"restartCount":3}]}})")};
  // Four events should leave one warning. The second BackOff repeats a reason already taken for
  // this pod, so "first" stays and "again" is dropped; the third belongs to another UID and the
  // fourth is Normal.
  std::vector<kube::Event> events = {MakeEvent("u1", "BackOff", "Warning", "first"),
                                     MakeEvent("u1", "BackOff", "Warning", "again"),
                                     MakeEvent("other", "Failed", "Warning"),
                                     MakeEvent("u1", "Started", "Normal")};
  resource::PodList list =
      resource::ToPodList(resource::PodPointers(pods), events, {}, QueryOf(""), nullptr);
  ASSERT_EQ(list.pods.size(), 1u);
  // Restarts add up the main containers, 2 + 3 = 5, and leave out the 7 of the init container. Its
  // image, busybox, is missing from the images for the same reason. The init status has no state,
  // so it counts as not done and the display status is "Init: 0/1".
  EXPECT_EQ(json::Marshal(list.pods[0]),
            R"({"objectMeta":{"name":"p","namespace":"ns","labels":{"app":"a"},)"
            R"("creationTimestamp":"2025-03-01T09:00:00Z","uid":"u1"},"typeMeta":{"kind":"pod"},)"
            R"("status":"Init: 0/1","restartCount":5,"metrics":null,"warnings":[{"objectMeta":)"
            R"({"creationTimestamp":null},"typeMeta":{},"message":"first","sourceComponent":"",)"
            R"("sourceHost":"","object":"","count":0,"firstSeen":null,"lastSeen":null,)"
            R"("reason":"BackOff","type":"Warning"}],"nodeName":"n1","containerImages":)"
            R"(["img-a","img-b"]})");
}

TEST(PodList, EmptyListIsNullForMetricsAndEmptyElsewhere) {
  EXPECT_EQ(json::Marshal(resource::EmptyPodList()),
            R"({"listMeta":{"totalItems":0},"cumulativeMetrics":null,"status":{"running":0,)"
            R"("pending":0,"failed":0,"succeeded":0,"unknown":0,"terminating":0},"pods":[],)"
            R"("errors":[]})");
}

// Whether the metric's label names this UID under any kind.
bool Names(const metric::Metric& m, const std::string& uid) {
  // A label maps a kind to a list of UIDs. The kind is ignored here, so a series filed under
  // "node" is still found by its UID and reaches the view, which has to reject it.
  for (const auto& [kind, uids] : m.label) {
    if (std::find(uids.begin(), uids.end(), uid) != uids.end()) return true;
  }
  return false;
}

// A provider double: each object gets the metric of that name whose label names its UID,
// as a provider would send it (also with a wrong label, to test what the views skip).
class ScriptedMetricClient : public metric::MetricClient {
 public:
  // Set by the test before the client is used. Left empty, lookups succeed but find no series.
  std::vector<metric::Metric> metrics;

  metric::MetricPromises DownloadMetric(const std::vector<metric::ResourceSelector>& selectors,
                                        const std::string& name,
                                        const metric::CachedResources&) override {
    // One promise for each selector, at the same index, so a caller can pair results with the
    // objects it asked about.
    metric::MetricPromises promises = metric::NewMetricPromises(selectors.size());
    for (size_t i = 0; i < selectors.size(); ++i) {
      std::optional<metric::Metric> m;
      for (const metric::Metric& candidate : metrics) {
        // The loop goes on after a match, so if two series fit the same name and UID the later one
        // wins.
        if (candidate.metric_name == name && Names(candidate, selectors[i].uid)) m = candidate;
      }
      // Filled for each selector, matched or not. An object without a series gets an empty
      // optional and a null error, which reads as "no data" and not as a failure.
      promises[i].Put(m, nullptr);
    }
    return promises;
  }
  metric::MetricPromises DownloadMetrics(const std::vector<metric::ResourceSelector>& s,
                                         const std::vector<std::string>& names,
                                         const metric::CachedResources& c) override {
    metric::MetricPromises all;
    for (const auto& n : names) {
      // Results are grouped by metric name, then by selector: two names and three pods give six
      // promises, the first three for the first name. The call is virtual, so a subclass that
      // overrides DownloadMetric changes this path too.
      auto p = DownloadMetric(s, n, c);
      all.insert(all.end(), p.begin(), p.end());
    }
    return all;
  }
  metric::MetricPromises AggregateMetrics(const metric::MetricPromises& promises,
                                          const std::string& name,
                                          const metric::AggregationModes& modes) override {
    // Hands over to the production aggregation instead of scripting a result, so the cumulative
    // metrics in these tests come from real code.
    return metric::AggregateMetricPromises(promises, name, modes, std::nullopt);
  }
  std::exception_ptr HealthCheck() override { return nullptr; }
  integration::IntegrationID ID() const override { return "scripted"; }
};

// Builds a series with one point a second, starting at Unix time 1000. Values {5, 7} become 5 at
// 1000 and 7 at 1001.
metric::Metric Series(const std::string& name, metric::Label label, std::vector<uint64_t> values) {
  metric::Metric m;
  m.metric_name = name;
  m.label = std::move(label);
  for (size_t i = 0; i < values.size(); ++i) {
    // Each value is stored in both forms a metric carries, as a timestamped unsigned point and as
    // a signed pair. The two lists must stay the same length and order, or the pod's history and
    // the sums would describe different data.
    m.metric_points.push_back({kube::Time::FromUnix(1000 + static_cast<int64_t>(i)), values[i]});
    m.data_points.push_back({1000 + static_cast<int64_t>(i), static_cast<int64_t>(values[i])});
  }
  return m;
}

TEST(PodMetrics, LastPointOfEachSeriesForMetricsLabelledWithExactlyOnePod) {
  std::vector<kube::Pod> pods = {MakePod("a", "Running"), MakePod("b", "Running"),
                                 MakePod("c", "Running")};
  // Must outlive the calls below, which get a pointer to it.
  ScriptedMetricClient client;
  client.metrics = {
      Series("cpu/usage_rate", {{"pod", {"uid-a"}}}, {5, 7}),
      Series("memory/usage", {{"pod", {"uid-a"}}}, {100}),
      Series("cpu/usage_rate", {{"pod", {"uid-b", "uid-x"}}}, {9}),  // two pods: skipped
      Series("cpu/usage_rate", {{"node", {"uid-c"}}}, {9}),          // no pod label: skipped
  };
  dataselect::DataSelectQuery query = QueryOf("");
  // The query string asks for no metrics, so the request is set on the query directly. It names
  // CPU and memory usage, hence the two cumulative metrics further down.
  query.metric_query = dataselect::StandardMetrics();
  resource::MetricsByPod by_pod =
      resource::getMetricsPerPod(resource::PodPointers(pods), &client, query);
  // Only "uid-a" gets an entry. Pods b and c are absent altogether, not present with zeros,
  // because a zero would read as a measured value.
  ASSERT_EQ(by_pod.size(), 1u);
  const resource::PodMetrics& a = by_pod.at("uid-a");
  // The newest point, 7, is the current usage; it is neither the sum 12 nor the mean 6 of the
  // series.
  EXPECT_EQ(a.cpu_usage, 7u);
  EXPECT_EQ(a.memory_usage, 100u);
  // The history may be absent, so its presence is asserted before it is dereferenced.
  ASSERT_TRUE(a.cpu_usage_history);
  EXPECT_EQ(a.cpu_usage_history->size(), 2u);

  resource::PodList list = resource::ToPodList(resource::PodPointers(pods), {}, {}, query, &client);
  // The same numbers again, now through the list and as JSON. Unix time 1000 is 16 minutes and 40
  // seconds after midnight, which gives the 00:16:40 in the timestamps.
  EXPECT_EQ(json::Marshal(*list.pods[0].metrics),
            R"({"cpuUsage":7,"memoryUsage":100,"cpuUsageHistory":[{"timestamp":)"
            R"("1970-01-01T00:16:40Z","value":5},{"timestamp":"1970-01-01T00:16:41Z","value":7}],)"
            R"("memoryUsageHistory":[{"timestamp":"1970-01-01T00:16:40Z","value":100}]})");
  // Pod b had a series, but its label names two pods, so its metrics are unset in the list too.
  EXPECT_FALSE(list.pods[1].metrics);
  ASSERT_EQ(list.cumulative_metrics->size(), 2u);  // cpu and memory, summed over the pods
  EXPECT_EQ((*list.cumulative_metrics)[0].metric_name, "cpu/usage_rate");
}

// A provider client that fails at one step, as a provider or the machine can: an exception
// of its own, a thread that cannot start, or something that is no std::exception.
class FailingMetricClient : public ScriptedMetricClient {
 public:
  // Where the client breaks: at the first download, at the memory download after CPU has worked,
  // during aggregation after all downloads have worked, or with a thrown value outside the
  // exception hierarchy.
  enum class Fail { kDownload, kSecondDownload, kAggregate, kNotAnException };
  explicit FailingMetricClient(Fail fail) : fail_(fail) {}

  // Overriding this one is enough for downloads by list of names as well, since the inherited
  // DownloadMetrics calls it for each name.
  metric::MetricPromises DownloadMetric(const std::vector<metric::ResourceSelector>& selectors,
                                        const std::string& name,
                                        const metric::CachedResources& cached) override {
    if (fail_ == Fail::kDownload) throw std::runtime_error("sidecar answered garbage");
    // Tells the second download by its metric name. CPU data has already arrived by then, so the
    // view must discard a half-finished result.
    if (fail_ == Fail::kSecondDownload && name == "memory/usage") {
      throw std::runtime_error("sidecar went away");
    }
    // An int is not derived from std::exception, so a handler for that type would miss it; only a
    // catch-all stops it.
    if (fail_ == Fail::kNotAnException) throw 42;
    return ScriptedMetricClient::DownloadMetric(selectors, name, cached);
  }
  metric::MetricPromises AggregateMetrics(const metric::MetricPromises& promises,
                                          const std::string& name,
                                          const metric::AggregationModes& modes) override {
    if (fail_ == Fail::kAggregate) {
      // The error std::thread raises when the system cannot start another thread, here produced
      // without exhausting the machine.
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    return ScriptedMetricClient::AggregateMetrics(promises, name, modes);
  }

 private:
  Fail fail_;
};

// A failing metric client used to fail the whole view with its exception; the view now
// answers as it does without a metric client.
TEST(PodMetrics, AFailingMetricClientLeavesTheListWithoutMetrics) {
  std::vector<kube::Pod> pods = {MakePod("a", "Running"), MakePod("b", "Running")};
  dataselect::DataSelectQuery query = QueryOf("sortBy=d,name");
  query.metric_query = dataselect::StandardMetrics();
  // The reference is built with the same pods and query and a null client, so the loop compares
  // whole responses and would notice a stray field as well as a lost one.
  const std::string want =
      json::Marshal(resource::ToPodList(resource::PodPointers(pods), {}, {}, query, nullptr));
  using Fail = FailingMetricClient::Fail;
  for (Fail fail :
       {Fail::kDownload, Fail::kSecondDownload, Fail::kAggregate, Fail::kNotAnException}) {
    FailingMetricClient client(fail);  // without series: a pod's own metrics stay null
    // gtest allows one stderr capture at a time, so each round opens its own and ends it before
    // the checks.
    testing::internal::CaptureStderr();
    resource::PodList list;
    // Declared outside the macro so that the assignment is visible afterwards. If the call threw,
    // the list would stay empty and the comparison below would fail as well.
    EXPECT_NO_THROW(list =
                        resource::ToPodList(resource::PodPointers(pods), {}, {}, query, &client));
    std::string log = testing::internal::GetCapturedStderr();
    // The number printed on failure is the position in the enum, 0 for kDownload up to 3 for
    // kNotAnException.
    EXPECT_EQ(json::Marshal(list), want) << static_cast<int>(fail);
    // The failure must not vanish silently: the response hides it, so the log is where an operator
    // can learn of it.
    EXPECT_NE(log.find("Skipping metrics"), std::string::npos) << log;
  }
}

}  // namespace
