/*
 * Answers from fixed data how a resource kind, given as text, is reached and what may be done with
 * it. The table gives the plural resource, the client and the scope, while the scaling and restart
 * checks compare strings on their own and do not consult the table. A kind added to the table
 * therefore stays neither scalable nor restartable until its name is added to those checks as
 * well.
 */
#include "kube/kind_mapping.h"

namespace kube {

const std::map<ResourceKind, APIMapping>& KindToAPIMapping() {
  // Built on the first call and shared by later ones; C++ runs the initialisation of a local
  // static once even when threads race for it. The returned reference stays valid until static
  // destruction at exit.
  static const std::map<ResourceKind, APIMapping> table = {
      {"configmap", {"configmaps", "restclient", true}},
      {"daemonset", {"daemonsets", "appsclient", true}},
      {"deployment", {"deployments", "appsclient", true}},
      {"event", {"events", "restclient", true}},
      {"horizontalpodautoscaler", {"horizontalpodautoscalers", "autoscalingclient", true}},
      {"ingress", {"ingresses", "networkingclient", true}},
      {"job", {"jobs", "batchclient", true}},
      {"cronjob", {"cronjobs", "betabatchclient", true}},
      {"limitrange", {"limitranges", "restclient", true}},
      {"namespace", {"namespaces", "restclient", false}},
      {"node", {"nodes", "restclient", false}},
      {"persistentvolumeclaim", {"persistentvolumeclaims", "restclient", true}},
      {"persistentvolume", {"persistentvolumes", "restclient", false}},
      {"customresourcedefinition", {"customresourcedefinitions", "apiextensionsclient", false}},
      {"pod", {"pods", "restclient", true}},
      {"replicaset", {"replicasets", "appsclient", true}},
      {"replicationcontroller", {"replicationcontrollers", "restclient", true}},
      {"resourcequota", {"resourcequotas", "restclient", true}},
      {"secret", {"secrets", "restclient", true}},
      {"service", {"services", "restclient", true}},
      {"serviceaccount", {"serviceaccounts", "restclient", true}},
      {"statefulset", {"statefulsets", "appsclient", true}},
      {"storageclass", {"storageclasses", "storageclient", false}},
      {"endpoint", {"endpoints", "restclient", true}},
      {"networkpolicy", {"networkpolicies", "networkingclient", true}},
      {"clusterrole", {"clusterroles", "rbacclient", false}},
      {"clusterrolebinding", {"clusterrolebindings", "rbacclient", false}},
      {"role", {"roles", "rbacclient", true}},
      {"rolebinding", {"rolebindings", "rbacclient", true}},
      {"plugin", {"plugins", "plugin", true}},
  };
  return table;
}

// An unknown kind gives false, not an error, and so does a known one outside this list, such as
// "daemonset".
bool Scalable(const ResourceKind& kind) {
  return kind == "deployment" || kind == "replicaset" || kind == "replicationcontroller" ||
         kind == "statefulset";
}

bool Restartable(const ResourceKind& kind) { return kind == "deployment"; }

}  // namespace kube
