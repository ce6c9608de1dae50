// Audit records written per second through the model (SystemLog::Create), from several
// threads sharing one pool as concurrent requests do, into the database named.
//
//   bench_audit_insert HOST PORT USER PASSWORD DATABASE [THREADS] [RECORDS]
//
// Prints "inserts/s N". Used by bench/audit_wrk.sh before and after the log's indexes and
// counting triggers exist.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "db/db.h"
#include "models/system_log.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD DATABASE [THREADS] [RECORDS]\n",
                 argv[0]);
    return 2;
  }
  int threads = argc > 6 ? std::atoi(argv[6]) : 16;
  int records = argc > 7 ? std::atoi(argv[7]) : 20000;
  db::PoolOptions o;
  o.host = argv[1];
  o.port = std::atoi(argv[2]);
  o.user = argv[3];
  o.password = argv[4];
  o.database = argv[5];
  o.max_idle = threads;
  o.max_open = threads;
  db::Pool pool(o);

  std::atomic<int> next{0}, failed{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (next.fetch_add(1) < records) {
        models::SystemLog l;
        l.Name = "admin";
        l.Module = "用户";
        l.Operation = "用户/获取用户列表";
        l.AgentIp = "10.0.0.1";
        l.Browser = "bench";
        try {
          l.Create(pool);
        } catch (const std::exception&) {
          failed.fetch_add(1);
        }
      }
    });
  }
  for (auto& w : workers) w.join();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("inserts/s %.0f (%d records, %d threads, %d failed)\n", records / s, records, threads,
              failed.load());
  return failed.load() == 0 ? 0 : 1;
}
