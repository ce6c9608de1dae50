// Decoders from the API server's JSON into the typed objects: the generic record decoder
// (json/record_decode.h, one simdjson pass) over the tables of meta_fields.h, core_fields.h
// and apps_fields.h; unknown fields ignored; null and absent fields left zero/empty; a
// repeated key keeps its last value. For every kind X: DecodeX (one object, e.g. a GET
// answer) and DecodeXList (an XList answer, decoded once; large lists item by item).
//
// Errors: malformed JSON, a value of the wrong type or an invalid quantity or time throw
// std::runtime_error "decode <Kind>: <what went wrong>" ("decode PodList: ..." for lists).
//
// The std::string_view forms copy the text once into a padded buffer. The std::string&
// forms avoid that copy: they only grow the string's capacity by the padding simdjson reads
// past the end (its contents stay unchanged), so a body read with that much spare capacity
// is decoded where it lies. Thread-safe: each thread uses a parser of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "kube/types/apps.h"
#include "kube/types/core.h"

namespace kube {

// Spare bytes the std::string& decoders need beyond size() (simdjson's padding).
inline constexpr size_t kDecodePadding = 64;

// An XList answer decoded piece by piece as it arrives (a kube::BodySink feeds it): each
// item is decoded as soon as it is complete and only the unfinished one is kept, so the
// text of a large list is never held whole. Errors as for DecodeXList, thrown by Write or
// Finish. Used by one thread.
template <class T>
class ListDecoder {
 public:
  explicit ListDecoder(std::string_view what);  // "PodList", for messages
  ~ListDecoder();
  ListDecoder(const ListDecoder&) = delete;
  ListDecoder& operator=(const ListDecoder&) = delete;

  void Write(std::string_view piece);
  // The text has ended: the list.
  List<T> Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#define KUBE_DECLARE_DECODERS(Kind)                     \
  extern template class ListDecoder<Kind>;              \
  Kind Decode##Kind(std::string_view json);             \
  Kind Decode##Kind(std::string& json);                 \
  Kind##List Decode##Kind##List(std::string_view json); \
  Kind##List Decode##Kind##List(std::string& json);

KUBE_DECLARE_DECODERS(Pod)
KUBE_DECLARE_DECODERS(Node)
KUBE_DECLARE_DECODERS(Namespace)
KUBE_DECLARE_DECODERS(Event)
KUBE_DECLARE_DECODERS(Service)
KUBE_DECLARE_DECODERS(Endpoints)
KUBE_DECLARE_DECODERS(ConfigMap)
KUBE_DECLARE_DECODERS(Secret)
KUBE_DECLARE_DECODERS(PersistentVolume)
KUBE_DECLARE_DECODERS(PersistentVolumeClaim)
KUBE_DECLARE_DECODERS(ResourceQuota)
KUBE_DECLARE_DECODERS(LimitRange)
KUBE_DECLARE_DECODERS(Deployment)
KUBE_DECLARE_DECODERS(ReplicaSet)
KUBE_DECLARE_DECODERS(DaemonSet)
KUBE_DECLARE_DECODERS(StatefulSet)
KUBE_DECLARE_DECODERS(Job)
KUBE_DECLARE_DECODERS(CronJob)
KUBE_DECLARE_DECODERS(CustomResourceDefinition)

#undef KUBE_DECLARE_DECODERS

// Metadata alone of any object (a custom resource, a kind without a struct).
ObjectMeta DecodeObjectMeta(std::string_view object_json);

}  // namespace kube
