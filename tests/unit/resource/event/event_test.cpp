/*
 * Builds raw events from JSON text, runs them through the event view code and pins what comes out:
 * the type given to untyped events, the seen times, the exact JSON, list order and paging, and the
 * warnings picked for pods. Events enter through the real decoder, so a null or missing key
 * reaches the code just as decoding leaves it. Results are compared by field where one value
 * matters and as marshalled text where key order or left-out keys matter.
 */
#include "resource/event/event.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/record_encode.h"
#include "unit/resource/objects.h"

namespace {

using testing_resource::EventFrom;
using testing_resource::MakeEvent;
using testing_resource::MakePod;
using testing_resource::QueryOf;

// The reason and type together also form the test's name, so each pair must be unique and hold
// just letters and digits.
struct TypeCase {
  const char* reason;
  const char* type;  // as sent
  const char* filled;
};

class EventTyping : public ::testing::TestWithParam<TypeCase> {};

// The in-place fill and the single-event function must agree, so both are held to the same
// expected value.
TEST_P(EventTyping, UntypedEventsAreWarningsWhenTheirReasonHoldsAFailurePart) {
  std::vector<kube::Event> events = {MakeEvent("u", GetParam().reason, GetParam().type)};
  resource::FillEventsType(events);
  EXPECT_EQ(events[0].type, GetParam().filled);
  EXPECT_EQ(resource::EventType(MakeEvent("u", GetParam().reason, GetParam().type)),
            GetParam().filled);
}

// An empty type is decided by the reason, and letter case must not matter: "ErrImagePull" and
// "Interrupted" both hold "err". A type that was sent wins over the reason, so "Failed" sent as
// Normal stays Normal and "Pulled" sent as Warning stays Warning.
INSTANTIATE_TEST_SUITE_P(
    Reasons, EventTyping,
    ::testing::Values(TypeCase{"BackOff", "", "Warning"},
                      TypeCase{"FailedScheduling", "", "Warning"},
                      TypeCase{"ErrImagePull", "", "Warning"}, TypeCase{"OutOfDisk", "", "Warning"},
                      TypeCase{"Unhealthy", "", "Warning"},
                      TypeCase{"InsufficientMemory", "", "Warning"},
                      TypeCase{"Interrupted", "", "Warning"},  // "err"
                      TypeCase{"Pulled", "", "Normal"}, TypeCase{"Scheduled", "", "Normal"},
                      TypeCase{"Killing", "", "Normal"}, TypeCase{"Failed", "Normal", "Normal"},
                      TypeCase{"Pulled", "Warning", "Warning"}),
    [](const auto& info) {
      // "Pulled" occurs twice, so the type is appended to keep the names apart: "PulledUntyped"
      // and "PulledWarning".
      return std::string(info.param.reason) + (*info.param.type ? info.param.type : "Untyped");
    });

TEST(ToEvent, SeenTimesFallBackToEventTimeThenToFirstSeen) {
  resource::Event new_style = resource::ToEvent(EventFrom(R"({"firstTimestamp":null,
      "lastTimestamp":null,"eventTime":"2025-03-01T09:00:01.123456Z"})"));
  // The fraction of a second is dropped in the output: 09:00:01.123456 reads back as 09:00:01.
  EXPECT_EQ(new_style.first_seen.Rfc3339(), "2025-03-01T09:00:01Z");
  EXPECT_EQ(new_style.last_seen, new_style.first_seen);

  // With firstTimestamp set and lastTimestamp missing, last seen takes the first seen time. The
  // eventTime of the next day must not win here.
  resource::Event once = resource::ToEvent(EventFrom(R"({"firstTimestamp":"2025-03-01T09:00:00Z",
      "eventTime":"2025-03-02T00:00:00.000000Z"})"));
  EXPECT_EQ(once.first_seen.Rfc3339(), "2025-03-01T09:00:00Z");
  EXPECT_EQ(once.last_seen.Rfc3339(), "2025-03-01T09:00:00Z");
}

TEST(ToEvent, RecordKeysInOrderWithEmptyObjectFieldsLeftOut) {
  kube::Event e = EventFrom(R"({"metadata":{"name":"web.1","namespace":"demo","uid":"e1",
      "creationTimestamp":"2025-03-01T09:00:00Z"},"involvedObject":{"kind":"Pod","name":"web",
      "fieldPath":"spec.containers{nginx}"},"reason":"Pulled","message":"pulled <img>",
      "source":{"component":"kubelet","host":"w1"},"firstTimestamp":"2025-03-01T09:00:00Z",
      "lastTimestamp":"2025-03-01T09:00:12Z","count":3,"type":"Normal"})");
  EXPECT_EQ(json::Marshal(resource::ToEvent(e)),
            R"({"objectMeta":{"name":"web.1","namespace":"demo","creationTimestamp":)"
            R"("2025-03-01T09:00:00Z","uid":"e1"},"typeMeta":{"kind":"event"},"message":)"
            R"("pulled \u003cimg\u003e","sourceComponent":"kubelet","sourceHost":"w1","object":)"
            R"("spec.containers{nginx}","objectKind":"Pod","objectName":"web","count":3,)"
            R"("firstSeen":"2025-03-01T09:00:00Z","lastSeen":"2025-03-01T09:00:12Z",)"
            R"("reason":"Pulled","type":"Normal"})");
}

// The arguments are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
kube::Event Seen(const std::string& name, const std::string& reason, const std::string& last) {
  return EventFrom(R"({"metadata":{"name":")" + name + R"("},"reason":")" + reason +
                   R"(","lastTimestamp":")" + last + R"("})");
}

