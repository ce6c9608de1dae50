#include "kube/types/decode.h"

#include <simdjson.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kube {
namespace {

namespace od = simdjson::ondemand;
using Value = od::value;

// Every decoder is declared before the templates below use it: the templates are looked up
// at their definition (no argument-dependent lookup reaches this unnamed namespace).
void Decode(Value v, std::string& out);
void Decode(Value v, int32_t& out);
void Decode(Value v, int64_t& out);
void Decode(Value v, bool& out);
void Decode(Value v, Time& out);
void Decode(Value v, Quantity& out);
void Decode(Value v, IntOrString& out);
void Decode(Value v, StringMap& out);
void Decode(Value v, ResourceList& out);
void Decode(Value v, OwnerReference& out);
void Decode(Value v, ObjectMeta& out);
void Decode(Value v, ListMeta& out);
void Decode(Value v, LabelSelectorRequirement& out);
void Decode(Value v, LabelSelector& out);
void Decode(Value v, Condition& out);
void Decode(Value v, ObjectReference& out);
void Decode(Value v, ContainerPort& out);
void Decode(Value v, EnvVar& out);
void Decode(Value v, ResourceRequirements& out);
void Decode(Value v, Container& out);
void Decode(Value v, PodSpec& out);
void Decode(Value v, PodTemplateSpec& out);
void Decode(Value v, ContainerState& out);
void Decode(Value v, ContainerStatus& out);
void Decode(Value v, PodStatus& out);
void Decode(Value v, Pod& out);
void Decode(Value v, Taint& out);
void Decode(Value v, NodeAddress& out);
void Decode(Value v, NodeSystemInfo& out);
void Decode(Value v, ContainerImage& out);
void Decode(Value v, Node& out);
void Decode(Value v, Namespace& out);
void Decode(Value v, Event& out);
void Decode(Value v, ServicePort& out);
void Decode(Value v, LoadBalancerIngress& out);
void Decode(Value v, Service& out);
void Decode(Value v, EndpointAddress& out);
void Decode(Value v, EndpointPort& out);
void Decode(Value v, EndpointSubset& out);
void Decode(Value v, Endpoints& out);
void Decode(Value v, ConfigMap& out);
void Decode(Value v, Secret& out);
void Decode(Value v, PersistentVolume& out);
void Decode(Value v, PersistentVolumeClaim& out);
void Decode(Value v, ResourceQuota& out);
void Decode(Value v, LimitRangeItem& out);
void Decode(Value v, LimitRange& out);
void Decode(Value v, DeploymentStrategy& out);
void Decode(Value v, Deployment& out);
void Decode(Value v, ReplicaSet& out);
void Decode(Value v, DaemonSet& out);
void Decode(Value v, StatefulSet& out);
void Decode(Value v, JobSpec& out);
void Decode(Value v, Job& out);
void Decode(Value v, JobTemplateSpec& out);
void Decode(Value v, CronJob& out);
void Decode(Value v, CustomResourceDefinitionNames& out);
void Decode(Value v, CustomResourceColumnDefinition& out);
void Decode(Value v, CustomResourceDefinitionVersion& out);
void Decode(Value v, CustomResourceDefinition& out);

[[noreturn]] void Fail(simdjson::error_code e) { throw simdjson::simdjson_error(e); }

bool IsNull(Value& v) { return v.type().value() == od::json_type::null; }

// The key as a view into the input; keys with escapes are unescaped into the parser.
std::string_view Key(od::field& f) {
  const char* p = f.key().raw();
  const char* q = p;
  while (*q != '"' && *q != '\\') ++q;
  if (*q == '"') return {p, static_cast<size_t>(q - p)};
  return f.unescaped_key().value();
}

template <class F>
void ForEachField(Value v, F&& f) {
  if (IsNull(v)) return;
  od::object obj = v.get_object().value();
  for (auto field_result : obj) {
    od::field field;
    if (auto err = std::move(field_result).get(field)) Fail(err);
    std::string_view key = Key(field);
    f(key, field.value());
  }
}

template <class F>
void ForEachElement(Value v, F&& f) {
  if (IsNull(v)) return;
  od::array arr = v.get_array().value();
  for (auto element : arr) f(element.value());
}

template <class T>
void Decode(Value v, std::optional<T>& out) {
  if (IsNull(v)) {
    out.reset();
    return;
  }
  out.emplace();
  Decode(v, *out);
}

template <class T>
void Decode(Value v, std::vector<T>& out) {
  out.clear();
  if (IsNull(v)) return;
  od::array arr = v.get_array().value();
  // Counting first costs a quick pass over the tokens and saves the vector's growth: no
  // slack capacity and no copy of half-built lists (large for a list's items).
  out.reserve(arr.count_elements().value());
  for (auto element : arr) {
    out.emplace_back();
    Decode(element.value(), out.back());
  }
}

// Raw JSON text of an object or array ("" for null).
std::string_view RawView(Value& v) {
  switch (v.type().value()) {
    case od::json_type::object:
      return v.get_object().value().raw_json().value();
    case od::json_type::array:
      return v.get_array().value().raw_json().value();
    default:
      return v.raw_json_token();
  }
}

std::string Raw(Value v) {
  if (IsNull(v)) return {};
  return std::string(RawView(v));
}

// Text of a string token without escapes, straight from the input (most strings); false when
// the value is no string or holds escapes.
bool PlainString(std::string_view token, std::string_view& out) {
  if (token.empty() || token[0] != '"') return false;
  const char* p = token.data() + 1;
  const char* q = p;
  while (*q != '"' && *q != '\\') ++q;
  if (*q != '"') return false;
  out = std::string_view(p, static_cast<size_t>(q - p));
  return true;
}

void Decode(Value v, std::string& out) {
  std::string_view token = v.raw_json_token();
  std::string_view s;
  if (PlainString(token, s)) {
    out.assign(s);
  } else if (!token.empty() && token[0] == 'n') {
    if (!v.is_null().value()) Fail(simdjson::INCORRECT_TYPE);
    out.clear();
  } else {
    out.assign(v.get_string().value());
  }
}

void Decode(Value v, int64_t& out) { out = IsNull(v) ? 0 : v.get_int64().value(); }

void Decode(Value v, int32_t& out) {
  if (IsNull(v)) {
    out = 0;
    return;
  }
  int64_t x = v.get_int64().value();
  if (x < INT32_MIN || x > INT32_MAX) Fail(simdjson::NUMBER_OUT_OF_RANGE);
  out = static_cast<int32_t>(x);
}

void Decode(Value v, bool& out) { out = IsNull(v) ? false : v.get_bool().value(); }

void Decode(Value v, Time& out) {
  std::string_view token = v.raw_json_token();
  std::string_view s;
  if (PlainString(token, s)) {
    out = Time::Parse(s);
  } else if (IsNull(v)) {
    out = Time();
  } else {
    out = Time::Parse(v.get_string().value());
  }
}

void Decode(Value v, Quantity& out) {
  std::string_view token = v.raw_json_token();
  std::string_view s;
  if (PlainString(token, s)) {
    out = Quantity::Parse(s);
    return;
  }
  switch (v.type().value()) {
    case od::json_type::null:
      out = Quantity();
      return;
    case od::json_type::number: {
      // A bare number is read as the quantity text it spells.
      while (!token.empty() && (token.back() == ' ' || token.back() == '\n' ||
                                token.back() == '\t' || token.back() == '\r')) {
        token.remove_suffix(1);
      }
      out = Quantity::Parse(token);
      return;
    }
    default:
      out = Quantity::Parse(v.get_string().value());
  }
}

void Decode(Value v, IntOrString& out) {
  out = IntOrString();
  if (IsNull(v)) return;
  if (v.type().value() == od::json_type::number) {
    Decode(v, out.int_value);
  } else {
    out.is_string = true;
    Decode(v, out.str_value);
  }
}

void Decode(Value v, StringMap& out) {
  out.clear();
  ForEachField(v, [&](std::string_view key, Value val) {
    std::string s;
    Decode(val, s);
    out.Append(std::string(key), std::move(s));
  });
  out.Normalize();
}

void Decode(Value v, ResourceList& out) {
  out.clear();
  ForEachField(v, [&](std::string_view key, Value val) {
    Quantity q;
    Decode(val, q);
    out.Append(std::string(key), std::move(q));
  });
  out.Normalize();
}

// ---- metadata

// kind and apiVersion at an object's top level.
bool DecodeTypeField(std::string_view k, Value& val, TypeMeta& out) {
  if (k == "kind") {
    Decode(val, out.kind);
  } else if (k == "apiVersion") {
    Decode(val, out.api_version);
  } else {
    return false;
  }
  return true;
}

void Decode(Value v, OwnerReference& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "apiVersion") {
      Decode(val, out.api_version);
    } else if (k == "kind") {
      Decode(val, out.kind);
    } else if (k == "name") {
      Decode(val, out.name);
    } else if (k == "uid") {
      Decode(val, out.uid);
    } else if (k == "controller") {
      Decode(val, out.controller);
    } else if (k == "blockOwnerDeletion") {
      Decode(val, out.block_owner_deletion);
    }
  });
}

