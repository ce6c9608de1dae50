// The services of a daemon set: those of its namespace whose selector its matchLabels
// satisfy (FilterDaemonSetServices), as a paged service list.
#pragma once

#include <string_view>

#include "kube/client.h"
#include "resource/dataselect/query.h"
#include "resource/service/service.h"

namespace resource {

// Throws the API's error for a missing daemon set and a critical error of the service
// fetch; a refused service fetch gives an empty list carrying the error.
ServiceList GetDaemonSetServices(kube::Client& client, const dataselect::DataSelectQuery& query,
                                 std::string_view ns, std::string_view name);

}  // namespace resource
