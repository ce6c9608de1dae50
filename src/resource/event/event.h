// Events: the events of one object, of a set of pods, of a node, of a namespace and of the
// whole cluster; the typing of untyped events by their reason; their conversion into the
// console's Event record; paged event lists; and the distinct warnings of pods that are
// not well, which the pod lists show beside each pod.
//
// The Get* functions call the API server through the client they are given and throw
// kube::StatusError (or the selector's error) with the API's text; non-critical errors
// (403, 401) are carried in the list's "errors" where a function collects them.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kube/client.h"
#include "kube/types/core.h"
#include "resource/common/event.h"
#include "resource/common/object_cell.h"
#include "resource/common/resource_channels.h"
#include "resource/dataselect/cell.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/query.h"

namespace resource {

// An event as the selection engine sees it: "name", "namespace", "creationTimestamp",
// "reason", "firstSeen" and "lastSeen" (the times ToEvent shows). The event must outlive
// the cell.
class EventCell : public ObjectCell<kube::Event> {
 public:
  using ObjectCell::ObjectCell;
  std::optional<dataselect::ComparableValue> GetProperty(std::string_view name) const override;
};

// The lower-case reason fragments that mark an untyped event as a warning, in order.
const std::vector<std::string_view>& FailedReasonPartials();

// Whether the reason, in lower case, contains any of the fragments.
bool isFailedReason(std::string_view reason, const std::vector<std::string_view>& partials);

// The event's type, or for an untyped one "Warning" when its reason is a failed reason,
// else "Normal".
std::string_view EventType(const kube::Event& event);

// Sets every empty type in place to EventType.
void FillEventsType(std::vector<kube::Event>& events);

// The events whose type (as EventType gives it) is "Warning", in order.
std::vector<const kube::Event*> getWarningEvents(const std::vector<kube::Event>& events);

// The console's record of one event: firstSeen is firstTimestamp, or eventTime when that
// is zero; lastSeen is lastTimestamp, or firstSeen when that is zero.
Event ToEvent(const kube::Event& event);

// The page of `events` (sorted and paged, never filtered), converted; "totalItems" is the
// number handed in, "errors" null.
EventList CreateEventList(const std::vector<kube::Event>& events,
                          const dataselect::DataSelectQuery& query);

// Total 0, no events, errors null. Never modified.
const EventList& EmptyEventList();

// The events in namespace `ns` whose involved object is named `name` (any text: the field
// selector holds it as one escaped value), typed. Throws the list's error.
std::vector<kube::Event> GetEvents(kube::Client& client, std::string_view ns,
                                   std::string_view name);

// GetEvents as a paged list; a non-critical error gives an empty list carrying it.
EventList GetResourceEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                            std::string_view ns, std::string_view name);

// The events (untyped as sent) whose involved object is one of the pods, by UID; all
// namespaces when `ns` is empty. Throws the list's error.
std::vector<kube::Event> GetPodsEvents(kube::Client& client, std::string_view ns,
                                       const std::vector<const kube::Pod*>& pods);

// The node's events (about the node by its UID, and by its name as UID, the latter
// first). Throws the get's error, or a critical list error; non-critical ones are dropped.
EventList GetNodeEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                        std::string_view node_name);

// Every event of the namespace, typed; "errors" null.
EventList GetNamespaceEvents(kube::Client& client, const dataselect::DataSelectQuery& query,
                             std::string_view ns);

// Every event of the queried namespaces, typed, with the non-critical errors.
EventList GetEventList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                       const dataselect::DataSelectQuery& query);
EventList GetEventListFromChannels(ResourceChannelSet& channels,
                                   const dataselect::DataSelectQuery& query);

// Whether a pod is well: phase Succeeded, or Running with no Ready condition "False".
bool IsPodWell(const kube::Pod& pod);

// The warnings of pods over one event list, for many look-ups: the warning events by the
// UID of their object. Holds pointers into `events`, which must outlive it.
class PodWarnings {
 public:
  explicit PodWarnings(const std::vector<kube::Event>& events);

  // GetPodsEventWarnings(events, pods).
  std::vector<Event> Of(const std::vector<const kube::Pod*>& pods) const;
  // Whether Of(pods) is not empty.
  bool Any(const std::vector<const kube::Pod*>& pods) const;

 private:
  const std::vector<kube::Event>* events_;
  std::unordered_map<std::string_view, std::vector<uint32_t>> by_uid_;  // event positions
};

// The warning events about the pods that are not well, in event order, the first of each
// distinct reason, each reduced to its message, reason and type.
std::vector<Event> GetPodsEventWarnings(const std::vector<kube::Event>& events,
                                        const std::vector<const kube::Pod*>& pods);

}  // namespace resource
