// Synthetic clusters for benchmarks: nodes, deployments with replica sets and ~10 pods
// each across a few namespaces, and events about those pods that fit their states.
#include <algorithm>
#include <cstdio>
#include <string>

#include "fixtures.h"

namespace ksim {

namespace {

// S takes its string by value and moves it on, so a temporary such as "zone-" + std::to_string(i)
// is not copied again on the way into Json, while a named string such as ns is copied once and
// stays usable by the caller.
Json S(std::string s) { return Json::Str(std::move(s)); }
Json I(int64_t v) { return Json::Int(v); }
Json B(bool b) { return Json::Bool(b); }

// Makes a name suffix of len characters that depends on i alone, so the same options give the same
// names on each run. The characters come out one by one and len only says when to stop, so a short
// suffix is the beginning of a longer one for the same i: Suffix(0, 5) is "j8qnh", and Suffix(0,
// 12) starts with it.
std::string Suffix(int i, int len) {
  static const char* kAlnum = "bcdfghjklmnpqrstvwxz2456789";
  std::string out;
  // The casts matter: unsigned arithmetic wraps by definition, while the same product in int would
  // overflow, which is undefined. The multiplication spreads neighbouring values of i apart: i = 0
  // starts from 12345 and yields 'j' first (12345 % 27 = 6), i = 1 yields '5'.
  unsigned v = static_cast<unsigned>(i) * 2654435761u + 12345u;
  for (int k = 0; k < len; ++k) {
    // 27 is the length of kAlnum, here and in the division below; a change to the alphabet has to
    // change both, or the index may run past its end.
    out.push_back(kAlnum[v % 27]);
    // A 32-bit value holds at most seven base-27 digits, so division alone would leave v at 0 and
    // end the longer suffixes (10, 12 and 16 characters) in a run of 'b'. The terms in i and k
    // keep feeding it: for i = 0, v goes 12345, 457, 16 + 104729 = 104745.
    v = v / 27 + static_cast<unsigned>(i) * 7919u + static_cast<unsigned>(k) * 104729u;
  }
  return out;
}

// The one timestamp used throughout these manifests, in place of the current time, so that their
// text does not change between runs.
const char* kCreated = "2025-01-10T08:00:00Z";

// Index 0 becomes node-0001. The width is a minimum, so index 9999 becomes node-10000, and the
// buffer has room for the digits of any int. Pods compute their nodeName through the same
// function, which is what ties them to a loaded node.
std::string NodeName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "node-%04d", i + 1);
  return name;
}

// The status is the condition's text, not a JSON boolean. For the pressure types "False" is the
// healthy value, for Ready it is "True", so the four conditions that Node writes describe a
// healthy node.
Json NodeCondition(const char* type, const char* status, const char* reason, const char* message) {
  return Json::Object({{"type", S(type)},
                       {"status", S(status)},
                       {"lastHeartbeatTime", S(kCreated)},
                       {"lastTransitionTime", S(kCreated)},
                       {"reason", S(reason)},
                       {"message", S(message)}});
}

