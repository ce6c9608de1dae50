#include "resource/secret/secret.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <exception>

#include "client/errors.h"
#include "kube/kinds.h"
#include "kube/selector.h"
#include "resource/common/select_page.h"
#include "resource/dataselect/dataselect.h"
#include "util/log.h"

namespace resource {

namespace {

Secret toSecret(const kube::Secret& s) {
  return {NewObjectMeta(s.metadata), NewTypeMeta(kResourceKindSecret), s.type};
}

// The query as the process log has always shown it: &{[demo kube-system]}.
std::string LogText(const dataselect::NamespaceQuery& q) {
  return fmt::format("&{{[{}]}}", fmt::join(q.namespaces, " "));
}

}  // namespace

SecretList ToSecretList(const std::vector<kube::Secret>& secrets, NonCriticalErrors errors,
                        const dataselect::DataSelectQuery& query) {
  Page<Secret> page = SelectPage<SecretCell>(secrets, query, toSecret);
  SecretList list;
  list.list_meta = page.list_meta;
  list.secrets = std::move(page.items);
  list.errors = std::move(errors);
  return list;
}

SecretDetail BuildSecretDetail(const kube::Secret& secret) {
  return {toSecret(secret), secret.data};
}

SecretList GetSecretList(kube::Client& client, const dataselect::NamespaceQuery& ns_query,
                         const dataselect::DataSelectQuery& query) {
  logs::Stderrf("Getting list of secrets in {} namespace", LogText(ns_query));
  kube::List<kube::Secret> secrets;
  NonCriticalErrors errors;
  CollectNonCritical(errors, [&] {
    secrets =
        kube::ListObjects<kube::Secret>(client, ns_query.ToRequestParam(), kube::ListEverything());
  });
  // Several namespaces are asked of the API server as all of them; keep only those asked
  // for, as every other list does, rather than answer secrets nobody asked to see.
  std::erase_if(secrets.items,
                [&](const kube::Secret& s) { return !ns_query.Matches(s.metadata.namespace_); });
  return ToSecretList(secrets.items, std::move(errors), query);
}

SecretDetail GetSecretDetail(kube::Client& client, std::string_view ns, std::string_view name) {
  logs::Stderrf("Getting details of {} secret in {} namespace", name, ns);
  return BuildSecretDetail(kube::GetObject<kube::Secret>(client, ns, name));
}

}  // namespace resource
