// List fetching: each list a view needs is fetched by a task of its own, started at once,
// which hands its result over a pair of channels (the list, then the error), so that the
// Kubernetes calls of one view run side by side and the view waits only for the slowest.
//
//   resource::ResourceChannelSet channels;
//   channels.pod_list = resource::GetPodListChannelWithOptions(client, ns, {}, 1);
//   channels.event_list = resource::GetEventListChannelWithOptions(client, ns, {}, 1);
//   resource::NonCriticalErrors errors;
//   auto pods = resource::ReadList(*channels.pod_list, errors);      // throws when critical
//   auto events = resource::ReadList(*channels.event_list, errors);
//
// A fetch puts the same list and the same error on its pair as many times as the read
// count, into channels of that capacity, so it never waits for a reader. Reading a pair
// more often than that waits for ever. A failed call delivers an empty list and its
// error (kube::StatusError, or whatever the call threw).
//
// Thread safety: a pair is read from one thread. A pair owns its task: destroying the pair
// waits for the task's Kubernetes call to end, so that no request leaves work behind.
#pragma once

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "client/errors.h"
#include "kube/client.h"
#include "kube/kinds.h"
#include "kube/selector.h"
#include "kube/types/apps.h"
#include "kube/types/core.h"
#include "resource/common/errors.h"
#include "resource/dataselect/namespace_query.h"
#include "util/channel.h"

namespace resource {

// Whether a fetch keeps only the items of the namespace query's namespaces (a query of
// several namespaces lists all of them from the API server).
enum class Narrowing { kByNamespace, kNone };

template <class T>
class ListChannel {
 public:
  using ListPtr = std::shared_ptr<kube::List<T>>;

  ListChannel() = default;
  ListChannel(ListChannel&&) noexcept = default;
  ListChannel& operator=(ListChannel&&) noexcept = default;

  // Reader side, once per read count each, List() first: wait for the fetch.
  ListPtr List() { return *state_->list.Receive(); }
  std::exception_ptr Error() { return *state_->error.Receive(); }

  // Starts the fetch: objects of kind T in `ns_query`'s namespace (all namespaces when it
  // names none or several), selected by `options`. The task holds its own copy of the
  // client (copies share one connection pool).
  static ListChannel Start(kube::Client& client, dataselect::NamespaceQuery ns_query,
                           kube::ListOptions options, int read_count, Narrowing narrowing) {
    ListChannel c;
    c.state_ = std::make_shared<State>(static_cast<size_t>(std::max(read_count, 1)));
    c.task_ = std::jthread([state = c.state_, client, ns_query = std::move(ns_query),
                            options = std::move(options), read_count, narrowing]() mutable {
      ListPtr list;
      std::exception_ptr error;
      try {
        list = std::make_shared<kube::List<T>>(
            kube::ListObjects<T>(client, ns_query.ToRequestParam(), options));
        if (narrowing == Narrowing::kByNamespace && !ns_query.namespaces.empty()) {
          std::erase_if(list->items,
                        [&](const T& item) { return !ns_query.Matches(item.metadata.namespace_); });
        }
      } catch (...) {
        error = std::current_exception();
        list = std::make_shared<kube::List<T>>();
      }
      for (int i = 0; i < read_count; ++i) {
        state->list.Send(list);
        state->error.Send(error);
      }
    });
    return c;
  }