// Builds the manifest of node i from its index alone. Size, conditions and versions are the same
// for each node; name, address, pod range, architecture and zone vary with i.
Json Node(int i) {
  const std::string name = NodeName(i);
  // Every fourth node is arm64, beginning with node-0004. The value is used for the label, the
  // kernel version and nodeInfo, which therefore agree.
  const std::string arch = i % 4 == 3 ? "arm64" : "amd64";
  const std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
  Json labels = Json::Object({{"kubernetes.io/os", S("linux")},
                              {"kubernetes.io/arch", S(arch)},
                              {"kubernetes.io/hostname", S(name)}});
  // Just the first node gets this label, so a cluster of any size above zero has a single
  // control-plane node.
  if (i == 0) labels["node-role.kubernetes.io/control-plane"] = S("");
  // Zones repeat every 3 nodes and architectures every 4, so any 12 nodes in a row cover all six
  // pairs of zone and architecture, which gives combined label selectors something to match.
  labels["topology.kubernetes.io/zone"] = S("zone-" + std::to_string(i % 3));
  // Allocatable stays below capacity for CPU, memory and ephemeral storage, as on a node that
  // reserves a part for itself: 7800m out of 8 CPUs leaves 200m reserved.
  return Json::Object(
      {{"apiVersion", S("v1")},
       {"kind", S("Node")},
       {"metadata",
        Json::Object({{"name", S(name)}, {"creationTimestamp", S(kCreated)}, {"labels", labels}})},
       {"spec", Json::Object({{"podCIDR", S("10.244." + std::to_string(i % 256) + ".0/24")}})},
       {"status",
        Json::Object(
            {{"capacity", Json::Object({{"cpu", S("8")},
                                        {"memory", S("32863400Ki")},
                                        {"pods", S("110")},
                                        {"ephemeral-storage", S("102626232Ki")}})},
             {"allocatable", Json::Object({{"cpu", S("7800m")},
                                           {"memory", S("31712424Ki")},
                                           {"pods", S("110")},
                                           {"ephemeral-storage", S("94580335255")}})},
             {"conditions",
              Json::Array({NodeCondition("MemoryPressure", "False", "KubeletHasSufficientMemory",
                                         "kubelet has sufficient memory available"),
                           NodeCondition("DiskPressure", "False", "KubeletHasNoDiskPressure",
                                         "kubelet has no disk pressure"),
                           NodeCondition("PIDPressure", "False", "KubeletHasSufficientPID",
                                         "kubelet has sufficient PID available"),
                           NodeCondition("Ready", "True", "KubeletReady",
                                         "kubelet is posting ready status")})},
             {"addresses",
              Json::Array({Json::Object({{"type", S("InternalIP")}, {"address", S(ip)}}),
                           Json::Object({{"type", S("Hostname")}, {"address", S(name)}})})},
             {"daemonEndpoints",
              Json::Object({{"kubeletEndpoint", Json::Object({{"Port", I(10250)}})}})},
             {"nodeInfo", Json::Object({{"machineID", S(std::string(32, 'a'))},
                                        {"systemUUID", S("ec2a0000-0000-0000-0000-000000000000")},
                                        {"bootID", S("b0000000-0000-0000-0000-000000000000")},
                                        {"kernelVersion", S("6.1.0-18-" + arch)},
                                        {"osImage", S("Debian GNU/Linux 12 (bookworm)")},
                                        {"containerRuntimeVersion", S("containerd://1.7.13")},
                                        {"kubeletVersion", S("v1.32.4")},
                                        {"kubeProxyVersion", S("")},
                                        {"operatingSystem", S("linux")},
                                        {"architecture", S(arch)}})}})}});
}

// The label repeats the name, as the API server does for real namespaces, so selectors that pick a
// namespace by this label work here too.
Json Namespace(const std::string& ns) {
  return Json::Object(
      {{"apiVersion", S("v1")},
       {"kind", S("Namespace")},
       {"metadata",
        Json::Object({{"name", S(ns)},
                      {"creationTimestamp", S(kCreated)},
                      {"labels", Json::Object({{"kubernetes.io/metadata.name", S(ns)}})}})}});
}

// An owner reference written by name; the store completes its uid.
Json OwnerRef(const char* kind, const std::string& name) {
  // Returns the whole ownerReferences array with its single entry, not a bare reference. The fixed
  // apps/v1 fits the two owner kinds used here, Deployment and ReplicaSet. With blockOwnerDeletion
  // set, a Foreground delete of the owner waits until the dependent is gone.
  return Json::Array({Json::Object({{"apiVersion", S("apps/v1")},
                                    {"kind", S(kind)},
                                    {"name", S(name)},
                                    {"controller", B(true)},
                                    {"blockOwnerDeletion", B(true)}})});
}

// Takes the status as text because the caller derives it from a pod's readiness.
Json PodCondition(const char* type, const std::string& status) {
  return Json::Object({{"type", S(type)},
                       {"status", S(status)},
                       {"lastProbeTime", Json()},
                       {"lastTransitionTime", S(kCreated)}});
}

}  // namespace