void Decode(Value v, ObjectMeta& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "name") {
      Decode(val, out.name);
    } else if (k == "namespace") {
      Decode(val, out.namespace_);
    } else if (k == "uid") {
      Decode(val, out.uid);
    } else if (k == "resourceVersion") {
      Decode(val, out.resource_version);
    } else if (k == "creationTimestamp") {
      Decode(val, out.creation_timestamp);
    } else if (k == "labels") {
      Decode(val, out.labels);
    } else if (k == "annotations") {
      Decode(val, out.annotations);
    } else if (k == "ownerReferences") {
      Decode(val, out.owner_references);
    } else if (k == "generation") {
      Decode(val, out.generation);

    } else if (k == "deletionTimestamp") {
      Decode(val, out.deletion_timestamp);
    } else if (k == "deletionGracePeriodSeconds") {
      Decode(val, out.deletion_grace_period_seconds);
    } else if (k == "finalizers") {
      Decode(val, out.finalizers);
    }
  });
}

void Decode(Value v, ListMeta& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "resourceVersion") {
      Decode(val, out.resource_version);
    } else if (k == "continue") {
      Decode(val, out.continue_);
    } else if (k == "remainingItemCount") {
      Decode(val, out.remaining_item_count);
    }
  });
}

template <class T>
void Decode(Value v, List<T>& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "items") {
      Decode(val, out.items);
    } else if (k == "metadata") {
      Decode(val, out.metadata);
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

void Decode(Value v, LabelSelectorRequirement& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "key") {
      Decode(val, out.key);
    } else if (k == "operator") {
      Decode(val, out.op);
    } else if (k == "values") {
      Decode(val, out.values);
    }
  });
}

void Decode(Value v, LabelSelector& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "matchLabels") {
      Decode(val, out.match_labels);
    } else if (k == "matchExpressions") {
      Decode(val, out.match_expressions);
    }
  });
}

void Decode(Value v, Condition& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "type") {
      Decode(val, out.type);
    } else if (k == "status") {
      Decode(val, out.status);
    } else if (k == "reason") {
      Decode(val, out.reason);
    } else if (k == "message") {
      Decode(val, out.message);
    } else if (k == "lastTransitionTime") {
      Decode(val, out.last_transition_time);
    } else if (k == "lastProbeTime" || k == "lastHeartbeatTime" || k == "lastUpdateTime") {
      Decode(val, out.last_probe_time);
    }
  });
}

void Decode(Value v, ObjectReference& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "kind") {
      Decode(val, out.kind);
    } else if (k == "namespace") {
      Decode(val, out.namespace_);
    } else if (k == "name") {
      Decode(val, out.name);
    } else if (k == "uid") {
      Decode(val, out.uid);
    } else if (k == "apiVersion") {
      Decode(val, out.api_version);
    } else if (k == "resourceVersion") {
      Decode(val, out.resource_version);
    } else if (k == "fieldPath") {
      Decode(val, out.field_path);
    }
  });
}

// ---- Pod

void Decode(Value v, ContainerPort& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "containerPort") {
      Decode(val, out.container_port);
    } else if (k == "protocol") {
      Decode(val, out.protocol);
    } else if (k == "name") {
      Decode(val, out.name);
    }
  });
}

void Decode(Value v, EnvVar& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "name") {
      Decode(val, out.name);
    } else if (k == "value") {
      Decode(val, out.value);
    } else if (k == "valueFrom") {
      out.value_from_json = Raw(val);
    }
  });
}

void Decode(Value v, ResourceRequirements& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "requests") {
      Decode(val, out.requests);
    } else if (k == "limits") {
      Decode(val, out.limits);
    }
  });
}

