/*
 * Fetches Kubernetes events, gives untyped ones a type drawn from their reason, and turns them
 * into sorted pages or into short pod warnings. The list functions type the events first and then
 * call CreateEventList, since ToEvent copies the type as it stands. GetPodsEvents leaves events
 * untyped, which PodWarnings can take because it asks EventType itself. Cells, pages and warnings
 * refer to the caller's events instead of owning them, so the event vector has to stay alive and
 * unchanged while they are in use.
 */
#include "resource/event/event.h"

#include <algorithm>
#include <unordered_set>

#include "client/errors.h"
#include "kube/kinds.h"
#include "kube/selector.h"
#include "resource/dataselect/dataselect.h"
#include "util/log.h"
#include "util/text.h"

namespace resource {

namespace {

dataselect::StdComparableTime TimeValue(const kube::Time& t) {
  return dataselect::StdComparableTime::FromUnix(t.Unix());
}

// Returns a reference into the event, so the event must outlive it. When both times are zero the
// result is the zero eventTime.
const kube::Time& FirstSeen(const kube::Event& e) {
  return e.first_timestamp.IsZero() ? e.event_time : e.first_timestamp;
}
// Falls back in two steps, lastTimestamp, then firstTimestamp, then eventTime. An event with only
// eventTime 10:00 is thus first and last seen at 10:00.
const kube::Time& LastSeen(const kube::Event& e) {
  return e.last_timestamp.IsZero() ? FirstSeen(e) : e.last_timestamp;
}

constexpr std::string_view kWarning = "Warning";
constexpr std::string_view kNormal = "Normal";

}  // namespace

std::optional<dataselect::ComparableValue> EventCell::GetProperty(std::string_view name) const {
  const kube::Event& e = object();
  if (name == dataselect::kReasonProperty) {
    return dataselect::StdComparableString::Borrowed(e.reason);
  }
  // The times the event is shown with, so that new-style events (eventTime only) sort
  // where their shown time puts them rather than before every other event.
  if (name == dataselect::kFirstSeenProperty) return TimeValue(FirstSeen(e));
  if (name == dataselect::kLastSeenProperty) return TimeValue(LastSeen(e));
  return ObjectCell::GetProperty(name);
}

// The fragments have to be lower case, because isFailedReason lowers only the reason before it
// searches.
const std::vector<std::string_view>& FailedReasonPartials() {
  static const std::vector<std::string_view> partials = {
      "failed",       "err",      "exceeded", "invalid", "unhealthy", "mismatch",
      "insufficient", "conflict", "outof",    "nil",     "backoff"};
  return partials;
}

// A plain substring search: "FailedScheduling" becomes "failedscheduling" and matches "failed". An
// empty reason matches none of the listed fragments, so such an event counts as normal.
bool isFailedReason(std::string_view reason, const std::vector<std::string_view>& partials) {
  const std::string lower = util::ToLower(reason);
  return std::any_of(partials.begin(), partials.end(),
                     [&](std::string_view p) { return lower.find(p) != std::string::npos; });
}

// A type that is set wins over the reason: a "Normal" event with reason "BackOff" stays "Normal".
// The view points into the event's own type or at a constant, so it must not be used after that
// type changes.
std::string_view EventType(const kube::Event& event) {
  if (!event.type.empty()) return event.type;
  return isFailedReason(event.reason, FailedReasonPartials()) ? kWarning : kNormal;
}

void FillEventsType(std::vector<kube::Event>& events) {
  for (kube::Event& e : events) {
    // The check means EventType can only return one of the constants here, never a view into the
    // string being assigned.
    if (e.type.empty()) e.type = std::string(EventType(e));
  }
}

// The pointers refer to elements of `events`; growing or destroying that vector invalidates them.
std::vector<const kube::Event*> getWarningEvents(const std::vector<kube::Event>& events) {
  std::vector<const kube::Event*> out;
  for (const kube::Event& e : events) {
    if (EventType(e) == kWarning) out.push_back(&e);
  }
  return out;
}

Event ToEvent(const kube::Event& e) {
  Event out;
  out.object_meta = NewObjectMeta(e.metadata);
  out.type_meta = NewTypeMeta(kResourceKindEvent);
  out.message = e.message;
  out.source_component = e.source.component;
  out.source_host = e.source.host;
  out.object = e.involved_object.field_path;
  out.object_kind = e.involved_object.kind;
  out.object_name = e.involved_object.name;
  out.object_namespace = e.involved_object.namespace_;
  out.count = e.count;
  out.first_seen = FirstSeen(e);
  out.last_seen = LastSeen(e);
  out.reason = e.reason;
  out.type = e.type;
  return out;
}

// The cells refer to `events` and the page refers to the cells, so both must live until the last
// ToEvent. With 120 events and a page of 10, the total is 120 and ten records are built.
EventList CreateEventList(const std::vector<kube::Event>& events,
                          const dataselect::DataSelectQuery& query) {
  std::vector<EventCell> cells(events.begin(), events.end());
  EventList list;
  list.list_meta.total_items = static_cast<int64_t>(events.size());
  std::vector<const EventCell*> page = dataselect::GenericDataSelect(cells, query);
  list.events.reserve(page.size());
  for (const EventCell* cell : page) list.events.push_back(ToEvent(cell->object()));
  return list;
}

const EventList& EmptyEventList() {
  static const EventList empty;
  return empty;
}

std::vector<kube::Event> GetEvents(kube::Client& client, std::string_view ns,
                                   std::string_view name) {
  // Built from a term rather than parsed from text, so that no character of the name can
  // add or change a term.
  kube::fields::Selector selector =
      kube::fields::OneTermEqualSelector("involvedObject.name", std::string(name));
  EventListChannel channel = GetEventListChannelWithOptions(
      client, dataselect::NewNamespaceQuery({std::string(ns)}), {"", selector.String()}, 1);
  std::shared_ptr<kube::EventList> list = ReadListOrThrow(channel);
  // Typed here because CreateEventList, to which callers pass the result, does no typing of its
  // own.
  FillEventsType(list->items);
  return std::move(list->items);
}

EventList GetResourceEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                            std::string_view ns, std::string_view name) {
  std::vector<kube::Event> events;
  std::exception_ptr error;
  try {
    // If the fetch throws, `events` stays empty and `error` is set; after a success `error` stays
    // null.
    events = GetEvents(client, ns, name);
  } catch (...) {
    error = std::current_exception();
  }
  auto [errors, critical] = client::AppendError(error, {});
  // A critical error leaves as the original exception. Any other ends up in the list's errors,
  // beside zero events.
  if (critical) std::rethrow_exception(error);
  EventList list = CreateEventList(events, query);
  list.errors = std::move(errors);
  return list;
}

