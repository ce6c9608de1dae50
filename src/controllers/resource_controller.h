// The three handler patterns of the resource views, so that an action is one line naming
// its audit texts and its operation:
//
//   ServeList:    /v1/<kind> and /v1/<kind>/:namespace      op(client, ns query, dsq)
//   ServeDetail:  /v1/<kind>/:namespace/:name               op(client, ns, name)
//   ServeSubList: /v1/<kind>/:namespace/:name/<sub>         op(client, dsq, ns, name)
//
// Each writes the audit record first (so a request that fails is recorded too), builds a
// Kubernetes client for the request, reads its path and query parameters, runs the
// operation and answers the record it returns with SuccessData. An operation whose
// arguments include a metric client (after the client) is given none.
//
// Errors: one place, here, turns them into envelopes: the error is logged once at error
// level and answered with code 400 and its text (a Kubernetes status message, a selector
// error, ...). Operations throw; they do not log.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "integration/metric/api.h"
#include "json/record_encode.h"
#include "kube/client.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/parser.h"
#include "resource/dataselect/query.h"
#include "web/base_controller.h"

namespace controllers {

// Whether a list asks for the standard metrics (cpu and memory, summed).
enum class Metrics { kNone, kStandard };

class ResourceController : public web::BaseController {
 protected:
  template <class Op>
  void ServeList(std::string_view module, std::string_view operation, Metrics metrics, Op&& op) {
    RecordSyslog(module, operation);
    std::shared_ptr<kube::Client> client = ClientOrAnswer();
    dataselect::NamespaceQuery ns_query = parser::ParseNamespacePathParameter(Param(":namespace"));
    dataselect::DataSelectQuery query = parser::ParseDataSelectPathParameter(QueryParams());
    if (metrics == Metrics::kStandard) query.metric_query = dataselect::StandardMetrics();
    Answer([&] {
      if constexpr (std::is_invocable_v<Op&, kube::Client&, const dataselect::NamespaceQuery&,
                                        const dataselect::DataSelectQuery&,
                                        metric::MetricClient*>) {
        return op(*client, ns_query, query, nullptr);
      } else {
        return op(*client, ns_query, query);
      }
    });
  }

  template <class Op>
  void ServeDetail(std::string_view module, std::string_view operation, Op&& op) {
    RecordSyslog(module, operation);
    std::shared_ptr<kube::Client> client = ClientOrAnswer();
    std::string ns = Param(":namespace");
    std::string name = Param(":name");
    Answer([&] { return op(*client, ns, name); });
  }

  template <class Op>
  void ServeSubList(std::string_view module, std::string_view operation, Op&& op) {
    RecordSyslog(module, operation);
    std::shared_ptr<kube::Client> client = ClientOrAnswer();
    std::string ns = Param(":namespace");
    std::string name = Param(":name");
    dataselect::DataSelectQuery query = parser::ParseDataSelectPathParameter(QueryParams());
    Answer([&] {
      if constexpr (std::is_invocable_v<Op&, kube::Client&, metric::MetricClient*,
                                        const dataselect::DataSelectQuery&, const std::string&,
                                        const std::string&>) {
        return op(*client, nullptr, query, ns, name);
      } else {
        return op(*client, query, ns, name);
      }
    });
  }

  // For actions that do not fit the three patterns.
  //
  // The request's own client (GetK8sClientByKubeconfig); answers and stops when it cannot
  // be built.
  std::shared_ptr<kube::Client> ClientOrAnswer();
  // The request's query parameters, for the parsers.
  parser::QueryLookup QueryParams() const;

  // Answers the record `build` returns, or its error (logged after `log_prefix`, when
  // given); ends the action on error.
  template <class Build>
  void Answer(Build&& build, std::string_view log_prefix = {}) {
    std::optional<std::invoke_result_t<Build&>> record;
    try {
      record.emplace(build());
    } catch (const std::exception& e) {
      AnswerError(e.what(), log_prefix);
    } catch (...) {
      AnswerError("unknown error", log_prefix);
    }
    SuccessData([&](json::Writer& w) { json::Encode(w, *record); });
  }

 private:
  // Logs the failure and answers code 400 with its text; ends the action.
  [[noreturn]] void AnswerError(std::string_view text, std::string_view log_prefix = {});
};

}  // namespace controllers
