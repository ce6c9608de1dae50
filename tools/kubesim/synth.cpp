// Synthetic clusters for benchmarks: nodes, deployments with replica sets and ~10 pods
// each across a few namespaces, and events about those pods that fit their states.
#include <algorithm>
#include <cstdio>
#include <string>

#include "fixtures.h"

namespace ksim {

namespace {

std::string Q(const std::string& s) { return Quoted(s); }

std::string Suffix(int i, int len) {
  static const char* kAlnum = "bcdfghjklmnpqrstvwxz2456789";
  std::string out;
  unsigned v = static_cast<unsigned>(i) * 2654435761u + 12345u;
  for (int k = 0; k < len; ++k) {
    out.push_back(kAlnum[v % 27]);
    v = v / 27 + static_cast<unsigned>(i) * 7919u + static_cast<unsigned>(k) * 104729u;
  }
  return out;
}

const char* kCreated = "2025-01-10T08:00:00Z";

}  // namespace

void Synthesize(Store& store, const SynthOptions& opts) {
  int nodes = std::max(opts.nodes, opts.pods > 0 ? 1 : 0);
  for (int i = 0; i < nodes; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "node-%04d", i + 1);
    std::string arch = i % 4 == 3 ? "arm64" : "amd64";
    std::string ip = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 2);
    std::string n =
        std::string("{\"apiVersion\":\"v1\",\"kind\":\"Node\",\"metadata\":{\"name\":") + Q(name) +
        ",\"creationTimestamp\":\"" + kCreated +
        "\",\"labels\":{\"kubernetes.io/os\":\"linux\",\"kubernetes.io/arch\":" + Q(arch) +
        ",\"kubernetes.io/hostname\":" + Q(name) +
        (i == 0 ? ",\"node-role.kubernetes.io/control-plane\":\"\"" : "") +
        ",\"topology.kubernetes.io/zone\":\"zone-" + std::to_string(i % 3) +
        "\"}},"
        "\"spec\":{\"podCIDR\":\"10.244." +
        std::to_string(i % 256) +
        ".0/24\"},"
        "\"status\":{\"capacity\":{\"cpu\":\"8\",\"memory\":\"32863400Ki\",\"pods\":\"110\","
        "\"ephemeral-storage\":\"102626232Ki\"},"
        "\"allocatable\":{\"cpu\":\"7800m\",\"memory\":\"31712424Ki\",\"pods\":\"110\",\"ephemeral-"
        "storage\":\"94580335255\"},"
        "\"conditions\":[{\"type\":\"MemoryPressure\",\"status\":\"False\",\"lastHeartbeatTime\":"
        "\"" +
        kCreated + "\",\"lastTransitionTime\":\"" + kCreated +
        "\",\"reason\":\"KubeletHasSufficientMemory\",\"message\":\"kubelet has sufficient memory "
        "available\"},"
        "{\"type\":\"DiskPressure\",\"status\":\"False\",\"lastHeartbeatTime\":\"" +
        kCreated + "\",\"lastTransitionTime\":\"" + kCreated +
        "\",\"reason\":\"KubeletHasNoDiskPressure\",\"message\":\"kubelet has no disk pressure\"},"
        "{\"type\":\"PIDPressure\",\"status\":\"False\",\"lastHeartbeatTime\":\"" +
        kCreated + "\",\"lastTransitionTime\":\"" + kCreated +
        "\",\"reason\":\"KubeletHasSufficientPID\",\"message\":\"kubelet has sufficient PID "
        "available\"},"
        "{\"type\":\"Ready\",\"status\":\"True\",\"lastHeartbeatTime\":\"" +
        kCreated + "\",\"lastTransitionTime\":\"" + kCreated +
        "\",\"reason\":\"KubeletReady\",\"message\":\"kubelet is posting ready status\"}],"
        "\"addresses\":[{\"type\":\"InternalIP\",\"address\":" +
        Q(ip) + "},{\"type\":\"Hostname\",\"address\":" + Q(name) +
        "}],"
        "\"daemonEndpoints\":{\"kubeletEndpoint\":{\"Port\":10250}},"
        "\"nodeInfo\":{\"machineID\":\"" +
        std::string(32, 'a') +
        "\",\"systemUUID\":\"ec2a0000-0000-0000-0000-000000000000\",\"bootID\":\"b0000000-0000-"
        "0000-0000-000000000000\","
        "\"kernelVersion\":\"6.1.0-18-" +
        arch +
        "\",\"osImage\":\"Debian GNU/Linux 12 "
        "(bookworm)\",\"containerRuntimeVersion\":\"containerd://1.7.13\","
        "\"kubeletVersion\":\"v1.32.4\",\"kubeProxyVersion\":\"\",\"operatingSystem\":\"linux\","
        "\"architecture\":" +
        Q(arch) + "}}}";
    store.Load(ParseJson(n));
  }
  if (opts.pods <= 0 && opts.events <= 0) return;
  const int deployments = std::max(1, (opts.pods + 9) / 10);
  const int namespaces = std::min(4, deployments);
  for (int i = 0; i < namespaces; ++i) {
    std::string ns = "bench-" + std::to_string(i);
    if (store.Fetch("", "namespaces", "", ns)) continue;
    store.Load(ParseJson("{\"apiVersion\":\"v1\",\"kind\":\"Namespace\",\"metadata\":{\"name\":" +
                         Q(ns) + ",\"creationTimestamp\":\"" + kCreated +
                         "\",\"labels\":{\"kubernetes.io/metadata.name\":" + Q(ns) + "}}}"));
  }
  enum class PodState { kRunning, kCrashLooping, kPending };
  struct PodRef {
    std::string ns, name;
    PodState state;
  };
  std::vector<PodRef> pod_refs;
  int pod_index = 0;
  for (int d = 0; d < deployments && pod_index < opts.pods; ++d) {
    std::string ns = "bench-" + std::to_string(d % namespaces);
    std::string app = "app-" + std::to_string(d);
    int replicas = std::min(10, opts.pods - pod_index);
    std::string hash = Suffix(d, 10);
    std::string rs = app + "-" + hash;
    std::string labels =
        "{\"app\":" + Q(app) + ",\"tier\":" + Q(d % 3 == 0 ? "frontend" : "backend") + "}";
    std::string pod_labels = "{\"app\":" + Q(app) +
                             ",\"tier\":" + Q(d % 3 == 0 ? "frontend" : "backend") +
                             ",\"pod-template-hash\":" + Q(hash) + "}";
    std::string image =
        d % 2 ? "registry.example.com/team/" + app + ":1." + std::to_string(d % 7) : "nginx:1.27";
    std::string container = "{\"name\":\"main\",\"image\":" + Q(image) +
                            ",\"ports\":[{\"containerPort\":8080,\"protocol\":\"TCP\"}],"
                            "\"resources\":{\"requests\":{\"cpu\":\"100m\",\"memory\":\"128Mi\"},"
                            "\"limits\":{\"cpu\":\"500m\",\"memory\":\"256Mi\"}},"
                            "\"terminationMessagePath\":\"/dev/"
                            "termination-log\",\"terminationMessagePolicy\":\"File\","
                            "\"imagePullPolicy\":\"IfNotPresent\"}";
    std::string tmpl = "{\"metadata\":{\"labels\":" + pod_labels + "},\"spec\":{\"containers\":[" +
                       container +
                       "],\"restartPolicy\":\"Always\",\"dnsPolicy\":\"ClusterFirst\","
                       "\"schedulerName\":\"default-scheduler\"}}";
    store.Load(ParseJson(
        "{\"apiVersion\":\"apps/v1\",\"kind\":\"Deployment\",\"metadata\":{\"name\":" + Q(app) +
        ",\"namespace\":" + Q(ns) + ",\"creationTimestamp\":\"" + kCreated +
        "\",\"labels\":" + labels +
        ",\"annotations\":{\"deployment.kubernetes.io/revision\":\"1\"}},"
        "\"spec\":{\"replicas\":" +
        std::to_string(replicas) + ",\"selector\":{\"matchLabels\":{\"app\":" + Q(app) +
        "}},\"template\":" + tmpl +
        ",\"strategy\":{\"type\":\"RollingUpdate\",\"rollingUpdate\":{\"maxUnavailable\":\"25%\","
        "\"maxSurge\":\"25%\"}},\"revisionHistoryLimit\":10,\"progressDeadlineSeconds\":600},"
        "\"status\":{\"observedGeneration\":1,\"replicas\":" +
        std::to_string(replicas) + ",\"updatedReplicas\":" + std::to_string(replicas) +
        ",\"readyReplicas\":" + std::to_string(replicas) +
        ",\"availableReplicas\":" + std::to_string(replicas) +
        ",\"conditions\":[{\"type\":\"Available\",\"status\":\"True\",\"lastUpdateTime\":\"" +
        kCreated + "\",\"lastTransitionTime\":\"" + kCreated +
        "\",\"reason\":\"MinimumReplicasAvailable\",\"message\":\"Deployment has minimum "
        "availability.\"}]}}"));
    store.Load(ParseJson(
        "{\"apiVersion\":\"apps/v1\",\"kind\":\"ReplicaSet\",\"metadata\":{\"name\":" + Q(rs) +
        ",\"namespace\":" + Q(ns) + ",\"creationTimestamp\":\"" + kCreated +
        "\",\"labels\":" + pod_labels +
        ",\"annotations\":{\"deployment.kubernetes.io/revision\":\"1\"},"
        "\"ownerReferences\":[{\"apiVersion\":\"apps/v1\",\"kind\":\"Deployment\",\"name\":" +
        Q(app) +
        ",\"controller\":true,\"blockOwnerDeletion\":true}]},"
        "\"spec\":{\"replicas\":" +
        std::to_string(replicas) + ",\"selector\":{\"matchLabels\":{\"app\":" + Q(app) +
        ",\"pod-template-hash\":" + Q(hash) + "}},\"template\":" + tmpl +
        "},"
        "\"status\":{\"replicas\":" +
        std::to_string(replicas) + ",\"fullyLabeledReplicas\":" + std::to_string(replicas) +
        ",\"readyReplicas\":" + std::to_string(replicas) +
        ",\"availableReplicas\":" + std::to_string(replicas) + ",\"observedGeneration\":1}}"));
    for (int r = 0; r < replicas; ++r, ++pod_index) {
      std::string pod = rs + "-" + Suffix(pod_index, 5);
      char node[32];
      std::snprintf(node, sizeof node, "node-%04d", pod_index % nodes + 1);
      std::string ip = "10.244." + std::to_string(pod_index / 250 % 256) + "." +
                       std::to_string(pod_index % 250 + 2);
      std::string phase = "Running";
      std::string state = "{\"running\":{\"startedAt\":\"" + std::string(kCreated) + "\"}}";
      bool ready = true;
      int restarts = 0;
      PodState pod_state = PodState::kRunning;
      if (pod_index % 29 == 7) {
        pod_state = PodState::kCrashLooping;
        state =
            "{\"waiting\":{\"reason\":\"CrashLoopBackOff\",\"message\":\"back-off 5m0s restarting "
            "failed container=main pod=" +
            pod + "_" + ns + "\"}}";
        ready = false;
        restarts = 12;
      } else if (pod_index % 17 == 5) {
        pod_state = PodState::kPending;
        phase = "Pending";
        state = "{\"waiting\":{\"reason\":\"ContainerCreating\"}}";
        ready = false;
      }
      std::string rd = ready ? "True" : "False";
      store.Load(ParseJson(
          "{\"apiVersion\":\"v1\",\"kind\":\"Pod\",\"metadata\":{\"name\":" + Q(pod) +
          ",\"generateName\":" + Q(rs + "-") + ",\"namespace\":" + Q(ns) +
          ",\"creationTimestamp\":\"" + kCreated + "\",\"labels\":" + pod_labels +
          ",\"ownerReferences\":[{\"apiVersion\":\"apps/v1\",\"kind\":\"ReplicaSet\",\"name\":" +
          Q(rs) +
          ",\"controller\":true,\"blockOwnerDeletion\":true}]},"
          "\"spec\":{\"containers\":[" +
          container +
          "],\"restartPolicy\":\"Always\",\"terminationGracePeriodSeconds\":30,\"dnsPolicy\":"
          "\"ClusterFirst\","
          "\"serviceAccountName\":\"default\",\"serviceAccount\":\"default\",\"nodeName\":" +
          Q(node) +
          ",\"schedulerName\":\"default-scheduler\",\"priority\":0,"
          "\"tolerations\":[{\"key\":\"node.kubernetes.io/"
          "not-ready\",\"operator\":\"Exists\",\"effect\":\"NoExecute\",\"tolerationSeconds\":300}]"
          "},"
          "\"status\":{\"phase\":" +
          Q(phase) +
          ",\"conditions\":[{\"type\":\"Initialized\",\"status\":\"True\",\"lastProbeTime\":null,"
          "\"lastTransitionTime\":\"" +
          kCreated +
          "\"},"
          "{\"type\":\"Ready\",\"status\":" +
          Q(rd) + ",\"lastProbeTime\":null,\"lastTransitionTime\":\"" + kCreated +
          "\"},"
          "{\"type\":\"ContainersReady\",\"status\":" +
          Q(rd) + ",\"lastProbeTime\":null,\"lastTransitionTime\":\"" + kCreated +
          "\"},"
          "{\"type\":\"PodScheduled\",\"status\":\"True\",\"lastProbeTime\":null,"
          "\"lastTransitionTime\":\"" +
          kCreated +
          "\"}],"
          "\"hostIP\":\"10.1.0.2\",\"podIP\":" +
          Q(ip) + ",\"podIPs\":[{\"ip\":" + Q(ip) + "}],\"startTime\":\"" + kCreated +
          "\","
          "\"containerStatuses\":[{\"name\":\"main\",\"state\":" +
          state + ",\"lastState\":{},\"ready\":" + (ready ? "true" : "false") +
          ",\"restartCount\":" + std::to_string(restarts) + ",\"image\":" + Q(image) +
          ",\"imageID\":\"\",\"containerID\":\"containerd://" + Suffix(pod_index, 12) +
          "\",\"started\":" + (ready ? "true" : "false") +
          "}],"
          "\"qosClass\":\"Burstable\"}}"));
      pod_refs.push_back({ns, pod, pod_state});
    }
  }
  // Event e is about pod e (round robin), with what a kubelet reports for its state: a
  // crash-looping pod gets back-off warnings, a pending one image pulls, a running one
  // pulls and starts; one event in 50 comes without a type, as older recorders send them.
  for (int e = 0; e < opts.events; ++e) {
    static const PodRef kNone{"default", "none", PodState::kRunning};
    const PodRef& ref =
        pod_refs.empty() ? kNone : pod_refs[static_cast<size_t>(e) % pod_refs.size()];
    const std::string& ns = ref.ns;
    const std::string& pod = ref.name;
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
    std::string type = reason == "BackOff" ? "Warning" : "Normal";
    std::string type_member = e % 50 == 49 ? "" : ",\"type\":" + Q(type);
    store.Load(ParseJson("{\"apiVersion\":\"v1\",\"kind\":\"Event\",\"metadata\":{\"name\":" +
                         Q(pod + "." + Suffix(e, 16)) + ",\"namespace\":" + Q(ns) +
                         ",\"creationTimestamp\":\"" + kCreated +
                         "\"},"
                         "\"involvedObject\":{\"kind\":\"Pod\",\"namespace\":" +
                         Q(ns) + ",\"name\":" + Q(pod) +
                         ",\"apiVersion\":\"v1\",\"fieldPath\":\"spec.containers{main}\"},"
                         "\"reason\":" +
                         Q(reason) + ",\"message\":" + Q(msg) +
                         ",\"source\":{\"component\":\"kubelet\",\"host\":\"node-0001\"},"
                         "\"firstTimestamp\":\"" +
                         kCreated + "\",\"lastTimestamp\":\"" + kCreated +
                         "\",\"count\":" + std::to_string(e % 5 + 1) + type_member +
                         ",\"eventTime\":null,\"reportingComponent\":\"kubelet\","
                         "\"reportingInstance\":\"node-0001\"}"));
  }
}

}  // namespace ksim