void Decode(Value v, Container& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "name") {
      Decode(val, out.name);
    } else if (k == "image") {
      Decode(val, out.image);
    } else if (k == "resources") {
      Decode(val, out.resources);
    } else if (k == "ports") {
      Decode(val, out.ports);
    } else if (k == "env") {
      Decode(val, out.env);
    } else if (k == "restartPolicy") {
      Decode(val, out.restart_policy);
    }
  });
}

void Decode(Value v, PodSpec& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "containers") {
      Decode(val, out.containers);
    } else if (k == "initContainers") {
      Decode(val, out.init_containers);
    } else if (k == "nodeName") {
      Decode(val, out.node_name);
    } else if (k == "restartPolicy") {
      Decode(val, out.restart_policy);
    } else if (k == "serviceAccountName") {
      Decode(val, out.service_account_name);
    } else if (k == "schedulerName") {
      Decode(val, out.scheduler_name);
    } else if (k == "hostNetwork") {
      Decode(val, out.host_network);
    } else if (k == "nodeSelector") {
      Decode(val, out.node_selector);
    } else if (k == "overhead") {
      Decode(val, out.overhead);
    }
  });
}

void Decode(Value v, PodTemplateSpec& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      Decode(val, out.spec);
    }
  });
}

void Decode(Value v, ContainerState& out) {
  out = ContainerState();
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "waiting") {
      ContainerStateWaiting w;
      if (IsNull(val)) return;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "reason") {
          Decode(v2, w.reason);
        } else if (k2 == "message") {
          Decode(v2, w.message);
        }
      });
      out.waiting = std::move(w);
    } else if (k == "running") {
      ContainerStateRunning r;
      if (IsNull(val)) return;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "startedAt") Decode(v2, r.started_at);
      });
      out.running = r;
    } else if (k == "terminated") {
      ContainerStateTerminated t;
      if (IsNull(val)) return;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "exitCode") {
          Decode(v2, t.exit_code);
        } else if (k2 == "reason") {
          Decode(v2, t.reason);
        } else if (k2 == "signal") {
          Decode(v2, t.signal);
        } else if (k2 == "message") {
          Decode(v2, t.message);
        } else if (k2 == "startedAt") {
          Decode(v2, t.started_at);
        } else if (k2 == "finishedAt") {
          Decode(v2, t.finished_at);
        }
      });
      out.terminated = std::move(t);
    }
  });
}

void Decode(Value v, ContainerStatus& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "name") {
      Decode(val, out.name);
    } else if (k == "state") {
      Decode(val, out.state);

    } else if (k == "ready") {
      Decode(val, out.ready);
    } else if (k == "restartCount") {
      Decode(val, out.restart_count);
    } else if (k == "image") {
      Decode(val, out.image);
    } else if (k == "started") {
      Decode(val, out.started);
    }
  });
}

void Decode(Value v, PodStatus& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "phase") {
      Decode(val, out.phase);
    } else if (k == "conditions") {
      Decode(val, out.conditions);
    } else if (k == "containerStatuses") {
      Decode(val, out.container_statuses);
    } else if (k == "initContainerStatuses") {
      Decode(val, out.init_container_statuses);
    } else if (k == "podIP") {
      Decode(val, out.pod_ip);
    } else if (k == "hostIP") {
      Decode(val, out.host_ip);
    } else if (k == "startTime") {
      Decode(val, out.start_time);
    } else if (k == "reason") {
      Decode(val, out.reason);
    } else if (k == "message") {
      Decode(val, out.message);
    } else if (k == "qosClass") {
      Decode(val, out.qos_class);
    } else if (k == "podIPs") {
      out.pod_ips.clear();
      ForEachElement(val, [&](Value e) {
        std::string ip;
        ForEachField(e, [&](std::string_view k2, Value v2) {
          if (k2 == "ip") Decode(v2, ip);
        });
        out.pod_ips.push_back(std::move(ip));
      });
    }
  });
}

void Decode(Value v, Pod& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      Decode(val, out.spec);
    } else if (k == "status") {
      Decode(val, out.status);
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

// ---- Node

void Decode(Value v, Taint& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "key") {
      Decode(val, out.key);
    } else if (k == "value") {
      Decode(val, out.value);
    } else if (k == "effect") {
      Decode(val, out.effect);
    } else if (k == "timeAdded") {
      Decode(val, out.time_added);
    }
  });
}

void Decode(Value v, NodeAddress& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "type") {
      Decode(val, out.type);
    } else if (k == "address") {
      Decode(val, out.address);
    }
  });
}

void Decode(Value v, NodeSystemInfo& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "machineID") {
      Decode(val, out.machine_id);
    } else if (k == "systemUUID") {
      Decode(val, out.system_uuid);
    } else if (k == "bootID") {
      Decode(val, out.boot_id);
    } else if (k == "kernelVersion") {
      Decode(val, out.kernel_version);
    } else if (k == "osImage") {
      Decode(val, out.os_image);
    } else if (k == "containerRuntimeVersion") {
      Decode(val, out.container_runtime_version);
    } else if (k == "kubeletVersion") {
      Decode(val, out.kubelet_version);
    } else if (k == "kubeProxyVersion") {
      Decode(val, out.kube_proxy_version);
    } else if (k == "operatingSystem") {
      Decode(val, out.operating_system);
    } else if (k == "architecture") {
      Decode(val, out.architecture);
    }
  });
}

void Decode(Value v, ContainerImage& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "names") {
      Decode(val, out.names);
    } else if (k == "sizeBytes") {
      Decode(val, out.size_bytes);
    }
  });
}

// Decodes `val` into `out` and keeps its raw text in `raw`: one pass over the text for the
// raw copy, one for the structure.
template <class T>
void DecodeKeepingRaw(Value val, T& out, std::string& raw) {
  raw.clear();
  if (IsNull(val)) {
    out = T();
    return;
  }
  std::string_view text = RawView(val);
  raw.assign(text);
  // Re-read the copy: simdjson needs padding, so parse a padded copy of the piece.
  simdjson::padded_string padded(text);
  thread_local od::parser nested;
  od::document doc = nested.iterate(padded).value();
  Decode(doc.get_value().value(), out);
}