std::vector<kube::Event> GetPodsEvents(kube::Client& client, std::string_view ns,
                                       const std::vector<const kube::Pod*>& pods) {
  dataselect::NamespaceQuery ns_query;
  // An empty `ns` must not be added as a name: the query without namespaces is the one that covers
  // all of them.
  if (!ns.empty()) ns_query.namespaces.emplace_back(ns);
  EventListChannel channel =
      GetEventListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  std::shared_ptr<kube::EventList> list = ReadListOrThrow(channel);
  std::vector<kube::Event> out;
  // Comes after the read, so a failed list still throws when no pods were given.
  if (pods.empty() || list->items.empty()) return out;
  // The set holds views of the pods' UIDs, which live as long as the caller's pods. A pod listed
  // twice collapses into one entry, and the result keeps the order of the event list.
  std::unordered_set<std::string_view> uids;
  for (const kube::Pod* pod : pods) uids.insert(pod->metadata.uid);
  for (kube::Event& e : list->items) {
    if (uids.contains(e.involved_object.uid)) out.push_back(std::move(e));
  }
  return out;
}

EventList GetNodeEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                        std::string_view node_name) {
  // The node is fetched first because the searches need its UID, and an unknown node fails here
  // before any event is listed.
  kube::Node node = kube::GetObject<kube::Node>(client, "", node_name);
  // The node as involved object; kubelets name it by its UID or, in older versions, by its
  // name in the UID field.
  auto search = [&](const std::string& uid) {
    kube::StringMap set = {{"involvedObject.kind", "Node"},
                           {"involvedObject.name", node.metadata.name},
                           {"involvedObject.namespace", ""},
                           {"involvedObject.uid", uid}};
    std::vector<kube::Event> found;
    NonCriticalErrors dropped;  // the event list answer carries no errors
    // After a non-critical error `found` is still empty, so one search can fail that way and the
    // other's events are still shown.
    CollectNonCritical(dropped, [&] {
      found = kube::ListObjects<kube::Event>(client, "",
                                             {"", kube::fields::SelectorFromSet(set).String()})
                  .items;
    });
    return found;
  };
  // The UID search runs first though its events are placed last, so if both searches would fail
  // critically, its error is the one thrown.
  std::vector<kube::Event> by_uid = search(node.metadata.uid);
  std::vector<kube::Event> events = search(node.metadata.name);
  events.insert(events.end(), std::make_move_iterator(by_uid.begin()),
                std::make_move_iterator(by_uid.end()));
  FillEventsType(events);
  return CreateEventList(events, query);
}