// Loads nodes first, then namespaces, then each deployment followed by its replica set and pods,
// and events last. Owners are thus stored before the objects that name them, and the events can
// look back at the pods' states. Load throws on a duplicate and nothing is caught here, so a
// second run on a store that already holds node-0001 stops there, and whatever was loaded before a
// failure stays.
void Synthesize(Store& store, const SynthOptions& opts) {
  // Pods need at least one node, because the node of a pod is chosen with pod_index % nodes, which
  // must not divide by zero. So 0 nodes with 5 pods gives one node, and 0 nodes without pods gives
  // none.
  int nodes = std::max(opts.nodes, opts.pods > 0 ? 1 : 0);
  for (int i = 0; i < nodes; ++i) store.Load(Node(i));
  // A request for events alone goes on: it creates bench-0 but no deployment, and its events fall
  // back to kNone below.
  if (opts.pods <= 0 && opts.events <= 0) return;
  // Rounds up to groups of ten: 25 pods give (25 + 9) / 10 = 3 deployments. The lower bound of 1
  // covers a run without pods, where namespaces would otherwise be 0.
  const int deployments = std::max(1, (opts.pods + 9) / 10);
  // Never more namespaces than deployments, so with pods no namespace stays empty: 25 pods use
  // three, 31 or more use four.
  const int namespaces = std::min(4, deployments);
  for (int i = 0; i < namespaces; ++i) {
    std::string ns = "bench-" + std::to_string(i);
    // A fixture may have brought this namespace already, and loading it again would throw as a
    // duplicate.
    if (store.Fetch("", "namespaces", "", ns)) continue;
    store.Load(Namespace(ns));
  }
  enum class PodState { kRunning, kCrashLooping, kPending };
  // What the event loop needs to know of a pod. The strings are copies, since the names they come
  // from are locals of the pod loop.
  struct PodRef {
    std::string ns, name;
    PodState state;
  };
  // Filled in pod_index order, so entry n is pod n.
  std::vector<PodRef> pod_refs;
  // Runs on across deployments, so names, nodes, addresses and states follow a pod's place in the
  // whole cluster, not in its deployment.
  int pod_index = 0;
  // The second condition matters when no pods are wanted: deployments is still 1 then, and without
  // the check an empty deployment would be loaded.
  for (int d = 0; d < deployments && pod_index < opts.pods; ++d) {
    // Deployments are dealt out in turn: with four namespaces, app-0 and app-4 both land in
    // bench-0. App names carry d itself, so they do not repeat between namespaces.
    std::string ns = "bench-" + std::to_string(d % namespaces);
    std::string app = "app-" + std::to_string(d);
    // The last deployment takes the remainder: 25 pods are split 10, 10, 5. The loop condition
    // keeps this above zero.
    int replicas = std::min(10, opts.pods - pod_index);
    // This value goes into the replica set's name, the pod-template-hash label and the replica
    // set's selector; they have to agree for the selector to match the pods.
    std::string hash = Suffix(d, 10);
    std::string rs = app + "-" + hash;
    // One deployment in three, starting with app-0, is a frontend, so a selector on tier picks
    // clearly different shares of the objects.
    std::string tier = d % 3 == 0 ? "frontend" : "backend";
    Json labels = Json::Object({{"app", S(app)}, {"tier", S(tier)}});
    Json pod_labels =
        Json::Object({{"app", S(app)}, {"tier", S(tier)}, {"pod-template-hash", S(hash)}});
    // Odd deployments get an image of their own with a tag from 1.0 to 1.6, even ones share
    // nginx:1.27; app-9 runs app-9:1.2.
    std::string image =
        d % 2 ? "registry.example.com/team/" + app + ":1." + std::to_string(d % 7) : "nginx:1.27";
    // Built once per deployment and copied into the template and each pod, so they cannot drift
    // apart. The requests are below the limits, which makes the pods Burstable; the qosClass in
    // the pod status is written by hand and must follow if the resources change.
    Json container = Json::Object(
        {{"name", S("main")},
         {"image", S(image)},
         {"ports",
          Json::Array({Json::Object({{"containerPort", I(8080)}, {"protocol", S("TCP")}})})},
         {"resources",
          Json::Object({{"requests", Json::Object({{"cpu", S("100m")}, {"memory", S("128Mi")}})},
                        {"limits", Json::Object({{"cpu", S("500m")}, {"memory", S("256Mi")}})}})},
         {"terminationMessagePath", S("/dev/termination-log")},
         {"terminationMessagePolicy", S("File")},
         {"imagePullPolicy", S("IfNotPresent")}});
    Json tmpl = Json::Object({{"metadata", Json::Object({{"labels", pod_labels}})},
                              {"spec", Json::Object({{"containers", Json::Array({container})},
                                                     {"restartPolicy", S("Always")},
                                                     {"dnsPolicy", S("ClusterFirst")},
                                                     {"schedulerName", S("default-scheduler")}})}});
    Json revision = Json::Object({{"deployment.kubernetes.io/revision", S("1")}});
    store.Load(Json::Object(
        {{"apiVersion", S("apps/v1")},
         {"kind", S("Deployment")},
         {"metadata", Json::Object({{"name", S(app)},
                                    {"namespace", S(ns)},
                                    {"creationTimestamp", S(kCreated)},
                                    {"labels", labels},
                                    {"annotations", revision}})},
         {"spec",
          Json::Object(
              {{"replicas", I(replicas)},
               {"selector", Json::Object({{"matchLabels", Json::Object({{"app", S(app)}})}})},
               {"template", tmpl},
               {"strategy",
                Json::Object({{"type", S("RollingUpdate")},
                              {"rollingUpdate", Json::Object({{"maxUnavailable", S("25%")},
                                                              {"maxSurge", S("25%")}})}})},
               {"revisionHistoryLimit", I(10)},
               {"progressDeadlineSeconds", I(600)}})},
         {"status",
          Json::Object({{"observedGeneration", I(1)},
                        {"replicas", I(replicas)},
                        {"updatedReplicas", I(replicas)},
                        {"readyReplicas", I(replicas)},
                        {"availableReplicas", I(replicas)},
                        {"conditions",
                         Json::Array({Json::Object(
                             {{"type", S("Available")},
                              {"status", S("True")},
                              {"lastUpdateTime", S(kCreated)},
                              {"lastTransitionTime", S(kCreated)},
                              {"reason", S("MinimumReplicasAvailable")},
                              {"message", S("Deployment has minimum availability.")}})})}})}}));
    // The selector adds the hash to the deployment's app label, and pod_labels holds both, so it
    // matches the pods loaded below.
    store.Load(Json::Object(
        {{"apiVersion", S("apps/v1")},
         {"kind", S("ReplicaSet")},
         {"metadata", Json::Object({{"name", S(rs)},
                                    {"namespace", S(ns)},
                                    {"creationTimestamp", S(kCreated)},
                                    {"labels", pod_labels},
                                    {"annotations", revision},
                                    {"ownerReferences", OwnerRef("Deployment", app)}})},
         {"spec",
          Json::Object(
              {{"replicas", I(replicas)},
               {"selector",
                Json::Object({{"matchLabels",
                               Json::Object({{"app", S(app)}, {"pod-template-hash", S(hash)}})}})},
               {"template", tmpl}})},
         {"status", Json::Object({{"replicas", I(replicas)},
                                  {"fullyLabeledReplicas", I(replicas)},
                                  {"readyReplicas", I(replicas)},
                                  {"availableReplicas", I(replicas)},
                                  {"observedGeneration", I(1)}})}}));
    // r counts inside this deployment and pod_index over all of them: with 25 pods, the third
    // deployment has r from 0 to 4 and pod_index from 20 to 24.
    for (int r = 0; r < replicas; ++r, ++pod_index) {
      std::string pod = rs + "-" + Suffix(pod_index, 5);
      // Pods go round the nodes in turn: with three nodes, pods 0 and 3 are both on node-0001.
      std::string node = NodeName(pod_index % nodes);
      std::string ip = "10.244." + std::to_string(pod_index / 250 % 256) + "." +
                       std::to_string(pod_index % 250 + 2);
      // The values from here on describe a healthy pod; the two branches below change just what
      // differs.
      std::string phase = "Running";
      Json state = Json::Object({{"running", Json::Object({{"startedAt", S(kCreated)}})}});
      bool ready = true;
      int restarts = 0;
      PodState pod_state = PodState::kRunning;
      // Pods 7, 36, 65 and so on crash-loop. This test comes first, so it wins where both match,
      // as for pod 413 (413 % 29 = 7 and 413 % 17 = 5). The phase stays Running, as Kubernetes
      // shows such a pod: the back-off is visible in the container state.
      if (pod_index % 29 == 7) {
        pod_state = PodState::kCrashLooping;
        state = Json::Object(
            {{"waiting",
              Json::Object({{"reason", S("CrashLoopBackOff")},
                            {"message", S("back-off 5m0s restarting failed container=main pod=" +
                                          pod + "_" + ns)}})}});
        ready = false;
        restarts = 12;
      } else if (pod_index % 17 == 5) {
        // Pods 5, 22, 39 and so on. They have a node already and wait for their container, so
        // PodScheduled stays True while the phase is Pending.
        pod_state = PodState::kPending;
        phase = "Pending";
        state = Json::Object({{"waiting", Json::Object({{"reason", S("ContainerCreating")}})}});
        ready = false;
      }
      // Shared by Ready and ContainersReady, and taken from the same flag as the container's ready
      // field, so the three cannot contradict each other.
      std::string rd = ready ? "True" : "False";
      // generateName is the pod's name without its random-looking end, as for pods that a replica
      // set creates. The containerID uses the same index as the name, so it begins with the pod's
      // own suffix.
      store.Load(Json::Object(
          {{"apiVersion", S("v1")},
           {"kind", S("Pod")},
           {"metadata", Json::Object({{"name", S(pod)},
                                      {"generateName", S(rs + "-")},
                                      {"namespace", S(ns)},
                                      {"creationTimestamp", S(kCreated)},
                                      {"labels", pod_labels},
                                      {"ownerReferences", OwnerRef("ReplicaSet", rs)}})},
           {"spec", Json::Object({{"containers", Json::Array({container})},
                                  {"restartPolicy", S("Always")},
                                  {"terminationGracePeriodSeconds", I(30)},
                                  {"dnsPolicy", S("ClusterFirst")},
                                  {"serviceAccountName", S("default")},
                                  {"serviceAccount", S("default")},
                                  {"nodeName", S(node)},
                                  {"schedulerName", S("default-scheduler")},
                                  {"priority", I(0)},
                                  {"tolerations", Json::Array({Json::Object(
                                                      {{"key", S("node.kubernetes.io/not-ready")},
                                                       {"operator", S("Exists")},
                                                       {"effect", S("NoExecute")},
                                                       {"tolerationSeconds", I(300)}})})}})},
           {"status",
            Json::Object({{"phase", S(phase)},
                          {"conditions", Json::Array({PodCondition("Initialized", "True"),
                                                      PodCondition("Ready", rd),
                                                      PodCondition("ContainersReady", rd),
                                                      PodCondition("PodScheduled", "True")})},
                          {"hostIP", S("10.1.0.2")},
                          {"podIP", S(ip)},
                          {"podIPs", Json::Array({Json::Object({{"ip", S(ip)}})})},
                          {"startTime", S(kCreated)},
                          {"containerStatuses",
                           Json::Array({Json::Object(
                               {{"name", S("main")},
                                {"state", state},
                                {"lastState", Json::Object()},
                                {"ready", B(ready)},
                                {"restartCount", I(restarts)},
                                {"image", S(image)},
                                {"imageID", S("")},
                                {"containerID", S("containerd://" + Suffix(pod_index, 12))},
                                {"started", B(ready)}})})},
                          {"qosClass", S("Burstable")}})}}));
      pod_refs.push_back({ns, pod, pod_state});
    }
  }
  // Event e is about pod e (round robin), with what a kubelet reports for its state: a
  // crash-looping pod gets back-off warnings, a pending one image pulls, a running one
  // pulls and starts; one event in 50 comes without a type, as older recorders send them.
  for (int e = 0; e < opts.events; ++e) {
    // Stands in when there are no pods, which also avoids a remainder by zero below. It is static
    // so that ref can point to it without a copy.
    static const PodRef kNone{"default", "none", PodState::kRunning};
    const PodRef& ref =
        pod_refs.empty() ? kNone : pod_refs[static_cast<size_t>(e) % pod_refs.size()];
    const std::string& ns = ref.ns;
    const std::string& pod = ref.name;
    // For a running pod the parity of e decides. With 25 pods, pod 3 gets Pulled from event 3 and
    // Started from event 28; with an even number of pods, a pod sees the same reason each time.
    std::string reason = e % 2 ? "Pulled" : "Started";
    std::string msg =
        e % 2 ? "Container image already present on machine" : "Started container main";
    if (ref.state == PodState::kCrashLooping) {
      reason = "BackOff";
      msg = "Back-off restarting failed container main in pod " + pod;
    } else if (ref.state == PodState::kPending) {
      reason = "Pulling";
      msg = "Pulling image";
    }
    // The event lives in its pod's namespace, as Kubernetes requires for a namespaced object. Its
    // name is the pod's name with a suffix made from e, so further events about one pod get names
    // of their own. The fieldPath repeats the container name "main" set above.
    Json event = Json::Object(
        {{"apiVersion", S("v1")},
         {"kind", S("Event")},
         {"metadata", Json::Object({{"name", S(pod + "." + Suffix(e, 16))},
                                    {"namespace", S(ns)},
                                    {"creationTimestamp", S(kCreated)}})},
         {"involvedObject", Json::Object({{"kind", S("Pod")},
                                          {"namespace", S(ns)},
                                          {"name", S(pod)},
                                          {"apiVersion", S("v1")},
                                          {"fieldPath", S("spec.containers{main}")}})},
         {"reason", S(reason)},
         {"message", S(msg)},
         {"source", Json::Object({{"component", S("kubelet")}, {"host", S("node-0001")}})},
         {"firstTimestamp", S(kCreated)},
         {"lastTimestamp", S(kCreated)},
         {"count", I(e % 5 + 1)}});
    // Events 49, 99 and so on go without the field. The type is derived from the reason text, so
    // renaming "BackOff" above without changing it here would turn the warnings into Normal
    // events.
    if (e % 50 != 49) event["type"] = S(reason == "BackOff" ? "Warning" : "Normal");
    event["eventTime"] = Json();
    event["reportingComponent"] = S("kubelet");
    event["reportingInstance"] = S("node-0001");
    store.Load(std::move(event));
  }
}

}  // namespace ksim