void Decode(Value v, Node& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        NodeSpec& s = out.spec;
        if (k2 == "podCIDR") {
          Decode(v2, s.pod_cidr);
        } else if (k2 == "podCIDRs") {
          Decode(v2, s.pod_cidrs);
        } else if (k2 == "providerID") {
          Decode(v2, s.provider_id);
        } else if (k2 == "unschedulable") {
          Decode(v2, s.unschedulable);
        } else if (k2 == "taints") {
          DecodeKeepingRaw(v2, s.taints, s.taints_json);
        }
      });
    } else if (k == "status") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        NodeStatus& s = out.status;
        if (k2 == "capacity") {
          Decode(v2, s.capacity);
        } else if (k2 == "allocatable") {
          Decode(v2, s.allocatable);
        } else if (k2 == "phase") {
          Decode(v2, s.phase);
        } else if (k2 == "conditions") {
          Decode(v2, s.conditions);
        } else if (k2 == "addresses") {
          DecodeKeepingRaw(v2, s.addresses, s.addresses_json);
        } else if (k2 == "daemonEndpoints") {
          ForEachField(v2, [&](std::string_view k3, Value v3) {
            if (k3 != "kubeletEndpoint") return;
            ForEachField(v3, [&](std::string_view k4, Value v4) {
              if (k4 == "Port") Decode(v4, s.kubelet_endpoint_port);
            });
          });
        } else if (k2 == "nodeInfo") {
          DecodeKeepingRaw(v2, s.node_info, s.node_info_json);
        } else if (k2 == "images") {
          Decode(v2, s.images);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

// ---- Namespace, Event

void Decode(Value v, Namespace& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "finalizers") Decode(v2, out.spec.finalizers);
      });
    } else if (k == "status") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "phase") {
          Decode(v2, out.status.phase);
        } else if (k2 == "conditions") {
          Decode(v2, out.status.conditions);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

void Decode(Value v, Event& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "involvedObject") {
      Decode(val, out.involved_object);
    } else if (k == "reason") {
      Decode(val, out.reason);
    } else if (k == "message") {
      Decode(val, out.message);
    } else if (k == "source") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "component") {
          Decode(v2, out.source.component);
        } else if (k2 == "host") {
          Decode(v2, out.source.host);
        }
      });
    } else if (k == "firstTimestamp") {
      Decode(val, out.first_timestamp);
    } else if (k == "lastTimestamp") {
      Decode(val, out.last_timestamp);
    } else if (k == "count") {
      Decode(val, out.count);
    } else if (k == "type") {
      Decode(val, out.type);
    } else if (k == "eventTime") {
      Decode(val, out.event_time);
    } else if (k == "series") {
      if (IsNull(val)) {
        out.series.reset();
        return;
      }
      out.series.emplace();
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "count") {
          Decode(v2, out.series->count);
        } else if (k2 == "lastObservedTime") {
          Decode(v2, out.series->last_observed_time);
        }
      });
    } else if (k == "action") {
      Decode(val, out.action);
    } else if (k == "related") {
      Decode(val, out.related);
    } else if (k == "reportingComponent") {
      Decode(val, out.reporting_component);
    } else if (k == "reportingInstance") {
      Decode(val, out.reporting_instance);
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

// ---- Service, Endpoints

void Decode(Value v, ServicePort& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "name") {
      Decode(val, out.name);
    } else if (k == "protocol") {
      Decode(val, out.protocol);
    } else if (k == "appProtocol") {
      Decode(val, out.app_protocol);
    } else if (k == "port") {
      Decode(val, out.port);
    } else if (k == "targetPort") {
      Decode(val, out.target_port);
    } else if (k == "nodePort") {
      Decode(val, out.node_port);
    }
  });
}

void Decode(Value v, LoadBalancerIngress& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "ip") {
      Decode(val, out.ip);
    } else if (k == "hostname") {
      Decode(val, out.hostname);
    }
  });
}

void Decode(Value v, Service& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      ServiceSpec& s = out.spec;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "ports") {
          Decode(v2, s.ports);
        } else if (k2 == "selector") {
          Decode(v2, s.selector);
        } else if (k2 == "clusterIP") {
          Decode(v2, s.cluster_ip);
        } else if (k2 == "clusterIPs") {
          Decode(v2, s.cluster_ips);
        } else if (k2 == "type") {
          Decode(v2, s.type);
        } else if (k2 == "externalIPs") {
          Decode(v2, s.external_ips);
        } else if (k2 == "sessionAffinity") {
          Decode(v2, s.session_affinity);
        } else if (k2 == "loadBalancerIP") {
          Decode(v2, s.load_balancer_ip);
        } else if (k2 == "externalName") {
          Decode(v2, s.external_name);
        } else if (k2 == "externalTrafficPolicy") {
          Decode(v2, s.external_traffic_policy);
        } else if (k2 == "ipFamilies") {
          Decode(v2, s.ip_families);
        } else if (k2 == "ipFamilyPolicy") {
          Decode(v2, s.ip_family_policy);
        }
      });
    } else if (k == "status") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 != "loadBalancer") return;
        ForEachField(v2, [&](std::string_view k3, Value v3) {
          if (k3 == "ingress") Decode(v3, out.status.load_balancer_ingress);
        });
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

void Decode(Value v, EndpointAddress& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "ip") {
      Decode(val, out.ip);
    } else if (k == "hostname") {
      Decode(val, out.hostname);
    } else if (k == "nodeName") {
      Decode(val, out.node_name);
    } else if (k == "targetRef") {
      Decode(val, out.target_ref);
    }
  });
}

void Decode(Value v, EndpointPort& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "name") {
      Decode(val, out.name);
    } else if (k == "port") {
      Decode(val, out.port);
    } else if (k == "protocol") {
      Decode(val, out.protocol);
    } else if (k == "appProtocol") {
      Decode(val, out.app_protocol);
    }
  });
}

void Decode(Value v, EndpointSubset& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "addresses") {
      Decode(val, out.addresses);
    } else if (k == "notReadyAddresses") {
      Decode(val, out.not_ready_addresses);
    } else if (k == "ports") {
      Decode(val, out.ports);
    }
  });
}