 private:
  struct State {
    explicit State(size_t capacity) : list(capacity), error(capacity) {}
    util::Channel<ListPtr> list;
    util::Channel<std::exception_ptr> error;
  };
  std::shared_ptr<State> state_;
  std::jthread task_;  // declared last: joined before the state is released
};

using PodListChannel = ListChannel<kube::Pod>;
using EventListChannel = ListChannel<kube::Event>;
using EndpointListChannel = ListChannel<kube::Endpoints>;
using ServiceListChannel = ListChannel<kube::Service>;
using ConfigMapListChannel = ListChannel<kube::ConfigMap>;
using PersistentVolumeListChannel = ListChannel<kube::PersistentVolume>;
using DeploymentListChannel = ListChannel<kube::Deployment>;
using ReplicaSetListChannel = ListChannel<kube::ReplicaSet>;
using DaemonSetListChannel = ListChannel<kube::DaemonSet>;
using StatefulSetListChannel = ListChannel<kube::StatefulSet>;
using JobListChannel = ListChannel<kube::Job>;
using CronJobListChannel = ListChannel<kube::CronJob>;

// The one fetch behind the named ones below.
template <class T>
ListChannel<T> GetListChannel(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                              kube::ListOptions options, int read_count,
                              Narrowing narrowing = Narrowing::kByNamespace) {
  return ListChannel<T>::Start(client, ns_query, std::move(options), read_count, narrowing);
}

// clang-format off
inline PodListChannel GetPodListChannelWithOptions(kube::Client& c, const dataselect::NamespaceQuery& q, kube::ListOptions o, int n) { return GetListChannel<kube::Pod>(c, q, std::move(o), n); }
inline EventListChannel GetEventListChannelWithOptions(kube::Client& c, const dataselect::NamespaceQuery& q, kube::ListOptions o, int n) { return GetListChannel<kube::Event>(c, q, std::move(o), n); }
inline EndpointListChannel GetEndpointListChannelWithOptions(kube::Client& c, const dataselect::NamespaceQuery& q, kube::ListOptions o, int n) { return GetListChannel<kube::Endpoints>(c, q, std::move(o), n, Narrowing::kNone); }
inline ReplicaSetListChannel GetReplicaSetListChannelWithOptions(kube::Client& c, const dataselect::NamespaceQuery& q, kube::ListOptions o, int n) { return GetListChannel<kube::ReplicaSet>(c, q, std::move(o), n); }
inline ServiceListChannel GetServiceListChannel(kube::Client& c, const dataselect::NamespaceQuery& q, int n) { return GetListChannel<kube::Service>(c, q, kube::ListEverything(), n); }
inline ConfigMapListChannel GetConfigMapListChannel(kube::Client& c, const dataselect::NamespaceQuery& q, int n) { return GetListChannel<kube::ConfigMap>(c, q, kube::ListEverything(), n); }
inline PersistentVolumeListChannel GetPersistentVolumeListChannel(kube::Client& c, int n) { return GetListChannel<kube::PersistentVolume>(c, {}, kube::ListEverything(), n, Narrowing::kNone); }
inline DeploymentListChannel GetDeploymentListChannel(kube::Client& c, const dataselect::NamespaceQuery& q, int n) { return GetListChannel<kube::Deployment>(c, q, kube::ListEverything(), n); }
inline DaemonSetListChannel GetDaemonSetListChannel(kube::Client& c, const dataselect::NamespaceQuery& q, int n) { return GetListChannel<kube::DaemonSet>(c, q, kube::ListEverything(), n); }
inline StatefulSetListChannel GetStatefulSetListChannel(kube::Client& c, const dataselect::NamespaceQuery& q, int n) { return GetListChannel<kube::StatefulSet>(c, q, kube::ListEverything(), n); }
inline JobListChannel GetJobListChannel(kube::Client& c, const dataselect::NamespaceQuery& q, int n) { return GetListChannel<kube::Job>(c, q, kube::ListEverything(), n); }
inline CronJobListChannel GetCronJobListChannel(kube::Client& c, const dataselect::NamespaceQuery& q, int n) { return GetListChannel<kube::CronJob>(c, q, kube::ListEverything(), n); }
// clang-format on

// The pairs a list function hands to its reader (the functions whose names end in
// FromChannels); the caller fills the pairs the reader uses.
struct ResourceChannelSet {
  std::optional<PodListChannel> pod_list;
  std::optional<EventListChannel> event_list;
  std::optional<EndpointListChannel> endpoint_list;
  std::optional<ServiceListChannel> service_list;
  std::optional<ConfigMapListChannel> config_map_list;
  std::optional<PersistentVolumeListChannel> persistent_volume_list;
  std::optional<DeploymentListChannel> deployment_list;
  std::optional<ReplicaSetListChannel> replica_set_list;
  std::optional<DaemonSetListChannel> daemon_set_list;
  std::optional<StatefulSetListChannel> stateful_set_list;
  std::optional<JobListChannel> job_list;
  std::optional<CronJobListChannel> cron_job_list;
};

// Reads one pair: the list, then its error through client::AppendError with `errors`. A
// non-critical error is added to `errors` and the (empty) list comes back; a critical
// one is thrown, localised.
template <class T>
std::shared_ptr<kube::List<T>> ReadList(ListChannel<T>& channel, NonCriticalErrors& errors) {
  std::shared_ptr<kube::List<T>> list = channel.List();
  auto [kept, critical] = client::AppendError(channel.Error(), std::move(errors));
  errors = std::move(kept);
  if (critical) std::rethrow_exception(critical);
  return list;
}

// Reads one pair where every error fails the view: the list, or the error as the call threw
// it (neither localised nor kept as non-critical).
template <class T>
std::shared_ptr<kube::List<T>> ReadListOrThrow(ListChannel<T>& channel) {
  std::shared_ptr<kube::List<T>> list = channel.List();
  if (std::exception_ptr error = channel.Error()) std::rethrow_exception(error);
  return list;
}

}  // namespace resource