TEST(CreateEventList, NewStyleEventsSortByTheTimeTheyAreShownWith) {
  std::vector<kube::Event> events = {
      Seen("classic", "Pulled", "2025-03-01T09:00:00Z"),
      EventFrom(R"({"metadata":{"name":"new"},"eventTime":"2025-03-01T10:00:00.500000Z"})")};
  // The new-style event has neither classic timestamp, so its place ahead of 09:00 has to come
  // from the 10:00 eventTime that fills both seen times.
  for (const char* sort : {"sortBy=d,lastSeen", "sortBy=d,firstSeen"}) {
    resource::EventList list = resource::CreateEventList(events, QueryOf(sort));
    ASSERT_EQ(list.events.size(), 2u);
    EXPECT_EQ(list.events[0].object_meta.name, "new") << sort;
  }
}

TEST(CreateEventList, SortsAndPagesButNeverFilters) {
  std::vector<kube::Event> events = {Seen("a", "Pulled", "2025-03-01T09:00:00Z"),
                                     Seen("b", "BackOff", "2025-03-01T11:00:00Z"),
                                     Seen("c", "Started", "2025-03-01T10:00:00Z")};
  // No name matches "zzz", yet the total stays 3. Descending by last seen gives b (11:00), c
  // (10:00), a (09:00), and the first page of two keeps b and c.
  resource::EventList list = resource::CreateEventList(
      events, QueryOf("filterBy=name,zzz&sortBy=d,lastSeen&itemsPerPage=2&page=1"));
  EXPECT_EQ(list.list_meta.total_items, 3);
  ASSERT_EQ(list.events.size(), 2u);
  EXPECT_EQ(list.events[0].object_meta.name, "b");
  EXPECT_EQ(list.events[1].object_meta.name, "c");

  // Three events at two a page fill pages 1 and 2, so page 3 is empty. It still reports the full
  // total, and its events are [] rather than null.
  resource::EventList past_end =
      resource::CreateEventList(events, QueryOf("itemsPerPage=2&page=3"));
  EXPECT_EQ(json::Marshal(past_end), R"({"listMeta":{"totalItems":3},"events":[],"errors":null})");
  EXPECT_EQ(json::Marshal(resource::EmptyEventList()),
            R"({"listMeta":{"totalItems":0},"events":[],"errors":null})");
}

// The message is kept beside the reason because the test numbers its events there, which shows
// which of several equal reasons survived.
std::vector<std::string> Reasons(const std::vector<resource::Event>& warnings) {
  std::vector<std::string> out;
  for (const auto& w : warnings) out.push_back(w.reason + "/" + w.message);
  return out;
}

TEST(PodWarnings, DistinctReasonsOfWarningsAboutPodsThatAreNotWell) {
  std::vector<kube::Pod> pods = {
      MakePod("crashing", "Running", "", "False"), MakePod("done", "Succeeded"),
      MakePod("ready", "Running", "", "True"), MakePod("waiting", "Pending")};
  // MakePod gives a pod the UID "uid-" plus its name, which is how these events find their pods.
  std::vector<kube::Event> events = {
      MakeEvent("uid-crashing", "BackOff", "Warning", "1"),
      MakeEvent("uid-done", "Failed", "Warning", "2"),
      MakeEvent("uid-waiting", "FailedScheduling", "", "3"),  // untyped, a warning by reason
      MakeEvent("uid-crashing", "BackOff", "Warning", "4"),
      MakeEvent("uid-ready", "Unhealthy", "Warning", "5"),
      MakeEvent("uid-waiting", "BackOff", "Warning", "6"),
      MakeEvent("uid-waiting", "Pulled", "Normal", "7")};
  std::vector<const kube::Pod*> all = {&pods[0], &pods[1], &pods[2], &pods[3]};
  // Events 2 and 5 drop out because their pods have succeeded or are ready, 7 because it is
  // Normal, and 4 and 6 because BackOff was already taken from event 1, even though 6 is about
  // another pod.
  EXPECT_EQ(Reasons(resource::GetPodsEventWarnings(events, all)),
            (std::vector<std::string>{"BackOff/1", "FailedScheduling/3"}));
  // With just the waiting pod asked for, event 6 is the first BackOff and now appears.
  EXPECT_EQ(Reasons(resource::GetPodsEventWarnings(events, {&pods[3]})),
            (std::vector<std::string>{"FailedScheduling/3", "BackOff/6"}));
  // Both pods do have warnings, 2 and 5, so the empty result comes from the state of the pods.
  EXPECT_TRUE(resource::GetPodsEventWarnings(events, {&pods[1], &pods[2]}).empty());
  EXPECT_TRUE(resource::GetPodsEventWarnings({}, all).empty());

  // One index answers for several sets of pods, and must agree with the lists above on whether
  // there is a warning.
  resource::PodWarnings index(events);
  EXPECT_TRUE(index.Any({&pods[0]}));
  EXPECT_FALSE(index.Any({&pods[1], &pods[2]}));
  // The warnings keep only message, reason and type.
  EXPECT_EQ(json::Marshal(resource::GetPodsEventWarnings(events, {&pods[0]})),
            R"([{"objectMeta":{"creationTimestamp":null},"typeMeta":{},"message":"1",)"
            R"("sourceComponent":"","sourceHost":"","object":"","count":0,"firstSeen":null,)"
            R"("lastSeen":null,"reason":"BackOff","type":"Warning"}])");
}

}  // namespace