void Decode(Value v, Endpoints& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "subsets") {
      Decode(val, out.subsets);
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

// ---- ConfigMap, Secret

void Decode(Value v, ConfigMap& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "data") {
      Decode(val, out.data);
    } else if (k == "binaryData") {
      Decode(val, out.binary_data);
    } else if (k == "immutable") {
      Decode(val, out.immutable);
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

void Decode(Value v, Secret& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "type") {
      Decode(val, out.type);
    } else if (k == "data") {
      Decode(val, out.data);
    } else if (k == "immutable") {
      Decode(val, out.immutable);
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

// ---- Storage

bool IsVolumeSourceKey(std::string_view k) {
  static constexpr std::string_view kSources[] = {"gcePersistentDisk",
                                                  "awsElasticBlockStore",
                                                  "hostPath",
                                                  "glusterfs",
                                                  "nfs",
                                                  "rbd",
                                                  "iscsi",
                                                  "cinder",
                                                  "cephfs",
                                                  "fc",
                                                  "flocker",
                                                  "flexVolume",
                                                  "azureFile",
                                                  "vsphereVolume",
                                                  "quobyte",
                                                  "azureDisk",
                                                  "photonPersistentDisk",
                                                  "portworxVolume",
                                                  "scaleIO",
                                                  "local",
                                                  "storageos",
                                                  "csi"};
  for (auto s : kSources) {
    if (s == k) return true;
  }
  return false;
}

void Decode(Value v, PersistentVolume& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      PersistentVolumeSpec& s = out.spec;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "capacity") {
          Decode(v2, s.capacity);
        } else if (k2 == "accessModes") {
          Decode(v2, s.access_modes);
        } else if (k2 == "persistentVolumeReclaimPolicy") {
          Decode(v2, s.persistent_volume_reclaim_policy);
        } else if (k2 == "storageClassName") {
          Decode(v2, s.storage_class_name);
        } else if (k2 == "mountOptions") {
          Decode(v2, s.mount_options);
        } else if (k2 == "volumeMode") {
          Decode(v2, s.volume_mode);
        } else if (k2 == "claimRef") {
          Decode(v2, s.claim_ref);
        } else if (k2 == "nodeAffinity") {
          s.node_affinity_json = Raw(v2);
        } else if (IsVolumeSourceKey(k2)) {
          if (IsNull(v2)) return;
          std::string_view raw = RawView(v2);
          if (s.source_json.empty()) {
            s.source_json = "{";
          } else {
            s.source_json.back() = ',';
          }
          s.source_json.append("\"").append(k2).append("\":").append(raw).append("}");
        }
      });
    } else if (k == "status") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "phase") {
          Decode(v2, out.status.phase);
        } else if (k2 == "reason") {
          Decode(v2, out.status.reason);
        } else if (k2 == "message") {
          Decode(v2, out.status.message);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

void Decode(Value v, PersistentVolumeClaim& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        auto& s = out.spec;
        if (k2 == "accessModes") {
          Decode(v2, s.access_modes);
        } else if (k2 == "resources") {
          Decode(v2, s.resources);
        } else if (k2 == "storageClassName") {
          Decode(v2, s.storage_class_name);
        } else if (k2 == "volumeName") {
          Decode(v2, s.volume_name);
        } else if (k2 == "volumeMode") {
          Decode(v2, s.volume_mode);
        } else if (k2 == "selector") {
          Decode(v2, s.selector);
        }
      });
    } else if (k == "status") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        auto& s = out.status;
        if (k2 == "phase") {
          Decode(v2, s.phase);
        } else if (k2 == "accessModes") {
          Decode(v2, s.access_modes);
        } else if (k2 == "capacity") {
          Decode(v2, s.capacity);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

// ---- Policy

void Decode(Value v, ResourceQuota& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "hard") {
          Decode(v2, out.spec.hard);
        } else if (k2 == "scopes") {
          Decode(v2, out.spec.scopes);
        } else if (k2 == "scopeSelector") {
          out.spec.scope_selector_json = Raw(v2);
        }
      });
    } else if (k == "status") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "hard") {
          Decode(v2, out.status.hard);
        } else if (k2 == "used") {
          Decode(v2, out.status.used);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

void Decode(Value v, LimitRangeItem& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "type") {
      Decode(val, out.type);
    } else if (k == "max") {
      Decode(val, out.max);
    } else if (k == "min") {
      Decode(val, out.min);
    } else if (k == "default") {
      Decode(val, out.default_);
    } else if (k == "defaultRequest") {
      Decode(val, out.default_request);
    } else if (k == "maxLimitRequestRatio") {
      Decode(val, out.max_limit_request_ratio);
    }
  });
}

void Decode(Value v, LimitRange& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "limits") Decode(v2, out.spec.limits);
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

// ---- apps/v1

void Decode(Value v, DeploymentStrategy& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "type") {
      Decode(val, out.type);
    } else if (k == "rollingUpdate") {
      if (IsNull(val)) {
        out.rolling_update.reset();
        return;
      }
      out.rolling_update.emplace();
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "maxSurge") {
          Decode(v2, out.rolling_update->max_surge);
        } else if (k2 == "maxUnavailable") {
          Decode(v2, out.rolling_update->max_unavailable);
        }
      });
    }
  });
}

std::string UpdateStrategyType(Value v) {
  std::string type;
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "type") Decode(val, type);
  });
  return type;
}

