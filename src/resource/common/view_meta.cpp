/*
 * Builds the metadata and kind records with positional initializers, so their values must stay in
 * the member order the header declares.
 */
#include "resource/common/view_meta.h"

namespace resource {

ViewObjectMeta NewObjectMeta(const kube::ObjectMeta& m) {
  return {m.name, m.namespace_, m.labels, m.annotations, m.creation_timestamp, m.uid};
}

TypeMeta NewTypeMeta(std::string_view kind) {
  kube::ResourceKind k(kind);
  return {k, kube::Scalable(k), kube::Restartable(k)};
}

}  // namespace resource
