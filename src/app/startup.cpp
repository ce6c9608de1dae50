#include "app/startup.h"

#include <signal.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <iostream>
#include <stop_token>

#include "app/admin.h"
#include "app/holder.h"
#include "app/router.h"
#include "app/system_task.h"
#include "client/cluster.h"
#include "controllers/console_controller.h"
#include "db/db.h"
#include "integration/manager.h"
#include "kube/kind_mapping.h"
#include "models/models.h"
#include "models/user.h"
#include "util/action_error.h"
#include "util/config.h"
#include "util/log.h"
#include "util/password_hash.h"
#include "util/process.h"
#include "util/secret_box.h"
#include "util/task_group.h"
#include "web/globals.h"
#include "web/pipeline.h"
#include "web/server.h"

namespace app {
namespace {

// `LogLevel` is looked up as "<RunMode>::LogLevel" first; missing or not a number is 1.
int ConfiguredLogLevel(const util::Config& c, const std::string& run_mode) {
  for (const std::string& key : {run_mode + "::LogLevel", std::string("LogLevel")}) {
    if (!c.Has(key)) continue;
    std::string v = c.String(key);
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    if (!v.empty() && end && *end == '\0' && n >= 0 && n <= 7) return static_cast<int>(n);
    return logs::kAlert;
  }
  return logs::kAlert;
}

// A duration setting in seconds; absent, not a number or not positive gives `def`.
// At most what a poll() timeout in milliseconds can hold (about 24 days).
int64_t PositiveSeconds(const util::Config& c, const std::string& key, int64_t def) {
  int64_t v = c.IntOr(key, def);
  return v > 0 ? std::min<int64_t>(v, INT_MAX / 1000) : def;
}

}  // namespace

int Run() {
  // Signals are taken by a dedicated thread, so block them before any thread starts.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Until logging is configured (step 10) every level is shown, as the framework's
  // default console does.
  logs::SetLevel(logs::kDebug);

  // 1. The resource-kind table (built on first use; touch it now).
  (void)kube::KindToAPIMapping();

  // 2. Configuration, into the services every request is handed.
  controllers::Services services;
  std::string conf_path = util::LocateConfigFile();
  try {
    services.config = util::Config::LoadFile(conf_path);
  } catch (const std::exception& e) {
    LOG_ERROR(e.what());
    std::cerr << e.what() << std::endl;
    return 1;
  }
  const util::Config& conf = services.config;
  std::string run_mode = conf.StringOr("RunMode", "prod");
  web::MutableGlobals().run_mode = run_mode;
  web::MutableGlobals().ws_allowed_origins = conf.String("ws_allowed_origins");
  // The pool connects on first use; it outlives everything below that uses it.
  db::Pool pool(db::PoolOptionsFromConfig(conf));
  services.pool = &pool;
  // Deployment and join runs finish their work (and their record updates) before the pool
  // closes, however Run ends.
  struct JoinRuns {
    ~JoinRuns() { util::ClusterRuns().JoinAll(); }
  } join_cluster_runs;

  // The key of the stored passwords: the configured one, else the server's own in ./data
  // (made at first start); plain text, with a warning, only when none can be made.
  if (!util::LoadSecrets(conf, "./data")) return 1;

  // 3. The stored records.
  try {
    models::RegisterAll();
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }

  // 4. Built-in settings.
  FillHolder(conf);

  // 5. The cluster access manager; a configuration it cannot build stops start-up.
  std::shared_ptr<client::ClientManager> manager;
  try {
    manager = client::GetClientManager(conf);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    LOG_EMERG(e.what());
    return 1;
  }

  // 6. The metric integration: the sidecar client, made active by a task that checks its
  // health every period (stopped at shutdown, after the cluster runs).
  auto metric_manager =
      std::make_shared<integration::metricManager>(manager, GetHolder().sidecar_namespace);
  metric_manager->ConfigureSidecar(GetHolder().sidecar_host);
  services.imanager = std::make_shared<integration::integrationManager>(metric_manager);
  metric_manager->EnableWithRetry(integration::kSidecarIntegrationID,
                                  GetHolder().metric_client_check_period);
  // Locals go in reverse order: the task stops after the server and the cluster runs, and
  // also when a later step fails.
  struct StopTasks {
    std::shared_ptr<integration::metricManager> m;
    ~StopTasks() { m->Stop(); }
  } stop_metric_tasks{metric_manager};

  // 7. The start-up API client.
  std::shared_ptr<kube::Client> k8s;
  try {
    k8s = client::GetK8sClientByKubeconfig(conf);
  } catch (const util::ActionError& e) {
    services.k8s_cluster_error = e.what();
    LOG_ERROR(e.what());
    LOG_ERROR("访问K8s集群时出现问题，请检查配置是否正确", e.what());
  }
  if (k8s) {
    services.k8s_client_set = k8s;
    // 8. Connectivity probe.
    try {
      k8s->ServerVersion();
      LOG_INFO("访问K8s集群时正常。");
    } catch (const std::exception& e) {
      LOG_ERROR(e.what());
      LOG_ERROR("访问K8s集群时出现问题，请检查配置(k8s_apiserver和kubeconfig)是否正确", e.what());
    }
  }

  // 9. Routes.
  web::Router router = BuildRouter(services);

  // 10. Logging.
  logs::SetLevel(ConfiguredLogLevel(conf, run_mode));
  logs::SetColor(true);
  logs::SetShowCaller(true);

  // 11. Database.
  db::SyncTables(pool);
  models::EnsureAdminUser(pool, conf);
  models::ResealStoredSecrets(pool);

  // 12. Sessions.
  web::SessionConfig session;
  session.provider = conf.StringOr("SessionProvider", "memory");
  session.provider_config = conf.String("SessionProviderConfig");
  session.cookie_name = conf.StringOr("sessionname", "binnaclesessionid");
  session.lifetime_seconds = conf.Int("sessiontime");
  std::unique_ptr<web::SessionStore> store;
  try {
    store = web::MakeSessionStore(session);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }

  // 13, 14. Error pages and the cross-origin filter are part of the pipeline.
  web::Pipeline pipeline(std::move(router), std::move(store), session, run_mode == "prod");

  // 15. In "dev" run mode: the API documentation at /swagger of this server (with
  // directory listings) and the administration listener on the loopback interface.
  // The browser side of the terminal page (xterm.js, installed by scripts/web-deps.sh).
  pipeline.AddStaticDir(
      web::StaticDir("/static", conf.StringOr("StaticPath", "static"), /*listings=*/false));
  std::unique_ptr<AdminListener> admin;
  if (run_mode == "dev") {
    pipeline.AddStaticDir(web::StaticDir("/swagger", "swagger", /*listings=*/true));
    admin = std::make_unique<AdminListener>(conf.StringOr("AdminAddr", "127.0.0.1"),
                                            static_cast<int>(conf.IntOr("AdminPort", 8088)));
  }

  // 16. System tasks (stopped right after the HTTP server, or when a later step fails).
  util::TaskRunner system_tasks;
  StartSystemTasks(system_tasks, services);

  // 17. The HTTP server.
  web::MutableGlobals().ws_ping_interval =
      std::chrono::seconds(PositiveSeconds(conf, "WebSocketPingInterval", 30));
  web::ServerOptions opts;
  opts.addr = conf.String("HTTPAddr");
  opts.port = static_cast<int>(conf.IntOr("HTTPPort", 8080));
  opts.max_connections = static_cast<int>(conf.IntOr("MaxConnections", 1024));
  opts.max_idle_connections = static_cast<int>(conf.IntOr("MaxIdleConnections", 0));
  opts.idle_timeout = std::chrono::seconds(PositiveSeconds(conf, "HTTPIdleTimeout", 60));
  opts.request_timeout = std::chrono::seconds(PositiveSeconds(conf, "HTTPRequestTimeout", 60));
  opts.write_timeout = std::chrono::seconds(PositiveSeconds(conf, "HTTPWriteTimeout", 60));
  // A login waiting for a password-hash slot gives up when its request would have.
  util::HashLimits hash_limits = util::DefaultHashLimits();
  hash_limits.max_wait = opts.request_timeout;
  util::SetHashLimits(hash_limits);
  web::Server server(opts, [&pipeline](web::Context& ctx) { pipeline.Serve(ctx); });
  try {
    server.Listen();
  } catch (const std::exception& e) {
    LOG_EMERG(e.what());
    std::cerr << e.what() << std::endl;
    return 1;
  }
  LOG_INFO("http server Running on http://" + server.address());
  // A line for scripts and tests that wait for the port (port 0 picks one).
  std::cout << "binnacle listening on port " << server.port() << std::endl;

  // However the server stops (a signal, another reason, an exception), the stop request
  // wakes the signal thread with a SIGTERM of its own.
  util::TaskGroup signals;
  signals.Start([&](std::stop_token stop) {
    std::stop_callback wake(stop, [self = pthread_self()] { pthread_kill(self, SIGTERM); });
    int sig = 0;
    sigwait(&sigs, &sig);
    server.Stop();
  });
  server.Run();
  signals.RequestStop();
  signals.Join();
  system_tasks.Stop();
  return 0;
}

}  // namespace app
