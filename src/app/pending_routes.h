// The routes of handler groups not built yet: routed, answering code 501 after the
// session check. When a group is built, its controller gets this table as Routes() and
// its line in app/router.cpp names the controller instead.
#pragma once

#include <array>

#include "web/action.h"

namespace app::pending {

using Row = web::ControllerRoute<web::BaseController>;

inline constexpr auto kNamespaceController = std::to_array<Row>({
    {"GET", "/v1/namespace", "Get"},
    {"GET", "/v1/namespace/:name", "GetDetail"},
    {"GET", "/v1/namespace/:name/event", "GetNamespaceEventList"},
});

inline constexpr auto kDaemonSetController = std::to_array<Row>({
    {"GET", "/v1/daemonset", "Get"},
    {"GET", "/v1/daemonset/:namespace", "Get"},
    {"GET", "/v1/daemonset/:namespace/:name", "Detail"},
    {"GET", "/v1/daemonset/:namespace/:name/pod", "GetDaemonSetPodList"},
    {"GET", "/v1/daemonset/:namespace/:name/event", "GetDaemonSetventList"},
    {"GET", "/v1/daemonset/:namespace/:name/service", "GetDaemonSetServiceList"},
});

inline constexpr auto kStatefulSetController = std::to_array<Row>({
    {"GET", "/v1/statefulset", "Get"},
    {"GET", "/v1/statefulset/:namespace", "Get"},
    {"GET", "/v1/statefulset/:namespace/:name", "Detail"},
    {"GET", "/v1/statefulset/:namespace/:name/pod", "GetStatefulSetPodList"},
    {"GET", "/v1/statefulset/:namespace/:name/event", "GetStatefulSetEventList"},
});

inline constexpr auto kConfigMapController = std::to_array<Row>({
    {"GET", "/v1/configmap", "Get"},
    {"GET", "/v1/configmap/:namespace", "Get"},
    {"GET", "/v1/configmap/:namespace/:name", "Detail"},
});

inline constexpr auto kSecretController = std::to_array<Row>({
    {"GET", "/v1/secret", "Get"},
    {"GET", "/v1/secret/:namespace", "Get"},
    {"GET", "/v1/secret/:namespace/:name", "Detail"},
});

inline constexpr auto kPersistentVolumesController = std::to_array<Row>({
    {"GET", "/v1/persistentvolume", "Get"},
    {"GET", "/v1/persistentvolume/:name", "Detail"},
});

}  // namespace app::pending