void Decode(Value v, Deployment& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      auto& s = out.spec;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "replicas") {
          Decode(v2, s.replicas);
        } else if (k2 == "selector") {
          Decode(v2, s.selector);
        } else if (k2 == "template") {
          Decode(v2, s.template_);
        } else if (k2 == "strategy") {
          Decode(v2, s.strategy);
        } else if (k2 == "minReadySeconds") {
          Decode(v2, s.min_ready_seconds);
        } else if (k2 == "revisionHistoryLimit") {
          Decode(v2, s.revision_history_limit);
        } else if (k2 == "paused") {
          Decode(v2, s.paused);
        } else if (k2 == "progressDeadlineSeconds") {
          Decode(v2, s.progress_deadline_seconds);
        }
      });
    } else if (k == "status") {
      auto& s = out.status;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "observedGeneration") {
          Decode(v2, s.observed_generation);
        } else if (k2 == "replicas") {
          Decode(v2, s.replicas);
        } else if (k2 == "updatedReplicas") {
          Decode(v2, s.updated_replicas);
        } else if (k2 == "readyReplicas") {
          Decode(v2, s.ready_replicas);
        } else if (k2 == "availableReplicas") {
          Decode(v2, s.available_replicas);
        } else if (k2 == "unavailableReplicas") {
          Decode(v2, s.unavailable_replicas);
        } else if (k2 == "conditions") {
          Decode(v2, s.conditions);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

void Decode(Value v, ReplicaSet& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      auto& s = out.spec;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "replicas") {
          Decode(v2, s.replicas);
        } else if (k2 == "minReadySeconds") {
          Decode(v2, s.min_ready_seconds);
        } else if (k2 == "selector") {
          Decode(v2, s.selector);
        } else if (k2 == "template") {
          Decode(v2, s.template_);
        }
      });
    } else if (k == "status") {
      auto& s = out.status;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "replicas") {
          Decode(v2, s.replicas);
        } else if (k2 == "fullyLabeledReplicas") {
          Decode(v2, s.fully_labeled_replicas);
        } else if (k2 == "readyReplicas") {
          Decode(v2, s.ready_replicas);
        } else if (k2 == "availableReplicas") {
          Decode(v2, s.available_replicas);
        } else if (k2 == "observedGeneration") {
          Decode(v2, s.observed_generation);
        } else if (k2 == "conditions") {
          Decode(v2, s.conditions);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

void Decode(Value v, DaemonSet& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      auto& s = out.spec;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "selector") {
          Decode(v2, s.selector);
        } else if (k2 == "template") {
          Decode(v2, s.template_);
        } else if (k2 == "updateStrategy") {
          s.update_strategy_type = UpdateStrategyType(v2);
        } else if (k2 == "minReadySeconds") {
          Decode(v2, s.min_ready_seconds);
        } else if (k2 == "revisionHistoryLimit") {
          Decode(v2, s.revision_history_limit);
        }
      });
    } else if (k == "status") {
      auto& s = out.status;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "currentNumberScheduled") {
          Decode(v2, s.current_number_scheduled);
        } else if (k2 == "numberMisscheduled") {
          Decode(v2, s.number_misscheduled);
        } else if (k2 == "desiredNumberScheduled") {
          Decode(v2, s.desired_number_scheduled);
        } else if (k2 == "numberReady") {
          Decode(v2, s.number_ready);
        } else if (k2 == "observedGeneration") {
          Decode(v2, s.observed_generation);
        } else if (k2 == "updatedNumberScheduled") {
          Decode(v2, s.updated_number_scheduled);
        } else if (k2 == "numberAvailable") {
          Decode(v2, s.number_available);
        } else if (k2 == "numberUnavailable") {
          Decode(v2, s.number_unavailable);
        } else if (k2 == "conditions") {
          Decode(v2, s.conditions);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

void Decode(Value v, StatefulSet& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      auto& s = out.spec;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "replicas") {
          Decode(v2, s.replicas);
        } else if (k2 == "selector") {
          Decode(v2, s.selector);
        } else if (k2 == "template") {
          Decode(v2, s.template_);
        } else if (k2 == "serviceName") {
          Decode(v2, s.service_name);
        } else if (k2 == "podManagementPolicy") {
          Decode(v2, s.pod_management_policy);
        } else if (k2 == "updateStrategy") {
          s.update_strategy_type = UpdateStrategyType(v2);
        } else if (k2 == "revisionHistoryLimit") {
          Decode(v2, s.revision_history_limit);
        } else if (k2 == "minReadySeconds") {
          Decode(v2, s.min_ready_seconds);
        }
      });
    } else if (k == "status") {
      auto& s = out.status;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "observedGeneration") {
          Decode(v2, s.observed_generation);
        } else if (k2 == "replicas") {
          Decode(v2, s.replicas);
        } else if (k2 == "readyReplicas") {
          Decode(v2, s.ready_replicas);
        } else if (k2 == "currentReplicas") {
          Decode(v2, s.current_replicas);
        } else if (k2 == "updatedReplicas") {
          Decode(v2, s.updated_replicas);
        } else if (k2 == "availableReplicas") {
          Decode(v2, s.available_replicas);
        } else if (k2 == "currentRevision") {
          Decode(v2, s.current_revision);
        } else if (k2 == "updateRevision") {
          Decode(v2, s.update_revision);
        } else if (k2 == "conditions") {
          Decode(v2, s.conditions);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

// ---- batch

void Decode(Value v, JobSpec& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "parallelism") {
      Decode(val, out.parallelism);
    } else if (k == "completions") {
      Decode(val, out.completions);
    } else if (k == "activeDeadlineSeconds") {
      Decode(val, out.active_deadline_seconds);
    } else if (k == "backoffLimit") {
      Decode(val, out.backoff_limit);
    } else if (k == "selector") {
      Decode(val, out.selector);
    } else if (k == "manualSelector") {
      Decode(val, out.manual_selector);
    } else if (k == "template") {
      Decode(val, out.template_);
    } else if (k == "ttlSecondsAfterFinished") {
      Decode(val, out.ttl_seconds_after_finished);
    } else if (k == "completionMode") {
      Decode(val, out.completion_mode);
    } else if (k == "suspend") {
      Decode(val, out.suspend);
    }
  });
}

void Decode(Value v, Job& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      Decode(val, out.spec);
    } else if (k == "status") {
      auto& s = out.status;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "conditions") {
          Decode(v2, s.conditions);
        } else if (k2 == "startTime") {
          Decode(v2, s.start_time);
        } else if (k2 == "completionTime") {
          Decode(v2, s.completion_time);
        } else if (k2 == "active") {
          Decode(v2, s.active);
        } else if (k2 == "succeeded") {
          Decode(v2, s.succeeded);
        } else if (k2 == "failed") {
          Decode(v2, s.failed);
        } else if (k2 == "ready") {
          Decode(v2, s.ready);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

void Decode(Value v, JobTemplateSpec& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      Decode(val, out.spec);
    }
  });
}

void Decode(Value v, CronJob& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      auto& s = out.spec;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "schedule") {
          Decode(v2, s.schedule);
        } else if (k2 == "timeZone") {
          Decode(v2, s.time_zone);
        } else if (k2 == "startingDeadlineSeconds") {
          Decode(v2, s.starting_deadline_seconds);
        } else if (k2 == "concurrencyPolicy") {
          Decode(v2, s.concurrency_policy);
        } else if (k2 == "suspend") {
          Decode(v2, s.suspend);
        } else if (k2 == "jobTemplate") {
          Decode(v2, s.job_template);
        } else if (k2 == "successfulJobsHistoryLimit") {
          Decode(v2, s.successful_jobs_history_limit);
        } else if (k2 == "failedJobsHistoryLimit") {
          Decode(v2, s.failed_jobs_history_limit);
        }
      });
    } else if (k == "status") {
      auto& s = out.status;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "active") {
          Decode(v2, s.active);
        } else if (k2 == "lastScheduleTime") {
          Decode(v2, s.last_schedule_time);
        } else if (k2 == "lastSuccessfulTime") {
          Decode(v2, s.last_successful_time);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

// ---- apiextensions.k8s.io/v1

void Decode(Value v, CustomResourceDefinitionNames& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "plural") {
      Decode(val, out.plural);
    } else if (k == "singular") {
      Decode(val, out.singular);
    } else if (k == "shortNames") {
      Decode(val, out.short_names);
    } else if (k == "kind") {
      Decode(val, out.kind);
    } else if (k == "listKind") {
      Decode(val, out.list_kind);
    } else if (k == "categories") {
      Decode(val, out.categories);
    }
  });
}