EventList GetNamespaceEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                             std::string_view ns) {
  // No error is collected here: even a non-critical one throws, unlike in
  // GetEventListFromChannels.
  std::vector<kube::Event> events =
      kube::ListObjects<kube::Event>(client, ns, kube::ListEverything()).items;
  FillEventsType(events);
  return CreateEventList(events, query);
}

EventList GetEventList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                       const dataselect::DataSelectQuery& query) {
  logs::Stderrf("Getting list of events in namespace: {}", ns_query.ToRequestParam());
  ResourceChannelSet channels;
  channels.event_list = GetEventListChannelWithOptions(client, ns_query, kube::ListEverything(), 1);
  return GetEventListFromChannels(channels, query);
}

EventList GetEventListFromChannels(ResourceChannelSet& channels,
                                   const dataselect::DataSelectQuery& query) {
  NonCriticalErrors errors;
  std::shared_ptr<kube::EventList> events = ReadList(*channels.event_list, errors);
  // Must run before CreateEventList, which copies the types into the records.
  FillEventsType(events->items);
  EventList list = CreateEventList(events->items, query);
  list.errors = std::move(errors);
  return list;
}

// A Running pod without a Ready condition, or with Ready "Unknown", is well; a Pending or Failed
// pod never is.
bool IsPodWell(const kube::Pod& pod) {
  if (pod.status.phase == "Succeeded") return true;
  if (pod.status.phase != "Running") return false;
  return std::none_of(
      pod.status.conditions.begin(), pod.status.conditions.end(),
      [](const kube::Condition& c) { return c.type == "Ready" && c.status == "False"; });
}

// Stores positions instead of pointers, so that Of can restore event order by sorting numbers. The
// keys are views of the UIDs inside `events`.
PodWarnings::PodWarnings(const std::vector<kube::Event>& events) : events_(&events) {
  for (size_t i = 0; i < events.size(); ++i) {
    if (EventType(events[i]) == kWarning) {
      by_uid_[events[i].involved_object.uid].push_back(static_cast<uint32_t>(i));
    }
  }
}

std::vector<Event> PodWarnings::Of(const std::vector<const kube::Pod*>& pods) const {
  std::vector<uint32_t> positions;
  for (const kube::Pod* pod : pods) {
    if (IsPodWell(*pod)) continue;
    auto it = by_uid_.find(pod->metadata.uid);
    if (it != by_uid_.end())
      positions.insert(positions.end(), it->second.begin(), it->second.end());
  }
  std::vector<Event> out;
  if (positions.empty()) return out;
  // Back to event order, each event once (a pod may be listed twice).
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::unordered_set<std::string_view> reasons;
  for (uint32_t i : positions) {
    const kube::Event& e = (*events_)[i];
    // Reasons are compared across all the pods: if A and B both have "BackOff" warnings, only the
    // earliest in event order is kept, with its message.
    if (!reasons.insert(e.reason).second) continue;
    Event warning;
    warning.message = e.message;
    warning.reason = e.reason;
    // The events may still be untyped, so the type is worked out here and not copied from the
    // event.
    warning.type = std::string(EventType(e));
    out.push_back(std::move(warning));
  }
  return out;
}

// A UID is in the map only with at least one position, so finding it is enough and no warning has
// to be built.
bool PodWarnings::Any(const std::vector<const kube::Pod*>& pods) const {
  return std::any_of(pods.begin(), pods.end(), [&](const kube::Pod* pod) {
    return !IsPodWell(*pod) && by_uid_.contains(pod->metadata.uid);
  });
}

// Indexes all events on each call; for many sets of pods over the same events, keep one
// PodWarnings and call Of.
std::vector<Event> GetPodsEventWarnings(const std::vector<kube::Event>& events,
                                        const std::vector<const kube::Pod*>& pods) {
  return PodWarnings(events).Of(pods);
}

}  // namespace resource
