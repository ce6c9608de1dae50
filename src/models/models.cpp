/*
 * Declares the column layout of five database tables to the db layer, and moves stored passwords
 * to a new secret key. RegisterAll builds each layout from the small column helpers and ends by
 * registering the audit tally's sync step. ResealStoredSecrets works from a fixed list of table
 * and column pairs: it selects the sealed values, opens those not under the current key, seals
 * them again and writes them back. The two functions share no state in this code.
 */
#include "models/models.h"

#include "db/db.h"
#include "db/schema.h"
#include "models/audit_tally.h"
#include "util/log.h"
#include "util/secret_box.h"

namespace models {
namespace {

using db::Column;
using db::ColumnType;

// The only helper that sets the last flag; each table registered below has this column first.
Column Id() { return Column{"id", ColumnType::kInteger, 0, false, true}; }
Column Int(const char* name, bool nullable = false) {
  return Column{name, ColumnType::kInteger, 0, nullable, false};
}
Column Dbl(const char* name) { return Column{name, ColumnType::kDouble, 0, false, false}; }
Column Dt(const char* name, bool nullable) {
  return Column{name, ColumnType::kDatetime, 0, nullable, false};
}
// A nullable column has to spell out its width as well: Str("agent_ip", true) would compile as
// width 1 and not nullable.
Column Str(const char* name, int width = 255, bool nullable = false) {
  return Column{name, ColumnType::kVarchar, width, nullable, false};
}

// Puts id and the two times ahead of the given columns, with both times nullable.
std::vector<Column> WithBase(std::vector<Column> rest) {
  std::vector<Column> cols{Id(), Dt("created_at", true), Dt("updated_at", true)};
  cols.insert(cols.end(), rest.begin(), rest.end());
  return cols;
}

}  // namespace

void RegisterAll() {
  // Clearing first lets a repeated call start from an empty list instead of adding the same tables
  // again.
  db::ClearRegisteredTables();
  db::RegisterTable(
      {"bmc_info", WithBase({Str("nodename"), Str("bmcip"), Str("bmcname"), Str("bmcpasswd")})});
  // Listed by hand instead of through WithBase, because here the two times come after k8s_version
  // and are not nullable.
  db::RegisterTable({"cluster",
                     {Id(),
                      Str("cluster_name"),
                      Str("k8s_version"),
                      Dt("created_at", false),
                      Dt("updated_at", false),
                      Str("user"),
                      Str("passwd"),
                      Str("master_ip"),
                      Str("worker_ip"),
                      Int("master_num"),
                      Int("worker_num"),
                      Str("stage"),
                      Str("status_status"),
                      Str("join_status", 50),
                      Str("error"),
                      Str("error_info"),
                      Str("type"),
                      Str("api_url", 1000, true),
                      Str("token", 1000, true),
                      Int("max_pod"),
                      Str("pod_cidr"),
                      Str("service_cidr"),
                      Str("kubeproxy_mode", 50),
                      Str("runtime", 50),
                      Str("storage_dir"),
                      Str("interface_name"),
                      Str("network_plugin", 50),
                      Str("network_mod", 50),
                      Str("location", 255, true),
                      Int("port", true),
                      Str("description", 255, true),
                      Str("kube_dns_domain"),
                      Str("status", 50),
                      Str("cpu_arch", 50),
                      Dbl("total_cpu"),
                      Dbl("total_memory")}});
  // The audit log's searches walk these in id order (a secondary index ends in the id) or
  // count the odd partial hour of a time search; its totals come from the tally.
  db::RegisterTable({"system_log",
                     WithBase({Str("name"), Str("module"), Str("operation"),
                               Str("agent_ip", 255, true), Str("browser", 255, true)}),
                     {{"system_log_name", {"name"}},
                      {"system_log_module", {"module"}},
                      {"system_log_operation", {"operation"}},
                      {"system_log_created_at", {"created_at"}}}});
  db::RegisterTable({"node", WithBase({Str("hostname"), Str("ip"), Str("user"), Str("password"),
                                       Int("port"), Str("rpm_ostree_version", 255, true)})});
  db::RegisterTable(
      {"user", WithBase({Str("username"), Str("password"), Int("gender"), Str("mobile"),
                         Str("email"), Str("description"), Int("status")})});
  db::RegisterSyncStep(audit_tally::Sync);
}

namespace {

// Both statements are written out whole because SQL cannot bind a table or column name to a ?
// parameter.
struct SecretColumn {
  const char* table;
  const char* column;
  const char* select;  // rows whose value carries the sealed marker
  const char* update;  // compare-and-set, so a concurrent write is never overwritten
};

// Each select gives the id as column 0 and the secret as column 1; each update takes the new
// value, the id and the old value. The loop in ResealStoredSecrets relies on both orders, so a new
// entry must keep them.
constexpr SecretColumn kSecretColumns[] = {
    {"cluster", "passwd", "SELECT `id`, `passwd` FROM `cluster` WHERE `passwd` LIKE 'enc:%'",
     "UPDATE `cluster` SET `passwd` = ? WHERE `id` = ? AND `passwd` = ?"},
    {"node", "password", "SELECT `id`, `password` FROM `node` WHERE `password` LIKE 'enc:%'",
     "UPDATE `node` SET `password` = ? WHERE `id` = ? AND `password` = ?"},
    {"bmc_info", "bmcpasswd",
     "SELECT `id`, `bmcpasswd` FROM `bmc_info` WHERE `bmcpasswd` LIKE 'enc:%'",
     "UPDATE `bmc_info` SET `bmcpasswd` = ? WHERE `id` = ? AND `bmcpasswd` = ?"},
};

}  // namespace

int ResealStoredSecrets(db::Pool& pool) {
  const util::SecretBox& box = util::Secrets();
  // Without a key there is nothing to seal with, so no table is even read.
  if (!box.has_key()) return 0;
  int rewritten = 0;
  for (const SecretColumn& c : kSecretColumns) {
    // A database error gives up the rest of this column only; the loop goes on to the next one,
    // and rows already rewritten stay counted.
    try {
      for (const db::Row& r : pool.Query(c.select)) {
        std::string stored = r.Text(1);
        // LIKE may ignore case, depending on the collation, so the marker is checked again here.
        // Values already under the current key are skipped, which makes a second run rewrite
        // nothing that the first one finished.
        if (!util::SecretBox::IsSealed(stored) || box.IsCurrent(stored)) continue;
        try {
          std::string resealed = box.Seal(box.Open(stored));
          // A password changed since the select no longer equals `stored`, so the update touches 0
          // rows and adds nothing. With three rows to reseal and one changed meanwhile, the result
          // is 2.
          rewritten +=
              static_cast<int>(pool.Exec(c.update, {resealed, r.Int(0), stored}).affected_rows);
        } catch (const util::SecretError& e) {
          // A value that cannot be opened or sealed keeps its stored form, and the loop moves on
          // to the next row.
          LOG_ERROR(c.table, "id", r.Int(0), c.column, "-", e.what());
        }
      }
    } catch (const db::Error& e) {
      LOG_ERROR("re-encrypting", c.table, c.column, "failed:", e.what());
    }
  }
  if (rewritten > 0) {
    LOG_INFO("stored passwords re-encrypted with secret key", box.key_id(), ":", rewritten);
  }
  return rewritten;
}

}  // namespace models