void Decode(Value v, CustomResourceColumnDefinition& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "name") {
      Decode(val, out.name);
    } else if (k == "type") {
      Decode(val, out.type);
    } else if (k == "format") {
      Decode(val, out.format);
    } else if (k == "description") {
      Decode(val, out.description);
    } else if (k == "priority") {
      Decode(val, out.priority);
    } else if (k == "jsonPath") {
      Decode(val, out.json_path);
    }
  });
}

void Decode(Value v, CustomResourceDefinitionVersion& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "name") {
      Decode(val, out.name);
    } else if (k == "served") {
      Decode(val, out.served);
    } else if (k == "storage") {
      Decode(val, out.storage);
    } else if (k == "deprecated") {
      Decode(val, out.deprecated);
    } else if (k == "deprecationWarning") {
      Decode(val, out.deprecation_warning);
    } else if (k == "subresources") {
      out.has_status_subresource = out.has_scale_subresource = false;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (IsNull(v2)) return;
        if (k2 == "status") out.has_status_subresource = true;
        if (k2 == "scale") out.has_scale_subresource = true;
      });
    } else if (k == "additionalPrinterColumns") {
      Decode(val, out.additional_printer_columns);
    } else if (k == "selectableFields") {
      out.selectable_fields.clear();
      ForEachElement(val, [&](Value e) {
        std::string path;
        ForEachField(e, [&](std::string_view k2, Value v2) {
          if (k2 == "jsonPath") Decode(v2, path);
        });
        out.selectable_fields.push_back(std::move(path));
      });
    }
  });
}

void Decode(Value v, CustomResourceDefinition& out) {
  ForEachField(v, [&](std::string_view k, Value val) {
    if (k == "metadata") {
      Decode(val, out.metadata);
    } else if (k == "spec") {
      auto& s = out.spec;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "group") {
          Decode(v2, s.group);
        } else if (k2 == "names") {
          Decode(v2, s.names);
        } else if (k2 == "scope") {
          Decode(v2, s.scope);
        } else if (k2 == "versions") {
          Decode(v2, s.versions);
        }
      });
    } else if (k == "status") {
      auto& s = out.status;
      ForEachField(val, [&](std::string_view k2, Value v2) {
        if (k2 == "conditions") {
          Decode(v2, s.conditions);
        } else if (k2 == "acceptedNames") {
          Decode(v2, s.accepted_names);
        } else if (k2 == "storedVersions") {
          Decode(v2, s.stored_versions);
        }
      });
    } else {
      DecodeTypeField(k, val, out.type_meta);
    }
  });
}

// ---- entry points

od::parser& ThreadParser() {
  thread_local od::parser parser;
  return parser;
}

// A parser keeps buffers sized for the largest text it has read (several times that text);
// after a large one the thread's parser is replaced so the memory goes back.
constexpr size_t kKeepParserBytes = 1 << 20;

struct ParserRelease {
  size_t size;
  ~ParserRelease() {
    if (size > kKeepParserBytes) ThreadParser() = od::parser();
  }
};

template <class T>
void DecodeDocumentInto(std::string_view what, const char* data, size_t size, size_t capacity,
                        T& out) {
  ParserRelease release{size};
  try {
    od::document doc = ThreadParser().iterate(data, size, capacity).value();
    if (doc.type().value() == od::json_type::null) {
      // JSON null decodes to the zero object, as it does in Go.
      if (!doc.is_null().value()) Fail(simdjson::INCORRECT_TYPE);
    } else {
      Decode(doc.get_value().value(), out);
    }
    // Anything left after the value is trailing garbage.
    if (doc.current_location().error() == simdjson::SUCCESS) {
      throw std::runtime_error("invalid character after top-level value");
    }
  } catch (const std::exception& e) {
    throw std::runtime_error("decode " + std::string(what) + ": " + e.what());
  }
}

// Just enough JSON scanning to cut a list answer into its items (the text must be followed
// by at least kDecodePadding readable bytes), so that each item is
// parsed on its own: simdjson indexes a whole document before reading it (about four bytes
// per structural character), which for a 10,000-pod list would cost most of the JSON's size
// again. Malformed text makes the scan fail and the caller parse the whole document, which
// then reports the error.
class Scanner {
  static constexpr auto kStructural = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : {'"', '{', '}', '[', ']'}) t[c] = true;
    return t;
  }();

  // High bit set in each byte of `w` equal to `b` (the lowest one is exact).
  static uint64_t HasByte(uint64_t w, unsigned char b) {
    const uint64_t y = w ^ (0x0101010101010101ULL * b);
    return (y - 0x0101010101010101ULL) & ~y & 0x8080808080808080ULL;
  }

 public:
  Scanner(const char* p, size_t n, size_t i) : p_(p), n_(n), i_(i) {}
  size_t pos() const { return i_; }
  bool At(char c) const { return i_ < n_ && p_[i_] == c; }
  void Skip() { ++i_; }
  void Ws() {
    while (i_ < n_ && (p_[i_] == ' ' || p_[i_] == '\n' || p_[i_] == '\r' || p_[i_] == '\t')) ++i_;
  }
  // At '"': moves past the closing quote. Eight bytes at a time: the text is padded, so
  // reading a word that crosses its end is safe.
  bool String() {
    ++i_;
    while (i_ < n_) {
      uint64_t w;
      std::memcpy(&w, p_ + i_, sizeof w);
      const uint64_t hits = HasByte(w, '"') | HasByte(w, '\\');
      if (hits == 0) {
        i_ += sizeof w;
        continue;
      }
      i_ += static_cast<size_t>(__builtin_ctzll(hits)) / 8;
      if (i_ >= n_) return false;
      if (p_[i_] == '"') {
        ++i_;
        return true;
      }
      i_ += 2;  // an escape
    }
    return false;
  }
  // At '{' or '[': moves past the matching close.
  bool Composite() {
    int depth = 0;
    while (i_ < n_) {
      const char c = p_[i_];
      if (!kStructural[static_cast<unsigned char>(c)]) {
        ++i_;
        continue;
      }
      if (c == '"') {
        if (!String()) return false;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (--depth == 0) {
        ++i_;
        return true;
      }
      ++i_;
    }
    return false;
  }
  bool Value() {
    Ws();
    if (i_ >= n_) return false;
    if (p_[i_] == '"') return String();
    if (p_[i_] == '{' || p_[i_] == '[') return Composite();
    size_t start = i_;
    while (i_ < n_ && p_[i_] != ',' && p_[i_] != '}' && p_[i_] != ']' && p_[i_] != ' ' &&
           p_[i_] != '\n' && p_[i_] != '\r' && p_[i_] != '\t') {
      ++i_;
    }
    return i_ > start;
  }

 private:
  const char* p_;
  size_t n_;
  size_t i_;
};

