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
// Errors: an operation's failure (a Kubernetes status message, a selector error, ...)
// becomes util::ActionError 400 with its text, logged at error level by the dispatcher.
// Operations throw; they do not log.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "controllers/console_controller.h"
#include "integration/metric/api.h"
#include "json/record_encode.h"
#include "kube/client.h"
#include "resource/dataselect/namespace_query.h"
#include "resource/dataselect/parser.h"
#include "resource/dataselect/query.h"
#include "util/action_error.h"

namespace controllers {

// Whether a list asks for the standard metrics (cpu and memory, summed).
enum class Metrics { kNone, kStandard };

class ResourceController : public ConsoleController {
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
  // The request's own client (GetK8sClientByKubeconfig); throws util::ActionError when it
  // cannot be built.
  std::shared_ptr<kube::Client> ClientOrAnswer();
  // The request's query parameters, for the parsers.
  parser::QueryLookup QueryParams() const;

  // Answers the record `build` returns; its failure becomes util::ActionError 400 with its
  // text (logged after `log_prefix`, when given).
  template <class Build>
  void Answer(Build&& build, std::string_view log_prefix = {}) {
    std::optional<std::invoke_result_t<Build&>> record;
    try {
      record.emplace(build());
    } catch (const util::ActionError&) {
      throw;
    } catch (const std::exception& e) {
      throw Failure(e.what(), log_prefix);
    } catch (...) {
      throw Failure("unknown error", log_prefix);
    }
    SuccessData([&](json::Writer& w) { json::Encode(w, *record); });
  }

 private:
  static util::ActionError Failure(std::string_view text, std::string_view log_prefix);
};

}  // namespace controllers