// The span [begin, end) of the top-level "items" array and of each of its items.
bool SplitList(const char* p, size_t n, size_t& begin, size_t& end,
               std::vector<std::pair<size_t, size_t>>& spans) {
  Scanner s(p, n, 0);
  s.Ws();
  if (!s.At('{')) return false;
  s.Skip();
  bool found = false;
  s.Ws();
  if (s.At('}')) return false;
  while (true) {
    s.Ws();
    if (!s.At('"')) return false;
    size_t key_start = s.pos() + 1;
    if (!s.String()) return false;
    std::string_view key(p + key_start, s.pos() - 1 - key_start);
    s.Ws();
    if (!s.At(':')) return false;
    s.Skip();
    s.Ws();
    if (key == "items" && s.At('[')) {
      if (found) return false;  // a repeated key: leave it to the full parser
      found = true;
      begin = s.pos();
      s.Skip();
      s.Ws();
      if (!s.At(']')) {
        while (true) {
          s.Ws();
          if (!s.At('{')) return false;
          size_t item_start = s.pos();
          if (!s.Composite()) return false;
          spans.emplace_back(item_start, s.pos());
          s.Ws();
          if (s.At(',')) {
            s.Skip();
            continue;
          }
          if (s.At(']')) break;
          return false;
        }
      }
      s.Skip();
      end = s.pos();
    } else if (!s.Value()) {
      return false;
    }
    s.Ws();
    if (s.At(',')) {
      s.Skip();
      continue;
    }
    if (s.At('}')) return found;
    return false;
  }
}

// Lists of at least this size are decoded item by item.
constexpr size_t kSplitListBytes = 64 * 1024;

template <class T>
void DecodeListInto(std::string_view what, const char* data, size_t size, size_t capacity,
                    List<T>& out) {
  size_t begin = 0, end = 0;
  std::vector<std::pair<size_t, size_t>> spans;
  if (size < kSplitListBytes || !SplitList(data, size, begin, end, spans)) {
    DecodeDocumentInto(what, data, size, capacity, out);
    return;
  }
  // The list without its items: kind, apiVersion, metadata (and a check of the rest).
  std::string head;
  head.reserve(begin + 2 + (size - end) + kDecodePadding);
  head.append(data, begin).append("[]").append(data + end, size - end);
  DecodeDocumentInto(what, head.data(), head.size(), head.capacity(), out);
  out.items.clear();
  out.items.reserve(spans.size());
  for (const auto& [item_begin, item_end] : spans) {
    out.items.emplace_back();
    DecodeDocumentInto(what, data + item_begin, item_end - item_begin, capacity - item_begin,
                       out.items.back());
  }
}

template <class T>
T DecodeDocument(std::string_view what, const char* data, size_t size, size_t capacity) {
  T out;
  DecodeDocumentInto(what, data, size, capacity, out);
  return out;
}

template <class T>
struct Decoder {
  static T Run(std::string_view what, const char* data, size_t size, size_t capacity) {
    return DecodeDocument<T>(what, data, size, capacity);
  }
};

template <class T>
struct Decoder<List<T>> {
  static List<T> Run(std::string_view what, const char* data, size_t size, size_t capacity) {
    List<T> out;
    DecodeListInto(what, data, size, capacity, out);
    return out;
  }
};

template <class T>
T DecodeCopy(std::string_view what, std::string_view json) {
  simdjson::padded_string padded(json);
  return Decoder<T>::Run(what, padded.data(), padded.size(), padded.size() + kDecodePadding);
}

template <class T>
T DecodeInPlace(std::string_view what, std::string& json) {
  json.reserve(json.size() + kDecodePadding);
  return Decoder<T>::Run(what, json.data(), json.size(), json.capacity());
}

}  // namespace

#define KUBE_DEFINE_DECODERS(Kind)                                                   \
  Kind Decode##Kind(std::string_view json) { return DecodeCopy<Kind>(#Kind, json); } \
  Kind Decode##Kind(std::string& json) { return DecodeInPlace<Kind>(#Kind, json); }  \
  Kind##List Decode##Kind##List(std::string_view json) {                             \
    return DecodeCopy<Kind##List>(#Kind "List", json);                               \
  }                                                                                  \
  Kind##List Decode##Kind##List(std::string& json) {                                 \
    return DecodeInPlace<Kind##List>(#Kind "List", json);                            \
  }

KUBE_DEFINE_DECODERS(Pod)
KUBE_DEFINE_DECODERS(Node)
KUBE_DEFINE_DECODERS(Namespace)
KUBE_DEFINE_DECODERS(Event)
KUBE_DEFINE_DECODERS(Service)
KUBE_DEFINE_DECODERS(Endpoints)
KUBE_DEFINE_DECODERS(ConfigMap)
KUBE_DEFINE_DECODERS(Secret)
KUBE_DEFINE_DECODERS(PersistentVolume)
KUBE_DEFINE_DECODERS(PersistentVolumeClaim)
KUBE_DEFINE_DECODERS(ResourceQuota)
KUBE_DEFINE_DECODERS(LimitRange)
KUBE_DEFINE_DECODERS(Deployment)
KUBE_DEFINE_DECODERS(ReplicaSet)
KUBE_DEFINE_DECODERS(DaemonSet)
KUBE_DEFINE_DECODERS(StatefulSet)
KUBE_DEFINE_DECODERS(Job)
KUBE_DEFINE_DECODERS(CronJob)
KUBE_DEFINE_DECODERS(CustomResourceDefinition)

#undef KUBE_DEFINE_DECODERS

ObjectMeta DecodeObjectMeta(std::string_view object_json) {
  simdjson::padded_string padded(object_json);
  try {
    od::document doc = ThreadParser().iterate(padded).value();
    ObjectMeta meta;
    ForEachField(doc.get_value().value(), [&](std::string_view k, Value val) {
      if (k == "metadata") Decode(val, meta);
    });
    return meta;
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("decode object: ") + e.what());
  }
}

}  // namespace kube
